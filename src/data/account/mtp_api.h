#pragma once

// What the account back end and the account sign-in need of an MTProto
// client, and nothing more. The production implementation wraps korallo's
// client; tests put an in-memory service behind it.

#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_object.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

using korallo::TlObjectPtr;
using InputFilePtr = std::shared_ptr<const korallo::tg::InputFile>;
using FileLocationPtr = std::shared_ptr<const korallo::tg::InputFileLocation>;
using DocumentLocationPtr = std::shared_ptr<const korallo::tg::InputDocumentFileLocation>;
using ChannelPeerPtr = std::shared_ptr<const korallo::tg::InputPeerChannel>;

// (bytes done, total bytes)
using TransferProgress = std::function<void(std::int64_t, std::int64_t)>;
// Called when the service says a file reference expired: the old location
// gives a fresh one.
using LocationRefresher = std::function<QCoro::Task<FileLocationPtr>(FileLocationPtr)>;
// One raw update as the client received it (an Update, or an Updates container).
using UpdateHandler = std::function<void(const TlObjectPtr&)>;

struct MtpClientOptions {
    std::int64_t apiId = 0;
    QString apiHash;
    QString sessionPath;
    // None: the session file's data centre, else the client's default.
    std::optional<int> dcId;
    // Empty texts and no time-out: the client's own defaults.
    QString deviceModel;
    QString appVersion;
    std::optional<std::chrono::seconds> timeout;
    // The session is known to be signed in: when the account's data centre
    // moves, the client takes the sign-in along.
    bool signedIn = false;
};

class MtpApi {
public:
    virtual ~MtpApi() = default;

    [[nodiscard]] virtual QCoro::Task<> connect() = 0;
    // Writes the session file; the client is not used afterwards.
    [[nodiscard]] virtual QCoro::Task<> close() = 0;
    virtual void setAutoReconnect(bool on) = 0;
    virtual void addUpdateHandler(UpdateHandler handler) = 0;
    // Never throws: false on any failure. Starts the update polling when true.
    [[nodiscard]] virtual QCoro::Task<bool> isAuthorized() = 0;

    // One typed request (a class of korallo/tg/tl_requests.h); RPC errors are korallo::TgError.
    [[nodiscard]] virtual QCoro::Task<TlObjectPtr> invoke(TlObjectPtr request) = 0;

    // auth.sendCode with default code settings; an AuthSentCode.
    [[nodiscard]] virtual QCoro::Task<TlObjectPtr> sendCode(QString phone) = 0;
    // auth.signIn; an AuthAuthorization.
    [[nodiscard]] virtual QCoro::Task<TlObjectPtr> signIn(QString phone, QString phoneCodeHash, QString code) = 0;
    // account.getPassword, the SRP proof, auth.checkPassword; an AuthAuthorization.
    [[nodiscard]] virtual QCoro::Task<TlObjectPtr> checkPassword(QString password) = 0;
    // auth.logOut; drops the keys and deletes the session file. Never throws.
    [[nodiscard]] virtual QCoro::Task<> logOut() = 0;

    [[nodiscard]] virtual QCoro::Task<InputFilePtr> uploadFile(QString path, QString name,
                                                               TransferProgress progress) = 0;
    // `dcId` 0 is the client's own; `size` 0 or less when unknown. Yields the path.
    [[nodiscard]] virtual QCoro::Task<QString> downloadToFile(FileLocationPtr location, QString path, int dcId,
                                                              TransferProgress progress,
                                                              LocationRefresher refresher, std::int64_t size) = 0;
    [[nodiscard]] virtual QCoro::Task<QByteArray> downloadFile(FileLocationPtr location, int dcId,
                                                               LocationRefresher refresher, std::int64_t size) = 0;
    // Bytes [start, end), fewer when the file ends first; ArgumentError "bad range [s,e)" when start >= end.
    [[nodiscard]] virtual QCoro::Task<QByteArray> downloadRange(DocumentLocationPtr location, int dcId,
                                                                std::int64_t start, std::int64_t end,
                                                                LocationRefresher refresher) = 0;

    // The `limit` oldest messages of the channel with an id above `afterId`:
    // messages.getHistory with offset_id afterId + 1, add_offset -limit,
    // limit, max_id 0, min_id afterId, hash 0. A MessagesMessages.
    [[nodiscard]] virtual QCoro::Task<TlObjectPtr> historyAbove(ChannelPeerPtr channel, std::int32_t afterId,
                                                                std::int32_t limit) = 0;
    // The `limit` newest messages of the channel with an id below `beforeId`
    // (0: the newest of all) after the `skip` newest of those, newest first:
    // messages.getHistory with offset_id beforeId, add_offset skip, limit,
    // max_id 0, min_id 0, hash 0.
    [[nodiscard]] virtual QCoro::Task<TlObjectPtr> historyBelow(ChannelPeerPtr channel, std::int32_t beforeId,
                                                                std::int32_t skip, std::int32_t limit) = 0;
};

// Makes one client; nothing is connected until `connect`.
using MtpApiFactory = std::function<std::shared_ptr<MtpApi>(const MtpClientOptions&)>;

} // namespace kelpbox
