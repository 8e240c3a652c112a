#pragma once

// Reading the channel's messages as drive items, and the chats files can be
// forwarded to.

#include "data/account/mtp_api.h"
#include "models/drive_records.h"
#include "models/storage_records.h"

#include <QList>

#include <optional>

namespace kelpbox {

// One usable entry of a size list: photoSize or photoSizeProgressive.
struct SizeCandidate {
    std::int64_t bytes = 0;
    QString type;
    int width = 0;
};

using PhotoSizes = QList<std::shared_ptr<const korallo::tg::PhotoSize>>;

// The widest candidate; the first of equal widths.
std::optional<SizeCandidate> largestSize(const PhotoSizes& sizes);
// The candidate nearest to 320 wide among those at most 800 wide.
std::optional<SizeCandidate> previewSize(const PhotoSizes& sizes);

// A photo or document that the user forwarded or posted into the channel;
// none for the drive's own messages, stickers and other media.
std::optional<ForwardedMedia> forwardedMediaFrom(const korallo::tg::MessageObj& message);

// Second and later items of a name get " (n)" before the extension.
void makeNamesUnique(QList<ForwardedMedia>& media);

// "s", "u:id:hash", "c:id" or "h:id:hash" as an input peer; ArgumentError otherwise.
std::shared_ptr<const korallo::tg::InputPeer> inputPeerFor(const QString& chatId);

std::optional<ChatTarget> userTarget(const korallo::tg::User* user);
std::optional<ChatTarget> chatTarget(const korallo::tg::Chat* chat);

// "Saved Messages" first, then the dialogs that can receive files, the storage channel left out.
QList<ChatTarget> recentChatTargets(const TlObjectPtr& dialogsAnswer, std::int64_t storageChannelId);

} // namespace kelpbox
