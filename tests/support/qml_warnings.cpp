#include "support/qml_warnings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <utility>

namespace kelpbox::testing {

namespace {

QMutex gLock;
QStringList gProblems;
QtMessageHandler gPrevious = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QmlWarnings::counts(type, context, message)) {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        QMutexLocker locked(&gLock);
        gProblems.append(category + QLatin1String(": ") + message);
    }
    if (gPrevious)
        gPrevious(type, context, message);
}

class FailOnQmlWarnings final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { (void)QmlWarnings::take(); }
    // A failure raised here still belongs to the test that just ran.
    void OnTestEnd(const ::testing::TestInfo&) override {
        // What the test left to deleteLater goes now, so that what it prints
        // going counts for this test and not the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList problems = QmlWarnings::take();
        if (!problems.isEmpty())
            ADD_FAILURE() << "QML printed:\n" << problems.join(QLatin1Char('\n')).toStdString();
    }
};

} // namespace

void QmlWarnings::install() {
    gPrevious = qInstallMessageHandler(collect);
    // After the result printer, so that its line for the test shows the failure.
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailOnQmlWarnings);
}

QStringList QmlWarnings::take() {
    QMutexLocker locked(&gLock);
    return std::exchange(gProblems, {});
}

void QmlWarnings::forget(const QString& text) {
    QMutexLocker locked(&gLock);
    gProblems.removeIf([&](const QString& p) { return p.contains(text); });
}

bool QmlWarnings::counts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    if (type != QtWarningMsg)
        return true; // critical and fatal, whoever says them
    const QLatin1String category(context.category ? context.category : "");
    // console.warn and console.error, and the QML engine's own categories.
    if (category == QLatin1String("qml") || category == QLatin1String("js") || category.startsWith(QLatin1String("qt.qml")))
        return true;
    // The engine's errors (binding loops, type errors, failed loads) come in the
    // default category: a file's place ("qrc:/...:12:5: ...", "<Unknown File>: ...")
    // or an object's type ("QML Item: ...") ahead of the text; the engine's and
    // Qt Quick's classes say what a QML file asked of them wrongly
    // ("QQmlComponent: Component is not ready", "Qt Quick Layouts: ...").
    if (message.startsWith(QLatin1String("QML ")) || message.startsWith(QLatin1String("<Unknown File>"))
        || message.startsWith(QLatin1String("QQml")) || message.startsWith(QLatin1String("QQuick"))
        || message.startsWith(QLatin1String("Qt Quick")) || message.contains(QLatin1String("qrc:/"))
        || message.contains(QLatin1String(".qml")))
        return true;
    // Qt's word that an event or a call was aimed at an object that is gone.
    return message.startsWith(QLatin1String("QCoreApplication::postEvent"))
           || message.startsWith(QLatin1String("QCoreApplication::sendEvent"))
           || message.startsWith(QLatin1String("QMetaObject::invokeMethod"));
}

} // namespace kelpbox::testing
