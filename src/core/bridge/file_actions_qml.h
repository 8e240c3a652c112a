#pragma once

// FileActions as QML sees it: each operation resolves to {ok, value, error},
// so no failure crosses into QML as an exception. Folder ids are texts, ""
// standing for the top level.

#include "providers/provider_container.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelpbox {

class FileActions;

class FileActionsQml : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit FileActionsQml(ProviderContainer& container, QObject* parent = nullptr)
        : QObject(parent), container_(container) {}

    Q_INVOKABLE QCoro::QmlTask restore(const QString& id);
    Q_INVOKABLE QCoro::QmlTask deleteFile(const QString& fileId);
    Q_INVOKABLE QCoro::QmlTask deleteFolder(const QString& folderId);
    Q_INVOKABLE QCoro::QmlTask deleteMany(const QStringList& ids);
    Q_INVOKABLE QCoro::QmlTask deleteForever(const QString& id);
    Q_INVOKABLE QCoro::QmlTask emptyTrash();
    Q_INVOKABLE QCoro::QmlTask move(const QString& fileId, const QString& folderId);
    Q_INVOKABLE QCoro::QmlTask moveFolder(const QString& folderId, const QString& parentId);
    // Resolves to the number of folders skipped.
    Q_INVOKABLE QCoro::QmlTask moveMany(const QStringList& ids, const QString& folderId);
    Q_INVOKABLE QCoro::QmlTask rename(const QString& fileId, const QString& name);
    Q_INVOKABLE QCoro::QmlTask renameFolder(const QString& folderId, const QString& name);
    Q_INVOKABLE QCoro::QmlTask createFolder(const QString& name, const QString& parentId);
    Q_INVOKABLE void toggleFavorite(const QString& id);
    Q_INVOKABLE QCoro::QmlTask favoriteMany(const QStringList& ids);
    // Resolves to the local path.
    Q_INVOKABLE QCoro::QmlTask download(const QString& fileId);
    Q_INVOKABLE QCoro::QmlTask clearCache(const QStringList& keep);
    // Resolves to the reason the file can't be sent, or null.
    Q_INVOKABLE QCoro::QmlTask sendToChatBlocker(const QString& fileId);
    Q_INVOKABLE QCoro::QmlTask sendToChat(const QString& fileId, const QString& chatId);
    Q_INVOKABLE QCoro::QmlTask enableEncryption(const QString& passphrase);
    Q_INVOKABLE QCoro::QmlTask unlock(const QString& passphrase);
    Q_INVOKABLE QCoro::QmlTask sync();
    Q_INVOKABLE QCoro::QmlTask sortForwardedNow();
    // `kind` is a FileKind's position.
    Q_INVOKABLE QCoro::QmlTask setSortRule(int kind, const QString& folderId, bool toHome = false);
    Q_INVOKABLE QCoro::QmlTask setUpDefaultSorting();
    Q_INVOKABLE QCoro::QmlTask discardPausedUpload(const QString& uploadId);

private:
    std::shared_ptr<FileActions> actions() const;
    ProviderContainer& container_;
};

} // namespace kelpbox
