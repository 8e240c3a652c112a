#pragma once

// Steps a test takes on one application run among several: waiting, clicking,
// typing and reading, with real mouse and key events.

#include "core/ui_harness.h"
#include "support/qt_printers.h"

#include "state/drive/file_providers.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelpbox::testing {

inline QQuickItem* waitVisible(AppRun& run, const QString& name, int ms = 15000) {
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor([&] {
        found = run.find(name);
        return found && found->isVisible() && found->opacity() > 0.99;
    }, ms);
    return found && found->isVisible() ? found : nullptr;
}

inline void clickIn(AppRun& run, QQuickItem* item) {
    if (!item)
        return;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(run.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTest::qWait(30);
}

inline void typeIn(AppRun& run, const QString& text) {
    for (const QChar c : text)
        QTest::keyClick(run.window(), c.toLatin1());
    QTest::qWait(30);
}

inline void keyIn(AppRun& run, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(run.window(), Qt::Key(key), modifiers);
    QTest::qWait(30);
}

inline QString textOf(AppRun& run, const QString& name) {
    QQuickItem* item = run.find(name);
    return item ? item->property("text").toString() : QString();
}

inline QString snackIn(AppRun& run) {
    QQuickItem* item = run.find(QStringLiteral("snack-bar-text"));
    return item && item->isVisible() ? item->property("text").toString() : QString();
}

// Selects all of a field's text by keyboard and types `text` over it.
inline void retype(AppRun& run, QQuickItem* field, const QString& text) {
    field->forceActiveFocus();
    QTest::keyClick(run.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(run.window(), Qt::Key_Backspace);
    typeIn(run, text);
}

// The run's drive has finished a sync and shows its lists.
inline bool settled(AppRun& run, int ms = 20000) {
    return QTest::qWaitFor([&] {
        const SyncState s = run.container().read(syncStateProvider);
        return s.status != SyncStatus::syncing && run.container().read(allFilesProvider).hasValue();
    }, ms);
}

// A test on the app over a drive of the loopback Bot API server, started
// 1280 by 800 once its first sync is over.
class ConnectedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        run = std::make_unique<AppRun>(device, drive.connect(device));
        ASSERT_TRUE(run->mounted());
        run->resize(1280, 800);
        ASSERT_TRUE(settled(*run));
    }
    void TearDown() override {
        run.reset();
    }

    LoopbackBotDrive drive;
    Device device;
    std::unique_ptr<AppRun> run;
};

} // namespace kelpbox::testing
