#pragma once

// A test that drives one run of the application root with real mouse and key
// events: waiting for items, clicking, typing and reading them.

#include "core/ui_harness.h"

#include <QPoint>
#include <QQuickItem>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelpbox::testing {

class UiTest : public ::testing::Test {
protected:
    AppRun& app() { return *run; }
    ProviderContainer& container() { return run->container(); }
    QQuickItem* find(const QString& name) const { return run->find(name); }

    // The named item shown in full and at rest: popups fade and grow in, and a
    // click on something still moving can land beside it.
    QQuickItem* waitFor(const QString& name, int ms = 10000);
    bool waitUntil(const std::function<bool()>& condition, int ms = 10000);
    bool gone(const QString& name, int ms = 5000);
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
    // Brings the item into view first (see reveal), then waits for it.
    void click(const QString& name, Qt::MouseButton button = Qt::LeftButton);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);
    QPoint centre(QQuickItem* item) const;
    // The text property of the named item ("" when absent).
    QString textOf(const QString& name) const;
    QString snackText() const;

    // Scrolls the named item into view before a click; pages that scroll as a
    // whole do so, lists keep their own place.
    virtual void reveal(const QString&) {}

    std::unique_ptr<AppRun> run;
};

} // namespace kelpbox::testing
