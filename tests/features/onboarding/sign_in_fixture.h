#pragma once

// The real application root for the sign-in, bot and storage screens, with
// mouse and keyboard helpers, and the Bot API server as a process of its own.

#include "core/ui_harness.h"

#include "base/json.h"
#include "bot_api/bot_server_process.h"

#include <QProcess>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelpbox::testing {

class SignInUi : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the app on `device`, `width` wide.
    void start(std::vector<Override> extra = {}, int width = 1280);
    // Ends the run (the device stays) and starts it again.
    void restart(std::vector<Override> extra = {});
    AppRun& app() { return *run; }

    QQuickItem* find(const QString& name) const { return run->find(name); }
    // The named item once it is visible and fully faded in.
    QQuickItem* waitFor(const QString& name, int ms = 15000);
    bool waitUntil(const std::function<bool()>& condition, int ms = 15000);
    bool waitForLocation(const QString& location, int ms = 15000);
    bool gone(const QString& name, int ms = 5000);
    void click(const QString& name);
    void click(QQuickItem* item);
    // Scrolls the view that holds `item` until the whole of it shows.
    void scrollIntoView(QQuickItem* item);
    void type(const QString& text);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Selects everything in the focused field and types `text` over it.
    void retype(const QString& text);
    QString text(const QString& name) const;
    QString snackText() const;
    // Whether a visible item shows exactly `text`.
    bool showsText(const QString& text) const;
    QString location() { return run->router().location(); }

    // Saves app credentials on the device, as a finished credentials step would.
    void saveCredentials();

    Device device;
    std::unique_ptr<AppRun> run;
};

} // namespace kelpbox::testing
