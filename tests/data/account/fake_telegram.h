#pragma once

// An in-memory Telegram behind the MtpApi seam: one account, its channels
// and their messages, uploaded files, sign-in by code, password and QR, and
// scripted failures. Every client made by `factory()` talks to the same service.

#include "base/async.h"
#include "base/clock.h"
#include "data/account/mtp_api.h"

#include "korallo/tg/tl_requests.h"

#include <QHash>
#include <QMap>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace kelpbox::testing {

// Returns at once and remembers how long it was asked to wait.
class RecordingSleeper final : public Sleeper {
public:
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override;
    QList<std::chrono::milliseconds> slept;
};

class FakeMtpClient;

// The storage channel most tests use.
inline constexpr std::int64_t kChat = 4242;
inline constexpr std::int64_t kHash = -77;

inline std::shared_ptr<const korallo::tg::DocumentAttribute> fileNameAttribute(const QString& name) {
    return std::make_shared<korallo::tg::DocumentAttributeFilename>(name);
}

class FakeTelegram : public std::enable_shared_from_this<FakeTelegram> {
public:
    static constexpr std::int64_t kSelfId = 1000;

    struct MessageRecord {
        enum Kind { document, photo, service } kind = document;
        int date = 1700000000;
        QString text;
        std::int64_t fileId = 0; // into `documents`
        QList<std::shared_ptr<const korallo::tg::DocumentAttribute>> attributes;
        QString mime;
        QList<std::shared_ptr<const korallo::tg::PhotoSize>> sizes; // photo sizes or document thumbs
        std::optional<std::int64_t> statedSize; // the size its document claims, when not its bytes'
    };
    struct Channel {
        std::int64_t id = 0;
        std::int64_t accessHash = 0;
        QString title;
        bool creator = true;
        std::map<std::int32_t, MessageRecord> messages;
        std::optional<std::int32_t> pinned;
    };
    struct StoredFile {
        QByteArray bytes;
        std::int64_t accessHash = 0;
        QByteArray reference;
    };
    struct Forward {
        std::shared_ptr<const korallo::tg::InputPeer> to;
        QList<std::int32_t> ids;
        QList<std::int64_t> randomIds;
    };
    // A failure thrown instead of answering: a TgError (code, name) or, with code 0, a SocketError.
    struct Failure {
        int code = 400;
        QString name;
    };

    static std::shared_ptr<FakeTelegram> create() { return std::make_shared<FakeTelegram>(); }
    // Connects still held end, so that no client is left waiting on them.
    ~FakeTelegram();

    MtpApiFactory factory();

    // --- the account
    QString phone = "+15550001111";
    QString code = "12345";
    std::optional<QString> password;
    std::optional<QString> firstName = QStringLiteral("Ada");
    std::optional<QString> lastName = QStringLiteral("Lovelace");
    bool signUpRequired = false;
    bool signedInWithoutCode = false;
    korallo::TlObjectPtr sentCodeType; // default: SMS, length 5, timeout 60, a next type
    // exportLoginToken answers, in order; an empty script fails.
    std::deque<korallo::TlObjectPtr> loginTokens;
    // importLoginToken: success, or SESSION_PASSWORD_NEEDED when the account has a password.

    // --- the service's data
    Channel& addChannel(std::int64_t id, std::int64_t accessHash, QString title, bool creator = true);
    Channel& channel(std::int64_t id) { return channels.at(id); }
    std::int32_t addDocumentMessage(std::int64_t channelId, QByteArray bytes, QString caption,
                                    QList<std::shared_ptr<const korallo::tg::DocumentAttribute>> attributes,
                                    QString mime = "application/octet-stream", int date = 1700000000);
    std::int32_t addPhotoMessage(std::int64_t channelId, QList<std::shared_ptr<const korallo::tg::PhotoSize>> sizes,
                                 QString caption = {}, int date = 1700000000);
    std::int32_t addServiceMessage(std::int64_t channelId);
    QByteArray documentBytes(std::int64_t channelId, std::int32_t messageId) const;
    // The next request of this class (e.g. "MessagesSendMediaRequest") fails; queued in order.
    void failNext(const QString& requestClass, Failure failure, int times = 1);
    // The document's file reference changes: locations made before fail until refreshed.
    void expireReference(std::int64_t fileId);
    // The reference expires right after the next lookup of the document's message.
    std::set<std::int64_t> expireAfterLookup;
    // Documents whose every reference is refused as expired.
    std::set<std::int64_t> neverValid;
    std::int64_t fileIdOf(std::int64_t channelId, std::int32_t messageId) const;
    korallo::TlObjectPtr lastLocation;
    // Dialogs answered to messages.getDialogs; default: one per channel.
    std::optional<korallo::TlObjectPtr> dialogsAnswer;
    // How a send is confirmed.
    enum class SendAnswer { idAndMessage, messageOnly, otherChannelFirst, nothing };
    SendAnswer sendAnswer = SendAnswer::idAndMessage;

    // --- what the clients did
    int clientsMade = 0;
    int connects = 0;
    int updateStateAsks = 0;
    QList<MtpClientOptions> clientOptions;
    QStringList requests;                   // class names, in order
    QList<QList<std::int32_t>> deleteBatches;
    QList<Forward> forwards;
    QList<int> editedMessages;
    int logOuts = 0;
    int refreshes = 0;
    std::int64_t nextChannelId = 5000;
    bool connectFails = false;
    // Connects wait until released, to show callers sharing one.
    bool holdConnects = false;
    void releaseConnects();

    // Delivers a raw update to every client's handlers.
    void pushUpdate(const korallo::TlObjectPtr& update);
    korallo::TlObjectPtr messageObject(std::int64_t channelId, std::int32_t id) const;

    std::map<std::int64_t, Channel> channels;
    std::map<std::int64_t, StoredFile> documents; // by document id
    std::map<std::int64_t, QByteArray> uploads;   // by upload id

    // Used by the clients.
    void maybeFail(const QString& requestClass);
    korallo::TlObjectPtr answer(const korallo::TlObject& request, FakeMtpClient& client);
    korallo::TlObjectPtr history(std::int64_t channelId, std::int32_t afterId, std::int32_t limit);
    // The newest `limit` messages below `beforeId` (0: of all) past the `skip` newest, newest first.
    korallo::TlObjectPtr historyDown(std::int64_t channelId, std::int32_t beforeId, std::int32_t skip,
                                     std::int32_t limit);
    QByteArray fileBytes(const korallo::tg::InputFileLocation& location);
    QList<std::shared_ptr<FakeMtpClient>> clients; // every client made, kept for inspection
    std::map<QString, std::deque<Failure>> failures;
    std::vector<std::shared_ptr<Completer<>>> heldConnects;

private:
    std::int64_t nextDocumentId_ = 70000;
    std::int32_t nextMessageId(std::int64_t channelId);
    std::int64_t storeFile(QByteArray bytes);
    std::int32_t append(std::int64_t channelId, MessageRecord record);
    korallo::TlObjectPtr sendMedia(const korallo::tg::MessagesSendMediaRequest& request);
};

class FakeMtpClient final : public MtpApi {
public:
    FakeMtpClient(std::weak_ptr<FakeTelegram> service, MtpClientOptions options)
        : service_(std::move(service)), options_(std::move(options)) {}

    const MtpClientOptions& options() const { return options_; }
    bool closed() const { return closed_; }
    bool autoReconnect = false;
    QList<UpdateHandler> handlers;

    QCoro::Task<> connect() override;
    QCoro::Task<> close() override;
    void setAutoReconnect(bool on) override { autoReconnect = on; }
    void addUpdateHandler(UpdateHandler handler) override { handlers.append(std::move(handler)); }
    QCoro::Task<bool> isAuthorized() override;
    QCoro::Task<korallo::TlObjectPtr> invoke(korallo::TlObjectPtr request) override;
    QCoro::Task<korallo::TlObjectPtr> sendCode(QString phone) override;
    QCoro::Task<korallo::TlObjectPtr> signIn(QString phone, QString phoneCodeHash, QString code) override;
    QCoro::Task<korallo::TlObjectPtr> checkPassword(QString password) override;
    QCoro::Task<> logOut() override;
    QCoro::Task<InputFilePtr> uploadFile(QString path, QString name, TransferProgress progress) override;
    QCoro::Task<QString> downloadToFile(FileLocationPtr location, QString path, int dcId, TransferProgress progress,
                                        LocationRefresher refresher, std::int64_t size) override;
    QCoro::Task<QByteArray> downloadFile(FileLocationPtr location, int dcId, LocationRefresher refresher,
                                         std::int64_t size) override;
    QCoro::Task<QByteArray> downloadRange(DocumentLocationPtr location, int dcId, std::int64_t start,
                                          std::int64_t end, LocationRefresher refresher) override;
    QCoro::Task<korallo::TlObjectPtr> historyAbove(ChannelPeerPtr channel, std::int32_t afterId,
                                                   std::int32_t limit) override;
    QCoro::Task<korallo::TlObjectPtr> historyBelow(ChannelPeerPtr channel, std::int32_t beforeId, std::int32_t skip,
                                                   std::int32_t limit) override;

    QString sentCodeHash;
    bool authorized = false;

private:
    QCoro::Task<QByteArray> fetch(FileLocationPtr location, LocationRefresher refresher);

    // The service keeps its clients for inspection; they hold it weakly, so
    // that the two do not keep each other alive.
    std::shared_ptr<FakeTelegram> service() const;

    std::weak_ptr<FakeTelegram> service_;
    MtpClientOptions options_;
    bool closed_ = false;
    bool loggedOut_ = false;
};

} // namespace kelpbox::testing
