/*
 * Forwards each QML call to the FileActions object that the container gives, and returns the
 * operation as a task QML can await. settled wraps the operation: alone when there is no result to
 * hand over, or with a result type and a converter that makes the QVariant QML receives. Texts
 * that name a destination folder pass through folderArg first, while ids of the items acted on go
 * through unchanged. The class keeps no state of its own beyond the container reference.
 */
#include "core/bridge/file_actions_qml.h"

#include "core/bridge/qml_task.h"
#include "core/bridge/qml_values.h"
#include "state/actions/file_actions.h"

namespace kelpbox {

namespace {
// Converter for the operations that resolve to a count, moveMany and sortForwardedNow.
QVariant intValue(const int& v) { return v; }
} // namespace

// Looked up on each call instead of being stored, so an operation runs on whatever the container
// returns at that moment.
std::shared_ptr<FileActions> FileActionsQml::actions() const {
    return container_.read(fileActionsProvider);
}


QCoro::QmlTask FileActionsQml::restore(const QString& id) { return settled(actions()->restore(id)); }
QCoro::QmlTask FileActionsQml::deleteFile(const QString& fileId) { return settled(actions()->deleteFile(fileId)); }
QCoro::QmlTask FileActionsQml::deleteFolder(const QString& folderId) {
    return settled(actions()->deleteFolder(folderId));
}
QCoro::QmlTask FileActionsQml::deleteMany(const QStringList& ids) { return settled(actions()->deleteMany(ids)); }
QCoro::QmlTask FileActionsQml::deleteForever(const QString& id) { return settled(actions()->deleteForever(id)); }
QCoro::QmlTask FileActionsQml::emptyTrash() { return settled(actions()->emptyTrash()); }
QCoro::QmlTask FileActionsQml::move(const QString& fileId, const QString& folderId) {
    return settled(actions()->move(fileId, folderArg(folderId)));
}
// Only the destination can be the top level, so only parentId goes through folderArg; folderId
// must name a real folder.
QCoro::QmlTask FileActionsQml::moveFolder(const QString& folderId, const QString& parentId) {
    return settled(actions()->moveFolder(folderId, folderArg(parentId)));
}
QCoro::QmlTask FileActionsQml::moveMany(const QStringList& ids, const QString& folderId) {
    return settled<int>(actions()->moveMany(ids, folderArg(folderId)), intValue);
}
QCoro::QmlTask FileActionsQml::rename(const QString& fileId, const QString& name) {
    return settled(actions()->rename(fileId, name));
}
QCoro::QmlTask FileActionsQml::renameFolder(const QString& folderId, const QString& name) {
    return settled(actions()->renameFolder(folderId, name));
}
QCoro::QmlTask FileActionsQml::createFolder(const QString& name, const QString& parentId) {
    return settled(actions()->createFolder(name, folderArg(parentId)));
}
// Hands no task back, so QML can't wait for the outcome here as it can with favoriteMany.
void FileActionsQml::toggleFavorite(const QString& id) { actions()->toggleFavorite(id); }
QCoro::QmlTask FileActionsQml::favoriteMany(const QStringList& ids) {
    return settled(actions()->favoriteMany(ids));
}
QCoro::QmlTask FileActionsQml::download(const QString& fileId) {
    return settled<QString>(actions()->download(fileId), [](const QString& path) { return QVariant(path); });
}
QCoro::QmlTask FileActionsQml::clearCache(const QStringList& keep) {
    // The set drops repeats and order: ["a", "b", "a"] keeps a and b, and an empty list gives an
    // empty set.
    return settled(actions()->clearCache(QSet<QString>(keep.begin(), keep.end())));
}
QCoro::QmlTask FileActionsQml::sendToChatBlocker(const QString& fileId) {
    return settled<std::optional<QString>>(actions()->sendToChatBlocker(fileId),
                                           [](const std::optional<QString>& v) { return toQml(v); });
}
QCoro::QmlTask FileActionsQml::sendToChat(const QString& fileId, const QString& chatId) {
    return settled(actions()->sendToChat(fileId, chatId));
}
QCoro::QmlTask FileActionsQml::enableEncryption(const QString& passphrase) {
    return settled(actions()->enableEncryption(passphrase));
}
QCoro::QmlTask FileActionsQml::unlock(const QString& passphrase) { return settled(actions()->unlock(passphrase)); }
QCoro::QmlTask FileActionsQml::sync() { return settled(actions()->sync()); }
QCoro::QmlTask FileActionsQml::sortForwardedNow() {
    return settled<int>(actions()->sortForwardedNow(), intValue);
}
QCoro::QmlTask FileActionsQml::setSortRule(int kind, const QString& folderId, bool toHome) {
    // QML can pass any int, so it is clamped before it becomes a FileKind: -3 gives position 0,
    // and FileKind::count or more gives the last position, count - 1. An out-of-range kind
    // therefore sets the rule of the first or last kind instead of failing.
    const FileKind k(FileKind::Value(std::clamp(kind, 0, FileKind::count - 1)));
    return settled(actions()->setSortRule(k, folderArg(folderId), toHome));
}
QCoro::QmlTask FileActionsQml::setUpDefaultSorting() { return settled(actions()->setUpDefaultSorting()); }
QCoro::QmlTask FileActionsQml::discardPausedUpload(const QString& uploadId) {
    return settled(actions()->discardPausedUpload(uploadId));
}


} // namespace kelpbox
