#pragma once

// A Bot API server on the loopback interface for tests and benchmarks: its own
// small HTTP/1.1 server over an in-memory model of chats, messages, pins,
// files and queued updates, answering in the published reply shapes. Faults
// can be injected per method. It also runs as a process of its own
// (bot_api_server), steered through /control/ requests.

#include "base/json.h"

#include <QByteArray>
#include <functional>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <list>
#include <optional>
#include <set>
#include <unordered_map>

class QTcpSocket;
class QTimer;

namespace kelpbox::testing {

class BotApiServer : public QObject {
public:
    static constexpr const char* kDefaultToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawq";
    static constexpr std::int64_t kBotId = 123456789;

    struct Fault {
        enum class Kind { reply, html, close, garbage, slowBody, delayed, stall, stallBody, lostReply, trickle };
        Kind kind = Kind::reply;
        int status = 400;
        QString description;            // none: the reply has no description
        std::optional<int> retryAfter;  // "parameters"."retry_after"
        bool withCode = true;           // false: {"ok":false} and nothing else
        std::chrono::milliseconds delay{0};
        int chunk = 1; // trickle: bytes per pause

        // {"ok":false,"error_code":status,"description":...}
        static Fault error(int status, QString description, std::optional<int> retryAfter = std::nullopt);
        static Fault bare();                                  // {"ok":false}
        static Fault htmlPage(int status = 502);              // an HTML error page of a proxy
        static Fault closeConnection();                       // the socket closes with no answer
        static Fault garbageAnswer();                         // bytes that are not HTTP
        static Fault slow(std::chrono::milliseconds delay);   // half the body, a pause, the rest
        static Fault late(std::chrono::milliseconds delay);   // carried out at once, answered after a pause
        static Fault heldBack();                              // carried out at once, answered by releaseHeld()
        static Fault stallForever();                          // read, then never answered; the connection stays
        static Fault stallInBody();                           // the head and half the body, then nothing
        static Fault replyLost();                             // carried out; the connection closes with no answer
        // Carried out at once; the head comes whole, the body `chunk` bytes after every `delay`.
        static Fault trickled(std::chrono::milliseconds delay, int chunk = 1);
        static Fault raw(int status, QByteArray body);        // any body under any status
        QByteArray rawBody;
    };

    struct Call {
        QString method;
        Json params;                         // fields of a multipart form come as text
        QMap<QString, QString> fileNames;    // multipart file fields: field -> file name
        QMap<QString, std::int64_t> fileSizes;
    };

    struct User {
        std::int64_t id = 0;
        QString firstName;
        bool isBot = false;
        bool creator = false;
    };

    explicit BotApiServer(QString token = QLatin1String(kDefaultToken), QObject* parent = nullptr);
    ~BotApiServer() override;

    bool listen(quint16 port = 0);
    void close();
    quint16 port() const;
    QString endpoint() const; // http://127.0.0.1:<port>
    const QString& token() const { return token_; }
    QString botUsername() const { return QStringLiteral("kelp_test_bot"); }

    // Chats. A private chat's id is the user's id.
    void addPrivateChat(std::int64_t userId, QString firstName, QString lastName = {});
    void addGroup(std::int64_t chatId, QString title, QString type = QStringLiteral("supergroup"));
    void addChannel(std::int64_t chatId, QString title);
    void setAdministrators(std::int64_t chatId, QList<User> admins);
    // What the bot may do in a chat, as its owner sets it from their own app:
    // everything; nothing until its rights are given back (every call that
    // acts in the chat is refused with 400 "need administrator rights");
    // or nothing at all, removed from the chat (every call naming it is
    // refused with 403 "bot was kicked"). Updates are read as before.
    enum class Access { full, noRights, kicked };
    void setBotAccess(std::int64_t chatId, Access access);
    Json chatJson(std::int64_t chatId) const;

    // A stored file; gives its file_id.
    QString addFile(QByteArray bytes, QString fileName = {});
    QByteArray fileBytes(const QString& fileId) const;
    QString fileUniqueId(const QString& fileId) const;
    // The path getFile gives for a stored file.
    QString filePath(const QString& fileId) const;

    // Media objects as the Bot API writes them, over stored files.
    Json documentObject(const QString& fileId, QString mime = QStringLiteral("application/octet-stream")) const;
    Json photoSizes(const QList<int>& widths);
    // A file object of `size` bytes that is not kept (for size limits).
    Json bigFileObject(std::int64_t size, QString fileName = {});

    // A user's message (a private chat or a group), queued as a "message" update. Gives the message id.
    std::int64_t userMessage(std::int64_t chatId, std::int64_t fromUserId, Json content);
    // A channel's post, queued as a "channel_post" update.
    std::int64_t channelPost(std::int64_t chatId, Json content);
    // The bot's own message in a chat, not an update (as if sent by an earlier device).
    std::int64_t botMessage(std::int64_t chatId, Json content);
    // A member forwards a message of the chat within it, from their own app:
    // in a group as the user `fromUserId`, in a channel as the channel; an
    // update when `asUpdate`. Gives the forward's id.
    std::int64_t forwardWithin(std::int64_t chatId, std::int64_t messageId, std::int64_t fromUserId = 0,
                               bool asUpdate = false);
    // A post of the chat's owner from before the bot could hear it: not an update.
    std::int64_t olderPost(std::int64_t chatId, Json content);
    // `count` older messages, none of them an update, the first with id
    // `firstId` (when above the chat's next id): texts of the chat's owner,
    // every `forwardEvery`-th (0: none) a forward of the text before it.
    void fill(std::int64_t chatId, int count, std::int64_t firstId = 0, int forwardEvery = 0);
    void pinMessage(std::int64_t chatId, std::int64_t messageId);
    // A member unpins every message, as from their own app.
    void unpinAll(std::int64_t chatId);
    // A member deletes a message, as from their own app.
    void deleteMessage(std::int64_t chatId, std::int64_t messageId);
    // A basic group becomes a supergroup under a new id, with its administrators
    // and without its messages; calls naming the old id are refused with the
    // new one in "parameters"."migrate_to_chat_id". Gives the new id.
    std::int64_t upgradeToSupergroup(std::int64_t groupId);
    // Forgets every stored file and message (the chats stay), so long runs stay small.
    void clearStorage();

    // Who did what to each message of a chat, deleted ones included: "bot"
    // for the Bot API's methods, else the one a test names ("owner" unless
    // it names another, as a /control/ request's "by" does).
    struct Record {
        QString madeBy;
        QString madeWith; // the method, or "post"
        qint64 madeAt = 0; // ms since the epoch
        QString deletedBy;
        QStringList editedBy;
        QStringList pinnedBy;
        QStringList unpinnedBy;
        // Each document the message carried, the one it was made with first:
        // the order among every message's (n), when, and a short SHA-256 of its bytes.
        struct Version {
            std::int64_t n = 0;
            qint64 at = 0;
            QString sha;
        };
        QList<Version> versions;
        // When each pin and unpin above landed, ms since the epoch, in the same order.
        QList<qint64> pinnedAt;
        QList<qint64> unpinnedAt;
    };
    const std::map<std::int64_t, Record>& records(std::int64_t chatId) const;
    // Whom a test's own changes are done by from now on.
    void actAs(QString who) { actor_ = std::move(who); }

    // Inspection
    const QList<Call>& calls() const { return calls_; }
    QList<Call> callsOf(const QString& method) const;
    void clearCalls() { calls_.clear(); }
    std::optional<Json> message(std::int64_t chatId, std::int64_t messageId) const;
    QList<Json> messages(std::int64_t chatId) const;
    std::optional<std::int64_t> pinned(std::int64_t chatId) const;
    int queuedUpdates() const { return int(updates_.size()); }
    int openLongPolls() const;
    int connectionCount() const { return connections_; }

    // The next `times` requests of `method` ("*" for any, "file" for
    // downloads, "acknowledge" for a getUpdates that names an offset) meet `fault`.
    void fail(const QString& method, Fault fault, int times = 1);
    // Flood control, as the service keeps it: the next request of `method`
    // is refused with 429 and "retry_after" `seconds`, and every request of
    // the bot in the `seconds` after that answer, whatever its method, is
    // refused the same way with the seconds left, and recorded. Requests
    // within 100 ms of the answer are not recorded: they may have left the
    // client before it came. clearFaults() ends the wait and forgets them.
    void flood(const QString& method, int seconds);
    struct FloodCall {
        QString method;
        qint64 afterMs = 0; // since the answer that asked for the wait
    };
    const QList<FloodCall>& callsDuringFlood() const { return floodCalls_; }
    void clearFaults();
    // Answers every request held back by Fault::heldBack() still waiting on an open connection.
    void releaseHeld();
    // Every request, files included, closes with no answer for `length` from now.
    void failAllFor(std::chrono::milliseconds length) { outage_ = std::chrono::steady_clock::now() + length; }
    // Closes client connections now, as a proxy or a server restart does: those
    // kept alive between requests and, unless `idleOnly`, those with a request
    // under way too (read or not, answered in part or not at all).
    void cutConnections(bool idleOnly = false);
    // The next `count` connections are cut as soon as they open, before
    // their first request is read (clearFaults() forgets the rest).
    void cutNewConnections(int count) { cutNew_ = count; }
    int cutCount() const { return cuts_; }
    // Long polls are answered empty after at most this long (the asked time-out is shortened).
    void setLongPollCap(std::chrono::milliseconds cap) { longPollCap_ = cap; }

    // One client connection: its unread bytes and the request being read.
    struct Connection {
        QByteArray buffer;
        bool haveHead = false;
        qsizetype headLength = 0;
        qsizetype bodyLength = 0;
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers;
        // A whole request came and its answer is not written yet.
        bool answering = false;
        // Carries /control/ requests: a test steering the server, never cut.
        bool steering = false;
    };
    struct PendingPoll;

private:
    struct StoredFile {
        QByteArray bytes;
        QString uniqueId;
        QString path;
        std::int64_t size = 0;
    };
    struct Chat {
        Json json;
        std::map<std::int64_t, Json> messages;
        std::int64_t nextMessageId = 1;
        // Pinned messages; the chat shows the one sent last, as the service does.
        std::set<std::int64_t> pinnedAll;
        QList<User> admins;
        std::optional<std::int64_t> migratedTo;
        Access botAccess = Access::full;
        std::map<std::int64_t, Record> records;

        std::optional<std::int64_t> pinned() const;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    void onConnection();
    void onReadable(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& target,
                const QMap<QByteArray, QByteArray>& headers, const QByteArray& body);
    void answer(QTcpSocket* socket, const Reply& reply, std::chrono::milliseconds slowDelay = {});
    // The connection's request is answered whole: it waits for the next one.
    void answered(QTcpSocket* socket);
    // `acknowledges`: a getUpdates that names an offset, which "acknowledge" faults meet too.
    std::optional<Fault> takeFault(const QString& method, bool acknowledges = false);
    void applyFault(QTcpSocket* socket, const Fault& fault);
    // The head at once, the body a few bytes at a time.
    void trickle(QTcpSocket* socket, const Reply& reply, std::chrono::milliseconds delay, int chunk);
    // Answers now, after the pause of a late fault, or trickled.
    void answerAfter(QTcpSocket* socket, const Reply& reply, const std::optional<Fault>& late);

    Reply dispatch(QTcpSocket* socket, const QString& method, const Json& params,
                   const QMap<QString, QByteArray>& files, bool* deferred);
    Reply control(const QString& name, const Json& params);
    Reply steer(const QString& name, const Json& params);
    Reply serveFile(const QString& path);

    Json storeMessage(std::int64_t chatId, Json message);
    // Stores a message of `fields` and `content`; queues it as an update of `updateKind` when given.
    std::int64_t post(std::int64_t chatId, Json fields, const Json& content, const char* updateKind);
    Json botUser() const;
    Json userJson(std::int64_t id, const QString& firstName) const;
    void queueUpdate(const char* kind, Json message);
    QList<Json> takeUpdates(std::int64_t offset, int limit);
    void answerPolls();
    Json sendDocument(std::int64_t chatId, const QString& caption, const QString& name, const QByteArray& bytes);
    // A forward of `source` (a message of `fromChatId`) stored in `chatId`,
    // sent by `from` (the bot when null) outside a channel.
    Json forward(std::int64_t chatId, std::int64_t fromChatId, const Json& source, Json from = Json());
    Record& recordOf(std::int64_t chatId, std::int64_t messageId) { return chats_[chatId].records[messageId]; }
    // The message now carries a document of `bytes`.
    void carries(std::int64_t chatId, std::int64_t messageId, const QByteArray& bytes);
    // Deletes a message as `actor_` does.
    void erase(std::int64_t chatId, std::int64_t messageId);

    static QByteArray headOf(const Reply& reply);
    static Reply ok(Json result);
    static Reply error(int status, const QString& description);

    QString token_;
    QTcpServer server_;
    QList<Call> calls_;
    std::map<std::int64_t, Chat> chats_;
    QHash<QString, StoredFile> files_;
    QHash<QString, QString> fileByPath_;
    std::deque<Json> updates_;
    std::int64_t nextUpdateId_ = 500'000'001;
    std::int64_t nextFile_ = 1;
    std::int64_t nextSupergroup_ = -1002000000001;
    std::int64_t clock_ = 1'718'000'000;
    std::int64_t versions_ = 0; // documents messages carried so far, for Record::Version::n
    // Who the changes being made are done by.
    QString actor_ = QStringLiteral("owner");
    QString madeWith_ = QStringLiteral("post");
    QList<std::pair<QString, Fault>> faults_;
    std::optional<std::chrono::steady_clock::time_point> outage_;
    // A flood wait asked for: armed on a method, then running until its end.
    std::optional<std::pair<QString, int>> floodArmed_;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> flood_;
    QList<FloodCall> floodCalls_;
    // The answer to a request met by flood control, if it is: the 429 with the seconds left.
    std::optional<Reply> flooded(const QString& method);
    QList<std::function<void()>> held_;
    std::chrono::milliseconds longPollCap_{60'000};
    std::list<std::unique_ptr<PendingPoll>> polls_;
    // A webhook set for the bot elsewhere: getUpdates is refused until deleteWebhook.
    bool webhook_ = false;
    std::unordered_map<QTcpSocket*, Connection> open_;
    int connections_ = 0;
    int cutNew_ = 0;
    int cuts_ = 0;
};

} // namespace kelpbox::testing
