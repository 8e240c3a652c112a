#pragma once

// What QML sees of the application state: one `App` singleton with the
// router, the theme and the operations of the notifiers. Asynchronous
// operations give a QmlTask that resolves to {ok, value, error}: no failure
// ever crosses into QML as an exception.

#include "base/observable.h"

#include "app/keep_alive.h"
#include "core/theme/theme.h"
#include "navigation/app_router.h"
#include "providers/provider_container.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqml.h>

#include <memory>

class QQmlEngine;
class QQmlApplicationEngine;
class QJSEngine;

namespace kelpbox {

struct AppRouterForeign {
    Q_GADGET
    QML_FOREIGN(kelpbox::AppRouter)
    QML_NAMED_ELEMENT(AppRouter)
    QML_UNCREATABLE("Reached through App.router")
};

class App : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(kelpbox::AppRouter* router READ router CONSTANT)
    Q_PROPERTY(kelpbox::Theme* theme READ theme CONSTANT)
    Q_PROPERTY(bool pictureInPictureActive READ pictureInPictureActive NOTIFY pictureInPictureActiveChanged)
    Q_PROPERTY(QObject* fileActions READ fileActions CONSTANT)
    Q_PROPERTY(QObject* selection READ selection CONSTANT)
    Q_PROPERTY(QObject* search READ search CONSTANT)
    Q_PROPERTY(QObject* browser READ browser CONSTANT)
    // The system's authentication in the app's own dialog (AuthDialogHost).
    Q_PROPERTY(QObject* authDialog READ authDialog CONSTANT)

public:
    explicit App(ProviderContainer& container, QObject* parent = nullptr);
    ~App() override;

    // The container the next engine's singleton serves.
    static void setContainer(ProviderContainer* container);
    static App* create(QQmlEngine* engine, QJSEngine* js);
    static App* instance(QQmlEngine* engine);

    ProviderContainer& container() { return container_; }
    AppRouter* router() const { return router_.get(); }
    Theme* theme() const { return theme_; }
    bool pictureInPictureActive() const { return pipActive_; }
    QObject* fileActions() const { return fileActions_; }
    QObject* selection() const { return selection_; }
    QObject* search() const { return search_; }
    QObject* browser() const { return browser_; }
    QObject* authDialog() const { return authDialog_.get(); }

    // Marks onboarding done (stored best effort) and resolves when stored.
    Q_INVOKABLE QCoro::QmlTask completeOnboarding();
    // Forgets the saved connection and what the device kept for its drive.
    Q_INVOKABLE QCoro::QmlTask disconnectTelegram();
    Q_INVOKABLE QString formatBytes(qint64 bytes) const;
    // The URL of a file on this device, for an image source.
    Q_INVOKABLE QUrl localFileUrl(const QString& path) const { return QUrl::fromLocalFile(path); }
    // The path of a file URL of this device; empty for any other URL.
    Q_INVOKABLE QString localPath(const QUrl& url) const { return url.isLocalFile() ? url.toLocalFile() : QString(); }
    Q_INVOKABLE QString homeFolder() const;
    // The same picture decoded no larger than the Image's sourceSize asks.
    Q_INVOKABLE QUrl boundedImageUrl(const QString& path) const;
    // The accent colour of a file type (FileType's order). Types without one
    // take `onSurface` (the theme's text colour): passed in, so that a
    // binding follows a theme switch.
    Q_INVOKABLE QColor fileTypeColor(int type, const QColor& onSurface) const;
    // What a scrolling page leaves below its last item: the window's bottom
    // safe-area inset plus 16 above whatever floats over the shell's foot:
    // below 600 wide the bottom bar with the round New button that rises out
    // of it, and, when `miniPlayer` (a song is loaded), the mini player.
    // Given the window's width and the flag, so that a binding follows both.
    Q_INVOKABLE qreal bottomClearance(qreal windowWidth = 600, bool miniPlayer = false) const;
    // The mini player's distance from the window's foot: above the bottom bar where there is one.
    Q_INVOKABLE qreal miniPlayerMargin(qreal windowWidth) const;

    // The argument of "downloadHoldProvider" for a file.
    Q_INVOKABLE QString downloadHoldKey(const QString& fileId, const QString& name, qint64 size) const;
    // The user lets a held file download; lasts until the application ends.
    Q_INVOKABLE void approveDownload(const QString& fileId);

    // Asks the passphrase dialog to open; the dialog host answers the signal.
    Q_INVOKABLE void showUnlockDialog() { Q_EMIT unlockDialogRequested(); }

signals:
    void pictureInPictureActiveChanged();
    void unlockDialogRequested();

private:
    ProviderContainer& container_;
    std::shared_ptr<AppRouter> router_;
    Theme* theme_;
    bool pipActive_ = false;
    Subscription pipSubscription_;
    TransferKeepAliveWatch keepAlive_;
    QObject* fileActions_;
    QObject* selection_;
    QObject* search_;
    QObject* browser_;
    std::shared_ptr<QObject> authDialog_;
};

// Starts loading the application root's QML types on the engine's loader
// thread, so that mountApplicationRoot finds them ready; nothing is created.
void preloadApplicationRoot(QQmlApplicationEngine& engine);

// Registers the QCoro QML types, loads the application root into `engine`
// with `container` behind App, and reports whether a window came up.
bool mountApplicationRoot(QQmlApplicationEngine& engine, ProviderContainer& container);

// The process-wide name, organisation and control style, before any window.
void setUpApplication();

// Builds the container over `overrides` with the desktop's own file picker,
// mounts the root and reports whether a window came up.
bool openApplication(QQmlApplicationEngine& engine, std::unique_ptr<ProviderContainer>& container,
                     std::vector<Override> overrides);

} // namespace kelpbox
