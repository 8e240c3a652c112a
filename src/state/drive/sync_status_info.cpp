/*
 * Maps a sync state to the icon, colour and text that stand for it, then derives from the status
 * alone whether the user is needed and which action word to offer.
 */
#include "state/drive/sync_status_info.h"

namespace kelpbox {

SyncStatusInfo syncStatusInfo(const SyncState& state) {
    const QColor amber = QColor::fromRgba(0xFFC98A2C);
    const QColor brand = QColor::fromRgba(0xFF128574);
    SyncStatusInfo info;
    switch (state.status) {
    case SyncStatus::local: info = {QStringLiteral("science"), amber, QStringLiteral("Demo mode")}; break;
    case SyncStatus::synced:
        // Pending changes alter the text but not the icon or colour, so a synced drive with
        // changes waiting still looks synced.
        info = {QStringLiteral("cloud_done"), QColor::fromRgba(0xFF2FB37C),
                state.pending ? QStringLiteral("Changes waiting to sync") : QStringLiteral("All synced")};
        break;
    case SyncStatus::syncing: info = {QStringLiteral("sync"), brand, QStringLiteral("Syncing…")}; break;
    case SyncStatus::offline:
        info = {QStringLiteral("cloud_off"), amber,
                state.pending ? QStringLiteral("Offline — changes will sync later")
                              : QStringLiteral("Offline — showing saved files")};
        break;
    case SyncStatus::locked:
        info = {QStringLiteral("lock_outline"), brand, QStringLiteral("Encrypted — enter your passphrase to unlock")};
        break;
    case SyncStatus::error:
        // The state's own message is shown when it has one; a missing or empty message falls back
        // to the general text.
        info = {QStringLiteral("error_outline"), QColor::fromRgba(0xFFE5484D),
                state.message && !state.message->isEmpty() ? *state.message : QStringLiteral("Sync failed")};
        break;
    }
    // Set after the switch because its branches assign info as a whole, which would reset these
    // fields.
    info.needsUser =
        state.status == SyncStatus::offline || state.status == SyncStatus::locked || state.status == SyncStatus::error;
    info.action = state.status == SyncStatus::locked ? QStringLiteral("Unlock") : QStringLiteral("Retry");
    return info;
}

} // namespace kelpbox
