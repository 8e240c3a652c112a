#pragma once

// The place the devices store into, as the run drives and watches it.

#include "base/json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelpbox::faultrun {

class Road {
public:
    virtual ~Road() = default;
    // `folder`: the run's own, where the server's trace goes.
    virtual void start(const QString& folder) = 0;
    // Arguments a device process takes before its folder.
    virtual QStringList deviceArguments() const = 0;
    virtual QString deviceProgram() const = 0;
    // The chat as the road sees it, for a failure's report.
    virtual Json chatDump() = 0;
    virtual void clearFaults() = 0;
    // A fault of `kind` on the next `times` calls of `method` ("*" for any).
    virtual void fault(const QString& method, const QString& kind, int times, int value) = 0;
    virtual QStringList faultMethods() const = 0;
    // The calls of one kind: "publish" (an index put in the pinned place),
    // "part" (a part sent), "indexRead", "delete" or "pin".
    virtual QStringList methodsFor(const QString& what) const = 0;
    // Someone pins a message of their own in the chat; its id. None where the road cannot.
    virtual std::optional<std::int64_t> pinForeign() { return std::nullopt; }
    // The chat's owner unpins every message; the one that stood pinned, if any.
    virtual std::optional<std::int64_t> unpin() = 0;
    // The chat's owner deletes the pinned message; its id, if any.
    virtual std::optional<std::int64_t> deleteIndex() = 0;
    // Arguments a device process takes after its passphrase.
    virtual QStringList deviceTail() const { return {}; }
    // No call gets through for `ms` milliseconds.
    virtual void outage(int ms) = 0;
    // A document reaches the chat from outside, for the devices to import: the
    // chat's owner sends it to the bot, or forwards it into the channel.
    virtual void importMedia(const QString& fileName, const QByteArray& bytes) = 0;
    // Another program of the bot sets a webhook (on) or deletes it; false where there is no bot.
    virtual bool webhook(bool /*on*/) { return false; }
    // The chat's owner deletes, for both sides, the item they sent the bot as
    // `fileName`; false where nothing is sent to a bot.
    virtual bool ownerDeletesSent(const QString& /*fileName*/) { return false; }
    // The chat's owner takes the bot's rights in the chat ("noRights"),
    // removes the bot ("kicked"), or gives them back ("full"); false where
    // there is no bot.
    virtual bool botAccess(const QString& /*access*/) { return false; }
    // The bot's answers to the items the owner sent it: (the item's file
    // name, the answer's text), in the order they came.
    virtual QList<std::pair<QString, QString>> answersToSent() { return {}; }
    // Flood control on the next call of `method`: it asks for a wait of
    // `seconds`, which every call inside it meets; false where the road has none.
    virtual bool flood(const QString& /*method*/, int /*seconds*/) { return false; }
    // The calls that came inside such a wait, after the answer that asked for it.
    virtual QStringList callsDuringWaits() { return {}; }

    // The chat's owner, from their own app: a text, a media item of theirs
    // (a photo on the bot road, a document on the account road), a forward
    // within the chat of one of their messages, a delete of one. The new
    // message's id; 0 when there is none.
    virtual std::int64_t ownerPostText(const QString& text) = 0;
    virtual std::int64_t ownerPostMedia(const QString& name, const QByteArray& bytes) = 0;
    virtual std::int64_t ownerForward(std::int64_t messageId) = 0;
    virtual void ownerDelete(std::int64_t messageId) = 0;
    // The owner posts in the chat the item last imported, as well: the same
    // document with a caption of their own on the bot road, a forward within
    // the channel of it on the account road.
    virtual std::int64_t ownerPostSameAsImport() = 0;
    // A member forwards the pinned index within a group, and pins the forward
    // when `pin`; none where the chat is no group.
    virtual std::optional<std::int64_t> memberForwardsIndex(bool /*pin*/) { return std::nullopt; }
    // `count` older messages of the owner's, with ids past 32 bits where the road has them.
    virtual void fill(int count) = 0;
    // Who made, deleted, edited, pinned and unpinned each message so far:
    // [{"message_id","madeBy","madeWith","madeAt","deletedBy","editedBy","pinnedBy","unpinnedBy"}...], with
    // "pinnedAt" and "unpinnedAt" where the road keeps when they landed.
    virtual Json records() = 0;
    // Whom the records name for what the devices' calls did.
    virtual QString kelpbox() const = 0;
    // Whether the road can read the chat: there, a device finds and deletes
    // the messages of sends whose answer was lost.
    virtual bool readsHistory() const = 0;
};

// "bot", "group" (the bot road in a group) or "account"; none for another name.
std::unique_ptr<Road> makeRoad(const QString& name);

} // namespace kelpbox::faultrun
