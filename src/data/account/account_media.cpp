/*
 * Translates Telegram objects into the drive's records and back. forwardedMediaFrom() makes an
 * item from a photo or document message, choosing sizes with largestSize() and previewSize(), and
 * makeNamesUnique() then numbers repeated names within one list. recentChatTargets() matches
 * dialogs with the users and chats of the same answer. The chat ids it writes through userTarget()
 * and chatTarget() are the strings that inputPeerFor() reads, so the two sides have to change
 * together.
 */
#include "data/account/account_media.h"

#include "base/datetime.h"
#include "base/errors.h"
#include "data/account/mtp_helpers.h"
#include "data/repository/storage_backend.h"

#include <QHash>

#include <cstdlib>

namespace kelpbox {

using namespace korallo::tg;

namespace {

// Size kinds other than these two give nothing and are passed over by both choosers. For a
// progressive size the last entry of its list is taken as the byte count, or 0 when the list is
// empty.
std::optional<SizeCandidate> candidateOf(const PhotoSize* size) {
    if (auto s = dynamic_cast<const PhotoSizeObj*>(size))
        return SizeCandidate{s->size, s->type, s->w};
    if (auto s = dynamic_cast<const PhotoSizeProgressive*>(size))
        return SizeCandidate{s->sizes.isEmpty() ? 0 : s->sizes.last(), s->type, s->w};
    return std::nullopt;
}

// The size type is kept in the part, because it later tells the back end to fetch this thumbnail
// and not the whole photo or document.
StoredPart previewPart(std::int64_t messageId, const SizeCandidate& size, bool isPhoto) {
    return StoredPart{messageId, size.bytes, std::nullopt, isPhoto, size.type};
}

bool present(const std::optional<korallo::TlString>& text) {
    return text && !text->toString().isEmpty();
}

} // namespace

std::optional<SizeCandidate> largestSize(const PhotoSizes& sizes) {
    std::optional<SizeCandidate> kept;
    for (const auto& size : sizes) {
        auto c = candidateOf(size.get());
        if (c && (!kept || c->width > kept->width))
            kept = c;
    }
    return kept;
}

// Widths 90, 320 and 1280 give 320. Widths 240 and 400 are both 80 away, and the strict comparison
// keeps whichever came first. When each size is wider than 800 there is no preview.
std::optional<SizeCandidate> previewSize(const PhotoSizes& sizes) {
    constexpr int kMaxWidth = 800;
    constexpr int kAim = 320;
    std::optional<SizeCandidate> kept;
    for (const auto& size : sizes) {
        auto c = candidateOf(size.get());
        if (!c || c->width > kMaxWidth)
            continue;
        if (!kept || std::abs(c->width - kAim) < std::abs(kept->width - kAim))
            kept = c;
    }
    return kept;
}

std::optional<ForwardedMedia> forwardedMediaFrom(const MessageObj& message) {
    const QString text = message.message.toString();
    // Checked before the media, so a message whose text starts this way is left out whatever it
    // carries.
    if (text.startsWith(QLatin1String("kx1;")) || text.startsWith(QLatin1String("Kelpbox index")))
        return std::nullopt;
    // Widened before the multiplication: 1700000000 seconds in milliseconds no longer fits 32
    // bits.
    const DateTime date = fromEpochMillis(std::int64_t(message.date) * 1000);
    const QString stamp = forwardedStamp(date);

    if (auto media = dynamic_cast<const MessageMediaPhoto*>(message.media.get())) {
        auto photo = dynamic_cast<const PhotoObj*>(media->photo.get());
        if (!photo)
            return std::nullopt;
        const PhotoSizes sizes = photo->sizes.toList();
        const auto largest = largestSize(sizes);
        if (!largest)
            return std::nullopt;
        ForwardedMedia item;
        item.messageId = message.id;
        item.name = QStringLiteral("Photo ") + stamp + QStringLiteral(".jpg");
        item.date = date;
        // No size type here: it stands for the original, and the back end picks the largest size
        // again when it downloads.
        item.part = StoredPart{message.id, largest->bytes, std::nullopt, true, std::nullopt};
        // The "p:" and "d:" prefixes keep a photo and a document with the same number apart.
        item.source = QStringLiteral("p:") + QString::number(photo->id);
        if (auto preview = previewSize(sizes))
            item.thumb = previewPart(message.id, *preview, true);
        return item;
    }

    auto media = dynamic_cast<const MessageMediaDocument*>(message.media.get());
    auto document = media ? dynamic_cast<const DocumentObj*>(media->document.get()) : nullptr;
    if (!document)
        return std::nullopt;
    // The attributes are read in the order they come, so this is only the starting value. It ends
    // up in the name when the document brings no file name.
    QString kind = QStringLiteral("File");
    std::optional<QString> fileName;
    for (const auto& attribute : document->attributes) {
        if (auto a = dynamic_cast<const DocumentAttributeFilename*>(attribute.get())) {
            // A document under the index's own name is left out even if its caption was changed or
            // removed.
            if (a->fileName == kIndexDocumentName)
                return std::nullopt;
            fileName = a->fileName.toString();
        } else if (auto a = dynamic_cast<const DocumentAttributeAudio*>(attribute.get())) {
            kind = a->voice ? QStringLiteral("Voice") : QStringLiteral("Audio");
            if (!a->voice && present(a->title)) {
                // The colon marks a kind that already holds a full title. "Audio:Band - Song"
                // loses its first six characters below and gets only the extension, while plain
                // "Audio" gets the time stamp as well.
                kind = QStringLiteral("Audio:");
                if (present(a->performer))
                    kind += a->performer->toString() + QStringLiteral(" - ");
                kind += a->title->toString();
            }
        } else if (auto a = dynamic_cast<const DocumentAttributeVideo*>(attribute.get())) {
            // An animation can carry a video attribute too. "GIF" wins in either order: it is not
            // replaced here, and the animated branch overwrites "Video".
            if (kind != QLatin1String("GIF"))
                kind = a->roundMessage ? QStringLiteral("Video message") : QStringLiteral("Video");
        } else if (dynamic_cast<const DocumentAttributeSticker*>(attribute.get())) {
            return std::nullopt;
        } else if (dynamic_cast<const DocumentAttributeAnimated*>(attribute.get())) {
            kind = QStringLiteral("GIF");
        }
    }
    const QString extension = extensionForMime(document->mimeType.toString());
    QString name;
    if (fileName && !fileName->trimmed().isEmpty())
        name = fileName->trimmed();
    else if (kind.startsWith(QLatin1String("Audio:")))
        name = kind.mid(6) + QLatin1Char('.') + extension;
    else
        name = kind + QLatin1Char(' ') + stamp + QLatin1Char('.') + extension;

    ForwardedMedia item;
    item.messageId = message.id;
    item.name = name;
    item.date = date;
    item.part = StoredPart{message.id, document->size, std::nullopt, false, std::nullopt};
    item.source = QStringLiteral("d:") + QString::number(document->id);
    // A document without thumbnails, or with none narrow enough, simply has no preview.
    if (document->thumbs)
        if (auto preview = previewSize(document->thumbs->toList()))
            item.thumb = previewPart(message.id, *preview, false);
    return item;
}

// Names are counted as they came in: three items "a.jpg" become "a.jpg", "a (2).jpg" and "a
// (3).jpg". The first in the list keeps its plain name, so the caller's order decides which one
// that is.
void makeNamesUnique(QList<ForwardedMedia>& media) {
    QHash<QString, int> counts;
    for (auto& item : media) {
        const int n = ++counts[item.name];
        if (n < 2)
            continue;
        const QString suffix = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        const qsizetype dot = item.name.lastIndexOf(QLatin1Char('.'));
        // A dot at the very start does not begin an extension: a second ".notes" becomes ".notes
        // (2)".
        if (dot > 0)
            item.name = item.name.left(dot) + suffix + item.name.mid(dot);
        else
            item.name += suffix;
    }
}

std::shared_ptr<const InputPeer> inputPeerFor(const QString& chatId) {
    const QStringList pieces = chatId.split(QLatin1Char(':'));
    // Always throws. The return type is there so that the last line of the function can return it.
    auto fail = [&]() -> std::shared_ptr<const InputPeer> {
        throw ArgumentError(QStringLiteral("Invalid argument (chatId): \"") + chatId + QLatin1Char('"'));
    };
    // A piece that is absent or no number leaves ok false and ends in the same ArgumentError.
    auto number = [&](int i) {
        bool ok = false;
        const std::int64_t v = i < pieces.size() ? pieces[i].toLongLong(&ok) : 0;
        if (!ok)
            fail();
        return v;
    };
    // The number of pieces has to match the form as well, so "u:12" and "s:1" are refused.
    // "u:12:-34" is user 12 with hash -34, since an access hash may be negative.
    const QString& form = pieces.first();
    if (form == QLatin1String("s") && pieces.size() == 1)
        return std::make_shared<const InputPeerSelf>();
    if (form == QLatin1String("u") && pieces.size() == 3)
        return std::make_shared<const InputPeerUser>(number(1), number(2));
    if (form == QLatin1String("c") && pieces.size() == 2)
        return std::make_shared<const InputPeerChat>(number(1));
    if (form == QLatin1String("h") && pieces.size() == 3)
        return std::make_shared<const InputPeerChannel>(number(1), number(2));
    return fail();
}

// Also takes null, which the cast turns into no target. The user's own account is skipped because
// recentChatTargets() already lists it as saved messages.
std::optional<ChatTarget> userTarget(const User* user) {
    auto u = dynamic_cast<const UserObj*>(user);
    if (!u || u->self || u->deleted || !u->accessHash)
        return std::nullopt;
    QStringList names;
    if (present(u->firstName))
        names << u->firstName->toString();
    if (present(u->lastName))
        names << u->lastName->toString();
    QString title = names.join(QLatin1Char(' '));
    // Falls back from first and last name to the user name, and then to a fixed text, when no name
    // is given.
    if (title.isEmpty())
        title = u->username ? u->username->toString() : QStringLiteral("Telegram user");
    return ChatTarget{QStringLiteral("u:%1:%2").arg(u->id).arg(*u->accessHash), title, ChatKind::person};
}

std::optional<ChatTarget> chatTarget(const Chat* chat) {
    if (auto c = dynamic_cast<const ChatObj*>(chat)) {
        // A basic group needs no access hash, so its id has only two pieces.
        if (c->left || c->deactivated)
            return std::nullopt;
        return ChatTarget{QStringLiteral("c:%1").arg(c->id), c->title.toString(), ChatKind::group};
    }
    if (auto c = dynamic_cast<const Channel*>(chat)) {
        // In a broadcast channel ordinary members can't post, so it counts only for its creator or
        // an admin. A megagroup passes for its members.
        if (c->left || !c->accessHash || !(c->megagroup || c->creator || c->adminRights))
            return std::nullopt;
        return ChatTarget{QStringLiteral("h:%1:%2").arg(c->id).arg(*c->accessHash), c->title.toString(),
                          c->megagroup ? ChatKind::group : ChatKind::channel};
    }
    return std::nullopt;
}

QList<ChatTarget> recentChatTargets(const TlObjectPtr& dialogsAnswer, std::int64_t storageChannelId) {
    const auto answer = mtp::dialogsOf(dialogsAnswer);
    // The maps hold plain pointers into the answer, which has to stay alive until the loop over
    // the dialogs is done.
    QHash<std::int64_t, const User*> users;
    for (const auto& user : answer.users)
        if (auto u = dynamic_cast<const UserObj*>(user.get()))
            users.insert(u->id, u);
    QHash<std::int64_t, const Chat*> chats;
    for (const auto& chat : answer.chats) {
        if (auto c = dynamic_cast<const ChatObj*>(chat.get()))
            chats.insert(c->id, c);
        else if (auto c = dynamic_cast<const Channel*>(chat.get()))
            chats.insert(c->id, c);
    }
    QList<ChatTarget> targets{ChatTarget::savedMessages()};
    for (const auto& dialog : answer.dialogs) {
        auto d = dynamic_cast<const DialogObj*>(dialog.get());
        if (!d)
            continue;
        std::optional<ChatTarget> target;
        // A dialog names its peer only by id. An id that the answer does not describe looks up as
        // null and gives no target.
        if (auto p = dynamic_cast<const PeerUser*>(d->peer.get()))
            target = userTarget(users.value(p->userId));
        else if (auto p = dynamic_cast<const PeerChat*>(d->peer.get()))
            target = chatTarget(chats.value(p->chatId));
        else if (auto p = dynamic_cast<const PeerChannel*>(d->peer.get()); p && p->channelId != storageChannelId)
            target = chatTarget(chats.value(p->channelId));
        if (target)
            targets.append(*target);
    }
    return targets;
}

} // namespace kelpbox
