#pragma once

// How each sync status looks, shared by the shell's banner, the settings'
// status line and the home screen: an icon, a colour and a text.

#include "models/drive_records.h"

#include <QColor>
#include <QString>

namespace kelpbox {

struct SyncStatusInfo {
    QString icon; // a ligature of the icon font
    QColor color;
    QString text;
    // Whether the banner shows: the user is needed.
    bool needsUser = false;
    // The banner's action word.
    QString action{};
};

SyncStatusInfo syncStatusInfo(const SyncState& state);

} // namespace kelpbox
