// The UI tests' check on what QML prints: which messages fail a test, and
// that a test which printed one fails.

#include "support/qml_warnings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kelpbox::testing;

namespace {

Q_LOGGING_CATEGORY(lcProbe, "kelpbox.probe")

// Creates the QML text as a file at `url` would be, lets its deferred calls
// run, destroys it, and gives what the check took of it.
QStringList printedBy(const QByteArray& qml, const QUrl& url) {
    (void)QmlWarnings::take();
    {
        // The inner scope destroys the object, then the component, then the engine before the
        // messages are taken, so what is printed during teardown counts too.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(qml, url);
        // For QML that does not build, this gives null and prints that the component is not ready;
        // the case of a file that does not build relies on that message.
        std::unique_ptr<QObject> object(component.create());
        // Qt.callLater runs its function from the event loop. Without this wait the object would
        // be gone before the deferred call could fail.
        QTest::qWait(20);
    }
    return QmlWarnings::take();
}

bool anyContains(const QStringList& lines, const QString& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
}

} // namespace

// The loop text works like this: completion sets source to 1, decided turns true, and its handler
// sets source back to 0 while the binding of decided is still updating, which the engine reports
// as a loop. The other cases need one statement each.
TEST(QmlWarnings, EveryWarningOfQmlCounts) {
    // A change handler that changes what its own binding reads.
    const QByteArray loop = "import QtQuick\n"
                            "QtObject {\n"
                            "    property int source: 0\n"
                            "    readonly property bool decided: source > 0\n"
                            "    onDecidedChanged: source = 0\n"
                            "    Component.onCompleted: source = 1\n"
                            "}\n";
    struct Case {
        const char* what;
        QByteArray qml;
        QUrl url;
        QString printed; // empty: nothing may count
    };
    const QUrl file(QStringLiteral("qrc:/probe/Probe.qml"));
    const Case cases[] = {
        {"a binding loop", loop, file, QStringLiteral("Binding loop detected for property \"decided\"")},
        {"a binding loop in a file of no name", loop, QUrl(), QStringLiteral("Binding loop detected for property \"decided\"")},
        {"a type error", "import QtQuick\nQtObject { Component.onCompleted: { const o = null; o.x = 1 } }\n", file,
         QStringLiteral("TypeError")},
        {"a name that is not there", "import QtQuick\nQtObject { property int n: missingName }\n", file,
         QStringLiteral("missingName is not defined")},
        {"a value of the wrong type", "import QtQuick\nQtObject { property int n; Component.onCompleted: n = \"kelp\" }\n",
         file, QStringLiteral("Cannot assign")},
        {"a file that does not build", "import QtQuick\nQtObject { property int n: \"kelp\" }\n", file,
         QStringLiteral("Component is not ready")},
        {"console.warn", "import QtQuick\nQtObject { Component.onCompleted: console.warn(\"kelp warned\") }\n", file,
         QStringLiteral("kelp warned")},
        {"console.error", "import QtQuick\nQtObject { Component.onCompleted: console.error(\"kelp erred\") }\n", file,
         QStringLiteral("kelp erred")},
        {"a deferred call that fails", "import QtQuick\nQtObject { Component.onCompleted: Qt.callLater(function() { null.x }) }\n",
         file, QStringLiteral("TypeError")},
        {"console.log and console.info", "import QtQuick\nQtObject { Component.onCompleted: { console.log(\"a\"); console.info(\"b\") } }\n",
         file, QString()},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all the cases share the same two
        // expectations.
        SCOPED_TRACE(c.what);
        const QStringList seen = printedBy(c.qml, c.url);
        // A case with a text passes when at least one message contains it, and further messages do
        // not matter. A case without one passes when the list is empty.
        if (c.printed.isEmpty())
            EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
        else
            EXPECT_TRUE(anyContains(seen, c.printed)) << seen.join('\n').toStdString();
    }
}

// Messages that come from C++ are sorted here by where they come from and how severe they are.
// Taking first drops what was printed before the test, and each later take starts from an empty
// list.
TEST(QmlWarnings, QtsWordOfAnObjectThatIsGoneAndEveryCriticalCountButTheAppsOwnWarningsDoNot) {
    (void)QmlWarnings::take();
    // Qt refuses a null receiver with a warning of its own, which is the message looked for below.
    QCoreApplication::postEvent(nullptr, new QEvent(QEvent::User));
    QObject gone;
    // The method does not exist, so the call fails and Qt prints a warning that starts with the
    // function's name.
    QMetaObject::invokeMethod(&gone, "noSuchMethod");
    // Same category as the warning further down: here the severity makes it count, not the
    // category.
    qCCritical(lcProbe) << "kelp critical";
    const QStringList seen = QmlWarnings::take();
    EXPECT_TRUE(anyContains(seen, QStringLiteral("QCoreApplication::postEvent"))) << seen.join('\n').toStdString();
    EXPECT_TRUE(anyContains(seen, QStringLiteral("QMetaObject::invokeMethod"))) << seen.join('\n').toStdString();
    EXPECT_TRUE(anyContains(seen, QStringLiteral("kelp critical"))) << seen.join('\n').toStdString();

    // The app reports expected failures (an offline drive, a refused call) as warnings of its own.
    qCWarning(lcProbe) << "the drive is offline";
    qWarning() << "a plain warning of C++";
    EXPECT_TRUE(QmlWarnings::take().isEmpty());
}

namespace {

// Run alone by the test below, in a process of its own: registered only there.
class PrintsOneAndForgetsAnother final : public ::testing::Test {
    // Derived from the gtest base class by hand because the TEST macro would register it in each
    // run, and this body is meant to fail.
    void TestBody() override {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nQtObject { Component.onCompleted: { console.warn(\"left over\"); "
                          "console.warn(\"meant\") } }\n",
                          QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
        std::unique_ptr<QObject> object(component.create());
        // Has to come after create(), which runs the completion handler and so prints both texts.
        // The other message stays behind to fail the test.
        QmlWarnings::forget(QStringLiteral("meant"));
    }
};

const char* const kProbe = "KELPBOX_QML_WARNINGS_PROBE";
// The initialiser runs at program start, ahead of the tests, because gtest takes registrations
// only until the run begins. The value itself is not read.
[[maybe_unused]] const bool gProbeRegistered = [] {
    // Being set is enough; the content of the variable is not looked at.
    if (qEnvironmentVariableIsSet(kProbe))
        ::testing::RegisterTest("QmlWarningsProbe", "PrintsOneAndForgetsAnother", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* { return new PrintsOneAndForgetsAnother; });
    return true;
}();

} // namespace

// Starts this same executable again with the probe variable set and a filter that picks the probe
// alone. The expected failure thus happens in a child process, and this test reads it from the
// child's exit code and output.
TEST(QmlWarnings, ATestThatPrintedOneFailsWithWhatItPrinted) {
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kProbe), QStringLiteral("1"));
    run.setProcessEnvironment(environment);
    // Both output channels are read as one text, so it does not matter which of them carries the
    // report.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=QmlWarningsProbe.*")});
    ASSERT_TRUE(run.waitForFinished(60'000));
    const QString out = QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  FAILED  ] QmlWarningsProbe.PrintsOneAndForgetsAnother"))) << out.toStdString();
    // The search for the forgotten text begins at the report, because the output ahead of it may
    // also hold what the console printed.
    const qsizetype at = out.indexOf(QStringLiteral("QML printed:"));
    ASSERT_GE(at, 0) << out.toStdString();
    const QString report = out.mid(at);
    EXPECT_TRUE(report.contains(QStringLiteral("left over"))) << out.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("meant"))) << "what the test forgot does not fail it";
}
