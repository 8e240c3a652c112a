// GoogleTest on a running Qt application, so that coroutines, timers and
// sockets have an event loop. Tests that need a GUI application define
// KELPBOX_TEST_GUI; the rest run on a QCoreApplication. A test on a GUI
// application fails on any warning QML prints.
#ifdef KELPBOX_TEST_GUI
#include "support/qml_warnings.h"
#endif

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs without the tests' environment: stay headless there too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
#ifdef KELPBOX_TEST_GUI
    app = std::make_unique<QGuiApplication>(argc, argv);
    kelpbox::testing::QmlWarnings::install();
#else
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("kelpbox-tests"));
    const int result = RUN_ALL_TESTS();
    // Loops that the tests' disposals woke end, and objects left to
    // deleteLater go, before the application does.
    for (int turn = 0; turn < 100; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return result;
}
