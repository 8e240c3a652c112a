#include "korallo/client/dc_migration.h"
#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/request_policy.h"

#include "base/clock.h"

#include <algorithm>

namespace korallo {

WorkerPool::WorkerPool(std::vector<MtpClient*> clients, std::vector<std::shared_ptr<MtpClient>> owned,
                       kelpbox::Sleeper& sleeper)
    : clients_(std::move(clients)), owned_(std::move(owned)), inFlight_(clients_.size(), 0), sleeper_(sleeper) {}

QCoro::Task<MtpClient*> WorkerPool::acquire() {
    for (;;) {
        std::optional<std::size_t> best;
        for (std::size_t step = 0; step < clients_.size(); ++step) {
            const std::size_t i = (cursor_ + step) % clients_.size();
            if (inFlight_[i] < kMaxInFlight && (!best || inFlight_[i] < inFlight_[*best]))
                best = i;
        }
        if (best) {
            ++inFlight_[*best];
            cursor_ = (*best + 1) % clients_.size();
            co_return clients_[*best];
        }
        co_await sleeper_.sleepFor(std::chrono::milliseconds(5));
    }
}

void WorkerPool::release(MtpClient* client) {
    const auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end())
        return;
    int& count = inFlight_[std::size_t(it - clients_.begin())];
    if (count > 0)
        --count;
}

AnswerDeadline::AnswerDeadline(const MtpClient& client)
    : clock_(*client.config().clock), span_(client.timings().invokeDeadline) {}

void AnswerDeadline::start() {
    if (!at_)
        restart();
}

void AnswerDeadline::restart() { at_ = clock_.monotonic() + span_; }

void AnswerDeadline::extend(std::chrono::milliseconds wait) {
    if (at_)
        *at_ += wait;
}

bool AnswerDeadline::passed() const { return at_ && clock_.monotonic() >= *at_; }

namespace FileOperations {

namespace {

// Makes senders for the DC until the cache holds `wanted`; stops at the
// first that cannot be made, and answers why (none when all were made).
QCoro::Task<SenderShortfall> fillSenders(MtpClient& client, int dcId, std::size_t wanted) {
    const MtpClient::Watch watch = client.watch();
    while (!watch.closed() && client.getSendersFor(dcId).size() < wanted) {
        std::shared_ptr<MtpClient> sender;
        try {
            sender = co_await DcMigration::exportToDc(client, dcId);
        } catch (const std::exception&) {
            // The transfer goes on with the senders it has.
            co_return SenderShortfall{std::current_exception()};
        }
        if (watch.closed()) {
            co_await sender->close();
            co_return SenderShortfall{};
        }
        client.addSender(dcId, std::move(sender));
    }
    co_return SenderShortfall{};
}

void checkOpen(const MtpClient::Watch& client) {
    if (client.closed())
        throw kelpbox::StateError(QStringLiteral("Client is closed"));
}

} // namespace

void dropSenderKey(MtpClient& client, int dcId, const QByteArray& key) {
    if (key.isEmpty())
        return;
    if (client.persistedKeyFor(dcId) == key)
        client.forgetDcKey(dcId);
    // Not closed here: a transfer still holding one meets the loss on it and
    // goes on with a new pool; the last to let go of it ends it.
    for (auto& sender : client.takeSenders(dcId)) {
        if (!sender->keyLost() && sender->authKey() != key)
            client.addSender(dcId, std::move(sender));
    }
}

QCoro::Task<> renewLostSenderKey(MtpClient& client, int dcId, QByteArray lost) {
    if (dcId == client.dcId()) {
        const MtpClient::Watch watch = client.watch();
        co_await client.renewLostKey(lost);
        checkOpen(watch);
    } else if (!lost.isEmpty() && client.persistedKeyFor(dcId) == lost) {
        // The first to meet this loss; the next pool makes the key.
        if (!client.takeKeyRenewal(dcId))
            throw KeyRenewalWaitError(client.keyRenewalWait(dcId));
    }
    dropSenderKey(client, dcId, lost);
}

QCoro::Task<std::shared_ptr<WorkerPool>> buildPool(MtpClient& client, int dcId, int wanted) {
    const MtpClient::Watch watch = client.watch();
    // Senders whose key their DC lost serve no more: new ones take their place.
    std::vector<std::shared_ptr<MtpClient>> lost;
    for (auto& sender : client.takeSenders(dcId)) {
        if (sender->keyLost())
            lost.push_back(std::move(sender));
        else
            client.addSender(dcId, std::move(sender));
    }
    for (auto& sender : lost)
        co_await sender->close();
    if (!lost.empty())
        checkOpen(watch);
    std::vector<MtpClient*> list;
    std::vector<std::shared_ptr<MtpClient>> owned;
    if (dcId == client.dcId())
        list.push_back(&client);
    const std::size_t want = std::size_t(std::max(wanted, 0));
    const std::size_t sendersWanted = want - std::min(want, list.size());
    // One gathering per DC at a time; a caller that joined a smaller one goes again once.
    std::exception_ptr noSender;
    for (int round = 0; round < 2 && client.getSendersFor(dcId).size() < sendersWanted; ++round) {
        std::function<QCoro::Task<SenderShortfall>()> job = [&client, dcId, sendersWanted] {
            return fillSenders(client, dcId, sendersWanted);
        };
        noSender = (co_await client.senderFlight(dcId).run(std::move(job))).why;
        checkOpen(watch);
        // A gathering that could not make a sender is not tried again here:
        // each try makes a key there and asks for an export.
        if (noSender)
            break;
    }
    for (const auto& sender : client.getSendersFor(dcId)) {
        if (list.size() >= want)
            break;
        list.push_back(sender.get());
        owned.push_back(sender);
    }
    if (list.empty()) {
        // A file's chunks are asked only where the file lives: with no sender
        // there, the transfer ends with the reason none could be made.
        if (noSender)
            std::rethrow_exception(noSender);
        throw kelpbox::StateError(QStringLiteral("No connection to DC%1 could be made").arg(dcId),
                                  kelpbox::FailureKind::offline);
    }
    co_return std::make_shared<WorkerPool>(std::move(list), std::move(owned), *client.config().sleeper);
}

} // namespace FileOperations
} // namespace korallo
