#pragma once

// The account's chats on the loopback data centres of a FakeCluster: its own
// user, broadcast channels with their messages and documents (created, found
// in the dialogs, pinned, paged through, edited, deleted and forwarded), the
// updates that carry a sent message, and QR login tokens (exported, scanned
// by another signed-in session, imported on the account's data centre, and
// followed by the two-step password when the account has one).

#include "base/json.h"
#include "support/fake_dc/fake_cluster.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

namespace kelpbox::testing {
class SchemaWriter;
}

namespace korallo::tg {
class InputFile;
}

namespace korallo::testing {

class FakeChannels {
public:
    // Serves on every data centre of `cluster`; the account lives on `accountDc`.
    FakeChannels(FakeCluster& cluster, int accountDc);
    ~FakeChannels();
    FakeChannels(const FakeChannels&) = delete;
    FakeChannels& operator=(const FakeChannels&) = delete;

    static constexpr std::int64_t kUserId = 777;
    QString firstName = QStringLiteral("Ada");
    QString lastName = QStringLiteral("Kelp");

    struct StoredMessage {
        std::int32_t id = 0;
        std::int32_t date = 0;
        QString text;
        // 0: no document.
        std::int64_t documentId = 0;
        QString fileName;
        QString mimeType;
        std::int64_t size = 0;
        bool forwarded = false;
        // A forward of this message of the same channel (0: from another chat).
        std::int32_t forwardedFrom = 0;
    };
    // Who did what to a message: "kelpbox" for the account's calls, else
    // who a test names ("owner" unless it names another).
    struct Record {
        QString madeBy;
        qint64 madeAt = 0; // ms since the epoch
        QString deletedBy;
        QStringList editedBy;
        QStringList pinnedBy;
        QStringList unpinnedBy;
        // When each pin and unpin landed, ms since the epoch on the machine's clock.
        QList<qint64> pinnedAt;
        QList<qint64> unpinnedAt;
        // Each document the message carried, the one it was made with first:
        // the channel's pts once it came (their order), when, and a short SHA-256 of its bytes.
        struct Version {
            std::int32_t n = 0;
            qint64 at = 0;
            QString sha;
        };
        QList<Version> versions;
    };
    struct Channel {
        std::int64_t id = 0;
        std::int64_t accessHash = 0;
        QString title;
        bool creator = true;
        std::int32_t pinned = 0;
        std::int32_t pts = 0;
        std::int32_t nextId = 1;
        QMap<std::int32_t, StoredMessage> messages;
        QMap<std::int32_t, Record> records; // deleted messages' too
        // The random ids of sends and forwards so far, to the messages they made.
        QHash<std::int64_t, std::int32_t> randomIds;
        // What moved `pts`, oldest first: what a channel difference replays.
        struct Event {
            enum class Kind { message, edit, pin, deletion };
            Kind kind = Kind::message;
            std::int32_t pts = 0; // after the event
            QList<std::int32_t> ids;
        };
        QList<Event> events;
    };
    // How far back a channel difference reaches; past it the answer is "too long".
    static constexpr std::int32_t kDifferenceReach = 1000;

    // A channel the account made (`creator`) or joined, without messages.
    std::int64_t addChannel(const QString& title, bool creator);
    // A file forwarded into the channel from another chat, as the account's
    // own app would do it; the message's id. The sessions that have asked
    // about channels get the new message as an update.
    std::int32_t forwardInto(std::int64_t channelId, const QByteArray& bytes, const QString& fileName,
                             const QString& mimeType);
    // Plain text messages, for paging.
    void addTexts(std::int64_t channelId, int count);
    // The owner's own post from their app: a text, or a document when `bytes` is not empty. Its id.
    std::int32_t post(std::int64_t channelId, const QString& text, const QByteArray& bytes = {},
                      const QString& fileName = {});
    // The owner forwards a message of the channel within it; the forward's id, 0 when the message is gone.
    std::int32_t forwardWithin(std::int64_t channelId, std::int32_t messageId);
    // The owner deletes a message from their app.
    void deleteMessage(std::int64_t channelId, std::int32_t messageId);
    // The owner pins a message from their app.
    void pin(std::int64_t channelId, std::int32_t messageId);
    // Whom the test's own changes are done by from now on.
    void actAs(QString who) { actor_ = std::move(who); }

    const Channel* channel(std::int64_t id) const;
    // Who made, deleted, edited, pinned and unpinned each message of the channel:
    // [{"message_id","madeBy","madeAt","deletedBy","editedBy","pinnedBy","unpinnedBy","pinnedAt","unpinnedAt",
    //   "versions"}...].
    kelpbox::Json records(std::int64_t channelId) const;
    // The service moves the account to `dc`: from now on its calls on any
    // other data centre are answered USER_MIGRATE_<dc>.
    void moveAccount(int dc) {
        accountDc_ = dc;
        moved_ = true;
    }
    // The channel's owner unpins its message from their own app.
    void unpin(std::int64_t channelId);
    // The channel's owner deletes its pinned message from their own app; the pin stays on the gone message.
    void deletePinned(std::int64_t channelId);
    // The channels the account created with this title.
    QList<const Channel*> ownChannels(const QString& title) const;
    // The stored bytes of a message's document.
    QByteArray documentBytes(std::int64_t channelId, std::int32_t messageId) const;
    int calls(std::uint32_t requestId) const { return calls_.value(requestId); }

    // QR login. The token a signed-out key was given last, if any.
    std::optional<QByteArray> lastLoginToken() const;
    // Another session of the account (a signed-in key) approves the token;
    // false when that session is not signed in or the token is unknown.
    bool scanLoginToken(const QByteArray& token, const QByteArray& approverKey);
    int loginTokensIssued() const { return tokensIssued_; }
    // The tokens given so far expire: the next export gets a new one.
    void expireLoginTokens() { tokenOfKey_.clear(); }

private:
    bool serveLogin(int dcId, FakeDcConnection& c, const Rpc& rpc);
    void acceptLogin(FakeDcConnection& c, const Rpc& rpc);
    void serve(int dcId, FakeDcConnection& c, const Rpc& rpc);
    void serveCall(int dcId, FakeDcConnection& c, const Rpc& rpc);
    Channel* channelFor(std::int64_t id, std::int64_t accessHash);
    void tellOthers(const FakeDcConnection& from, const QByteArray& updates);
    std::int32_t store(Channel& channel, StoredMessage message);
    // Tells the account's sessions of a message the owner's own app made.
    void announce(const Channel& channel, std::int32_t id);
    // `messageId` is pinned now, by whom the records name.
    void pinIn(Channel& channel, std::int32_t messageId);
    // Moves the channel's pts by what `ids` count, logged for the difference.
    void logEvent(Channel& channel, Channel::Event::Kind kind, QList<std::int32_t> ids);
    // The message now carries its document: a version in its record.
    void carried(Channel& channel, const StoredMessage& message);
    QByteArray channelDifference(const Channel& channel, std::int32_t pts, std::int32_t limit) const;
    // The document made of the parts `dcId` holds of the uploaded file; the
    // error the service answers when it cannot be made.
    std::variant<std::int64_t, QByteArray> documentFromUpload(int dcId, const tg::InputFile& file);
    std::int64_t storeDocument(const QByteArray& bytes);

    QByteArray userBody() const;
    QByteArray channelBody(const Channel& channel) const;
    QByteArray messageBody(const Channel& channel, const StoredMessage& message) const;
    QByteArray channelMessages(const Channel& channel, const QList<QByteArray>& messages) const;
    QByteArray updatesBody(const QList<QByteArray>& updates, const QList<QByteArray>& users,
                           const QList<QByteArray>& chats, std::int32_t date) const;
    QByteArray newMessageUpdates(const Channel& channel, const StoredMessage& message,
                                 std::optional<std::int64_t> randomId) const;
    QByteArray authorization() const;

    FakeCluster& cluster_;
    int accountDc_;
    bool moved_ = false;
    QString actor_ = QStringLiteral("owner");
    std::unique_ptr<kelpbox::testing::SchemaWriter> tl_;
    QMap<std::int64_t, Channel> channels_;
    // Ids past 32 bits, as the service gives them today.
    std::int64_t nextChannel_ = 2500000001;
    std::int64_t nextDocument_ = 5172000000000000001;
    QHash<std::uint32_t, int> calls_;
    // Main sessions (senders only move files), for pushed updates.
    QList<QPointer<FakeDcConnection>> listeners_;
    // Login tokens: by token, the key it was given to and whether it was approved.
    struct LoginToken {
        QByteArray key;
        bool approved = false;
        bool used = false;
    };
    QHash<QByteArray, LoginToken> tokens_;
    QHash<QByteArray, QByteArray> tokenOfKey_;
    std::optional<QByteArray> lastToken_;
    int tokensIssued_ = 0;
};

} // namespace korallo::testing
