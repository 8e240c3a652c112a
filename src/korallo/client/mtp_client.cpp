/*
 * Gives callers a thin handle over the shared Impl: small methods read or change its fields
 * directly, while connecting, invoking, migrating and closing go to coroutines that receive the
 * shared pointer rather than this. A call in flight can therefore outlive the handle, and the
 * destructor ends it by moving the state to Closed. The key, sessionEnd and the reconnect flag are
 * shared with those coroutines, so a change made here alters what a running call does at its next
 * step.
 */
#include "korallo/client/mtp_client.h"

#include "korallo/client/client_impl.h"

#include <QFile>

namespace korallo {

using namespace client;

MtpClient::MtpClient(ServiceConfig config, QString apiHash, std::int64_t apiId, QString sessionPath,
                     MtpClientOptions options, MtpClientTimings timings)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(apiHash), apiId, std::move(sessionPath),
                                   std::move(options), timings)) {
    loadSession(impl_);
    installUpdateHooks(impl_);
}

MtpClient::~MtpClient() {
    Impl& c = *impl_;
    // Closed comes first, so that a call woken by failPending finds the client closed and ends
    // with its error instead of backing off and sending again.
    moveTo(c, ConnectionState::Closed, QStringLiteral("client destroyed"));
    stopTimers(c);
    c.failPending(std::make_exception_ptr(kelpbox::StateError(QStringLiteral("Client closed"))));
    if (c.transport)
        c.transport->close();
}

QCoro::Task<> MtpClient::connect() { return connectClient(impl_); }
QCoro::Task<TlObjectPtr> MtpClient::invoke(TlObjectPtr request) { return invokeClient(impl_, std::move(request)); }
QCoro::Task<QByteArray> MtpClient::invokeForBytes(TlObjectPtr request) {
    return invokeClientForBytes(impl_, std::move(request));
}
QCoro::Task<> MtpClient::close() { return closeClient(impl_); }

bool MtpClient::Watch::closed() const { return impl_->closed(); }
// The watch holds its own reference to the Impl, so the state stays readable after the client
// object is gone.
MtpClient::Watch MtpClient::watch() const { return Watch(impl_); }

bool MtpClient::isConnected() const { return impl_->healthy(); }
bool MtpClient::isClosed() const { return impl_->closed(); }
int MtpClient::dcId() const { return impl_->dcId; }
bool MtpClient::autoReconnect() const { return impl_->autoReconnect; }
void MtpClient::setAutoReconnect(bool on) {
    impl_->autoReconnect = on;
    // A terminal auth error turns reconnection off and stores sessionEnd; left in place, it would
    // be rethrown to the next call that finds no auth key.
    if (on)
        impl_->sessionEnd = nullptr;
}
void MtpClient::setAuthorized(bool on) {
    // While this is false, a terminal auth error fails its own call but is not recorded as the end
    // of the session.
    impl_->authorized = on;
    if (on)
        impl_->sessionEnd = nullptr;
}
void MtpClient::addUpdateHandler(UpdateHandler handler) { impl_->updates.updateHandlers.push_back(std::move(handler)); }
UpdateState& MtpClient::updates() { return impl_->updates; }
QByteArray MtpClient::authKey() const { return impl_->session.authKey(); }
std::int64_t MtpClient::serverSalt() const { return impl_->session.salt(); }
std::int64_t MtpClient::sessionId() const { return impl_->session.sessionId(); }
std::int64_t MtpClient::timeOffset() const { return impl_->session.timeOffset(); }
PeerCache& MtpClient::peers() { return impl_->peers; }

QCoro::Task<> MtpClient::migrateTo(int dcId) { return migrateClient(impl_, dcId); }

void MtpClient::recordDcKey(int dcId, const QByteArray& key) {
    // An empty key never replaces a stored one; removal goes through forgetDcKey.
    if (key.isEmpty())
        return;
    impl_->dcKeys[dcId] = key;
    markSessionDirty(impl_);
}

void MtpClient::forgetDcKey(int dcId) {
    if (impl_->dcKeys.erase(dcId) != 0)
        markSessionDirty(impl_);
}

std::optional<QByteArray> MtpClient::persistedKeyFor(int dcId) const {
    const auto it = impl_->dcKeys.find(dcId);
    if (it == impl_->dcKeys.end() || it->second.isEmpty())
        return std::nullopt;
    return it->second;
}

void MtpClient::seedAuthKey(const QByteArray& key, std::int64_t timeOffset) {
    impl_->session.setAuthKey(key);
    impl_->session.setTimeOffset(timeOffset);
    // A Ready connection was initialised under the former key. Stepping back to Connected makes
    // readyCheck send initConnection again before the next request.
    if (impl_->ready())
        moveTo(*impl_, ConnectionState::Connected, QStringLiteral("key seeded"));
}

// Unlike seedAuthKey, this takes the salt too and leaves the connection state alone. The session
// id is not copied.
void MtpClient::copyAuthFrom(const MtpClient& other) {
    impl_->session.setAuthKey(other.impl_->session.authKey());
    impl_->session.setSalt(other.impl_->session.salt());
    impl_->session.setTimeOffset(other.impl_->session.timeOffset());
}

// The answer is a copy that shares ownership, so a caller can go through it across waits while the
// cache changes.
std::vector<std::shared_ptr<MtpClient>> MtpClient::getSendersFor(int dcId) const {
    const auto it = impl_->senders.find(dcId);
    return it == impl_->senders.end() ? std::vector<std::shared_ptr<MtpClient>>{} : it->second;
}

void MtpClient::addSender(int dcId, std::shared_ptr<MtpClient> sender) {
    impl_->senders[dcId].push_back(std::move(sender));
}

std::vector<std::shared_ptr<MtpClient>> MtpClient::takeSenders(int dcId) {
    // Extracting removes the whole entry at once: a second take answers an empty list, and a later
    // addSender starts a new one.
    auto node = impl_->senders.extract(dcId);
    return node.empty() ? std::vector<std::shared_ptr<MtpClient>>{} : std::move(node.mapped());
}

kelpbox::SingleFlight<SenderShortfall>& MtpClient::senderFlight(int dcId) { return impl_->senderFlights[dcId]; }

// The client:: prefix is required here and below, since the bare name would find the member
// itself.
bool MtpClient::takeKeyRenewal(int dcId) { return client::takeKeyRenewal(*impl_, dcId); }
std::chrono::seconds MtpClient::keyRenewalWait(int dcId) const { return client::keyRenewalWait(*impl_, dcId); }
bool MtpClient::keyLost() const { return impl_->keyLost; }
QByteArray MtpClient::lostKey() const { return impl_->keyLost ? impl_->lostKey : impl_->session.authKey(); }
QCoro::Task<> MtpClient::renewLostKey(QByteArray lost) { return client::renewLostKey(impl_, std::move(lost)); }

const ServiceConfig& MtpClient::config() const { return impl_->config; }
QString MtpClient::apiHash() const { return impl_->apiHash; }
std::int64_t MtpClient::apiId() const { return impl_->apiId; }
const MtpClientOptions& MtpClient::options() const { return impl_->options; }
const MtpClientTimings& MtpClient::timings() const { return impl_->timings; }
QString MtpClient::loggerName() const { return impl_->logger.tag(); }
bool MtpClient::authorized() const { return impl_->authorized; }

void MtpClient::startUpdates() {
    if (!impl_->options.sender && !impl_->closed())
        kelpbox::detach(startUpdatesLoop(impl_), "updates loop");
}

void MtpClient::forgetAccount() {
    Impl& c = *impl_;
    c.session.setAuthKey(QByteArray());
    c.session.setSalt(0);
    c.authorized = false;
    c.autoReconnect = false;
    c.sessionEnd = nullptr;
    // A write already scheduled finds nothing dirty and writes nothing.
    c.sessionDirty = false;
    // Cleared directly, because forgetDcKey would mark the session dirty again and could bring the
    // deleted file back.
    c.dcKeys.clear();
    c.peers.clear();
    if (!c.sessionPath.isEmpty() && QFile::exists(c.sessionPath) && !QFile::remove(c.sessionPath))
        c.logger.warn(QStringLiteral("session file not deleted: ") + c.sessionPath);
}

} // namespace korallo
