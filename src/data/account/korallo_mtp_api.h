#pragma once

// The account flows' MTProto seam over korallo's client. The client is made
// at the first connect, once the key that seals its session file is known:
// the file is read when the client is made, and the auth keys in it are
// never kept in the clear.

#include "base/async.h"
#include "base/clock.h"
#include "data/account/mtp_api.h"
#include "data/platform/secure_store.h"
#include "korallo/client/mtp_client.h"
#include "korallo/mtproto/service_config.h"

#include <QByteArray>
#include <QCoroTask>

#include <functional>
#include <memory>

namespace kelpbox {

// The 32-byte key that seals the session file.
using SessionKeySource = std::function<QCoro::Task<QByteArray>()>;

// The session file key kept in the secure store under kSessionKeyName: read
// once, made (random) and written the first time it is asked for. A store
// that cannot be reached fails the request; no key is ever made up in its place.
class SecureSessionKey : public std::enable_shared_from_this<SecureSessionKey> {
public:
    static constexpr auto kSessionKeyName = "telegram_session_key";
    static constexpr int kKeyBytes = 32;

    SecureSessionKey(std::shared_ptr<SecureStore> store, Random& random = SecureRandom::instance());

    [[nodiscard]] QCoro::Task<QByteArray> key();
    SessionKeySource source();

private:
    std::shared_ptr<SecureStore> store_;
    Random& random_;
    SingleFlight<QByteArray> flight_;
    QByteArray key_;
};

class KoralloMtpApi final : public MtpApi {
public:
    KoralloMtpApi(korallo::ServiceConfig config, MtpClientOptions options, SessionKeySource sessionKey,
                  korallo::MtpClientTimings timings = {});
    ~KoralloMtpApi() override;

    QCoro::Task<> connect() override;
    QCoro::Task<> close() override;
    void setAutoReconnect(bool on) override;
    // Each update once: containers are passed on as the updates they hold.
    void addUpdateHandler(UpdateHandler handler) override;
    QCoro::Task<bool> isAuthorized() override;
    QCoro::Task<TlObjectPtr> invoke(TlObjectPtr request) override;
    QCoro::Task<TlObjectPtr> sendCode(QString phone) override;
    QCoro::Task<TlObjectPtr> signIn(QString phone, QString phoneCodeHash, QString code) override;
    QCoro::Task<TlObjectPtr> checkPassword(QString password) override;
    QCoro::Task<> logOut() override;
    QCoro::Task<InputFilePtr> uploadFile(QString path, QString name, TransferProgress progress) override;
    QCoro::Task<QString> downloadToFile(FileLocationPtr location, QString path, int dcId, TransferProgress progress,
                                        LocationRefresher refresher, std::int64_t size) override;
    QCoro::Task<QByteArray> downloadFile(FileLocationPtr location, int dcId, LocationRefresher refresher,
                                         std::int64_t size) override;
    QCoro::Task<QByteArray> downloadRange(DocumentLocationPtr location, int dcId, std::int64_t start,
                                          std::int64_t end, LocationRefresher refresher) override;
    QCoro::Task<TlObjectPtr> historyAbove(ChannelPeerPtr channel, std::int32_t afterId,
                                          std::int32_t limit) override;
    QCoro::Task<TlObjectPtr> historyBelow(ChannelPeerPtr channel, std::int32_t beforeId, std::int32_t skip,
                                          std::int32_t limit) override;

    // The client, once connect has made it; for tests.
    korallo::MtpClient* client() const { return client_.get(); }

private:
    korallo::MtpClient& made() const;
    QCoro::Task<> makeClient();

    korallo::ServiceConfig config_;
    MtpClientOptions options_;
    SessionKeySource sessionKey_;
    korallo::MtpClientTimings timings_;
    std::unique_ptr<korallo::MtpClient> client_;
    SingleFlight<> making_;
    // Kept until the client is made.
    std::optional<bool> autoReconnect_;
    QList<UpdateHandler> handlers_;
};

// Clients over korallo on `config`, their session files sealed with `sessionKey`.
MtpApiFactory koralloClients(korallo::ServiceConfig config, SessionKeySource sessionKey,
                             korallo::MtpClientTimings timings = {});

} // namespace kelpbox
