/*
 * Turns the records and states the providers hold into QVariantMaps whose keys QML reads by name.
 * Optional fields go through the header's template, so a missing folder, message or error arrives
 * as JavaScript null under its key and not as an absent key. Byte counts are stored as qint64 and
 * times pass through toQDateTime. Nothing here keeps state: a map is a copy, so changing it in QML
 * does not reach the record.
 */
#include "core/bridge/qml_values.h"

#include "state/drive/sync_status_info.h"

namespace kelpbox {

// The type goes out both as a number and as a name, while typeLabel is worked out from the file
// name. isFolder is fixed to false so that one key tells files from folders in a mixed list.
QVariant toQml(const FileItem& f) {
    return QVariantMap{
        {QStringLiteral("id"), f.id},
        {QStringLiteral("name"), f.name},
        {QStringLiteral("folderId"), toQml(f.folderId)},
        {QStringLiteral("size"), QVariant::fromValue<qint64>(f.size)},
        {QStringLiteral("sizeLabel"), f.sizeLabel()},
        {QStringLiteral("modified"), toQDateTime(f.modified)},
        {QStringLiteral("isFavorite"), f.isFavorite},
        {QStringLiteral("hasThumbnail"), f.hasThumbnail},
        {QStringLiteral("isEncrypted"), f.isEncrypted},
        {QStringLiteral("type"), int(f.type())},
        {QStringLiteral("typeName"), f.type().name()},
        {QStringLiteral("typeLabel"), FileType::label(f.name)},
        {QStringLiteral("isFolder"), false},
    };
}

// The containing folder is under parentId here, not folderId as for a file. There are no size or
// type keys, so QML reads those as undefined on a folder.
QVariant toQml(const Folder& f) {
    return QVariantMap{
        {QStringLiteral("id"), f.id},
        {QStringLiteral("name"), f.name},
        {QStringLiteral("parentId"), toQml(f.parentId)},
        {QStringLiteral("modified"), toQDateTime(f.modified)},
        {QStringLiteral("isFavorite"), f.isFavorite},
        {QStringLiteral("isFolder"), true},
    };
}

// One record covers trashed files and folders, so isFolder is taken from it instead of being
// fixed.
QVariant toQml(const TrashedItem& t) {
    return QVariantMap{
        {QStringLiteral("id"), t.id},
        {QStringLiteral("name"), t.name},
        {QStringLiteral("isFolder"), t.isFolder},
        {QStringLiteral("trashedAt"), toQDateTime(t.trashedAt)},
        {QStringLiteral("size"), QVariant::fromValue<qint64>(t.size)},
        {QStringLiteral("sizeLabel"), formatBytes(t.size)},
    };
}

// Both byte counts go out raw, without a label or a fraction; a view that shows progress has to
// divide uploadedBytes by size and mind a size of 0.
QVariant toQml(const PausedUpload& p) {
    return QVariantMap{
        {QStringLiteral("id"), p.id},
        {QStringLiteral("name"), p.name},
        {QStringLiteral("size"), QVariant::fromValue<qint64>(p.size)},
        {QStringLiteral("folderId"), toQml(p.folderId)},
        {QStringLiteral("uploadedBytes"), QVariant::fromValue<qint64>(p.uploadedBytes)},
    };
}

QString syncStatusName(SyncStatus status) {
    // There is no default case, so the compiler can warn when a new status has no name here.
    switch (status) {
    case SyncStatus::local: return QStringLiteral("local");
    case SyncStatus::synced: return QStringLiteral("synced");
    case SyncStatus::syncing: return QStringLiteral("syncing");
    case SyncStatus::offline: return QStringLiteral("offline");
    case SyncStatus::locked: return QStringLiteral("locked");
    case SyncStatus::error: return QStringLiteral("error");
    }
    // Reached only by a value that matches no case; the name is then a null string.
    return {};
}

QVariant toQml(const SyncState& s) {
    // Looked up once from the whole state, so icon, color, text and action in one map agree with
    // each other.
    const SyncStatusInfo info = syncStatusInfo(s);
    return QVariantMap{
        {QStringLiteral("status"), syncStatusName(s.status)},
        {QStringLiteral("pending"), s.pending},
        {QStringLiteral("message"), toQml(s.message)},
        // How the status shows, from the one table every view uses.
        {QStringLiteral("icon"), info.icon},
        {QStringLiteral("color"), info.color},
        {QStringLiteral("text"), info.text},
        {QStringLiteral("needsUser"), info.needsUser},
        {QStringLiteral("action"), info.action},
    };
}

QVariant toQml(const TelegramSession& s) {
    return QVariantMap{
        {QStringLiteral("kind"), telegramSessionKindName(s.kind)},
        {QStringLiteral("botUsername"), s.botUsername},
        {QStringLiteral("chatTitle"), s.chatTitle},
        {QStringLiteral("accountName"), toQml(s.accountName)},
    };
}

QVariant toQml(const AccountSignInState& s) {
    // The step's number is the index into this table, so the names must stay in the order of the
    // enum, and a new step needs its name at the same position.
    static const char* const steps[] = {"phone", "code", "password", "qr", "finishing"};
    // Starts as null so that the delivery key exists even when there is no delivery; codeLength
    // inside it is null in the same way when it is not known.
    QVariant delivery = QVariant::fromValue(nullptr);
    if (s.delivery)
        delivery = QVariantMap{
            {QStringLiteral("phrase"), s.delivery->phrase},
            {QStringLiteral("codeLength"), s.delivery->codeLength ? QVariant(*s.delivery->codeLength)
                                                                  : QVariant::fromValue(nullptr)},
            {QStringLiteral("resendAfter"), qint64(s.delivery->resendAfter.count())},
            {QStringLiteral("canResend"), s.delivery->canResend},
        };
    return QVariantMap{
        {QStringLiteral("step"), QString::fromLatin1(steps[int(s.step)])},
        {QStringLiteral("busy"), s.busy},
        {QStringLiteral("error"), toQml(s.error)},
        {QStringLiteral("delivery"), delivery},
        {QStringLiteral("codeSentAt"), s.codeSentAt ? QVariant(toQDateTime(*s.codeSentAt)) : QVariant::fromValue(nullptr)},
        {QStringLiteral("qrLink"), toQml(s.qrLink)},
    };
}

// Any step other than enterToken goes out as waitingForCode, so a further step would need its own
// case here.
QVariant toQml(const TelegramConnectState& s) {
    return QVariantMap{
        {QStringLiteral("step"), s.step == ConnectStep::enterToken ? QStringLiteral("enterToken")
                                                                   : QStringLiteral("waitingForCode")},
        {QStringLiteral("busy"), s.busy},
        {QStringLiteral("error"), toQml(s.error)},
        {QStringLiteral("botUsername"), toQml(s.botUsername)},
        {QStringLiteral("code"), toQml(s.code)},
    };
}

} // namespace kelpbox
