#pragma once

// How provider values look to QML: records become maps with the same field
// names, sizes stay 64-bit.

#include "data/account/account_sign_in_state.h"
#include "data/bot/telegram_connect_controller.h"
#include "data/session/telegram_session.h"
#include "models/drive_records.h"

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <type_traits>

namespace kelpbox {

QVariant toQml(const FileItem& f);
QVariant toQml(const Folder& f);
QVariant toQml(const TrashedItem& t);
QVariant toQml(const PausedUpload& p);
QVariant toQml(const SyncState& s);
QVariant toQml(const TelegramSession& s);
QVariant toQml(const AccountSignInState& s);
QVariant toQml(const TelegramConnectState& s);
QString syncStatusName(SyncStatus status);

// QML names the root folder by an empty id.
inline std::optional<QString> folderArg(const QString& id) {
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

template <typename T>
QVariant toQml(const QList<T>& list) {
    QVariantList out;
    out.reserve(list.size());
    for (const T& item : list)
        out.append(toQml(item));
    return out;
}

template <typename T>
QVariant toQml(const std::optional<T>& v) {
    if (!v)
        return QVariant::fromValue(nullptr);
    if constexpr (std::is_same_v<T, QString>)
        return *v;
    else
        return toQml(*v);
}

} // namespace kelpbox
