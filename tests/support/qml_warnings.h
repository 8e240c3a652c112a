#pragma once

// The UI tests fail on every warning QML prints (a binding loop, a type
// error, a missing property, a console.warn), on Qt's word that an event or
// a call was aimed at an object that is gone, and on every critical message.
// The GUI test main installs the check; a test that printed any fails at its
// end with the lines, those printed while its fixture went included.

#include <QMessageLogContext>
#include <QString>
#include <QStringList>

namespace kelpbox::testing {

class QmlWarnings {
public:
    // Once, from the GUI test main, before the tests run.
    static void install();
    // The current test's problems so far; taken, they no longer fail it.
    static QStringList take();
    // Drops the current test's problems containing `text`: those the test
    // brings about on purpose.
    static void forget(const QString& text);
    // Whether a message fails the test it comes in.
    static bool counts(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

} // namespace kelpbox::testing
