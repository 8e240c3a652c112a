#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/request_policy.h"

#include "base/async.h"
#include "base/errors.h"
#include "korallo/crypto/aes.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/decrypt_pool.h"
#include "korallo/session/session.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"

#include <QSaveFile>

#include <map>
#include <vector>

namespace korallo::FileOperations {

using kelpbox::SharedFuture;
using kelpbox::StateError;

namespace {

// One download call: where the file is read from now. A FILE_MIGRATE answer
// moves the DC and the pool for the rest of the call.
struct Download {
    MtpClient& client;
    kelpbox::Sleeper& sleeper;
    TlObjectPtr location;
    int dcId = 0;
    int senders = 1;
    std::shared_ptr<WorkerPool> pool;
    LocationRefresher refresher;
    TransferTimings timings;
    // Bumped whenever the pool is replaced: a failure on an older pool's
    // client is tried again on the new one.
    std::uint64_t generation = 0;
    // The service refused a key it had signed in: signed in again once per call.
    bool reauthorised = false;
    // The pool being replaced (a move or a renewal); fetches wait for it.
    SharedFuture<> poolChange;
    // The reference being refreshed: every chunk refused for it waits for this one.
    SharedFuture<> refreshing;
    // The stream's reader went away: fetches still under way stop at their
    // next step and no longer touch the client, which may be gone.
    bool abandoned = false;

    Download(MtpClient& c, TlObjectPtr l, int dc, LocationRefresher r, TransferTimings t)
        : client(c), sleeper(*c.config().sleeper), location(std::move(l)), dcId(dc == 0 ? c.dcId() : dc),
          refresher(std::move(r)), timings(t) {}

    void checkWanted() const {
        if (abandoned)
            throw StateError(QStringLiteral("Download abandoned"));
    }
};

enum class ChunkRules { Stream, Range };

QCoro::Task<QByteArray> fetchCdnChunk(std::shared_ptr<Download> d, const tg::UploadFileCdnRedirect& redirect,
                                      std::int64_t offset);

void replacePool(Download& d, std::shared_ptr<WorkerPool> pool) {
    d.pool = std::move(pool);
    ++d.generation;
}

// The rest of the call goes to `dcId`. Eager: the DC and generation change
// before the first suspension.
QCoro::Task<> moveCall(std::shared_ptr<Download> d, int dcId) {
    d->dcId = dcId;
    ++d->generation;
    replacePool(*d, co_await buildPool(d->client, dcId, d->senders));
}

// The DC lost the senders' key (`lost`) or refused it: the senders of that
// key are dropped and the pool made again with the key made for the loss,
// or, for a refused one, a key signed in there anew. Past the rate of new
// keys the call ends asking to wait.
QCoro::Task<> renewDcKey(std::shared_ptr<Download> d, QByteArray key, bool lost) {
    ++d->generation; // what fails on the old pool from now on is tried again
    if (!lost) {
        dropSenderKey(d->client, d->dcId, key);
    } else {
        const MtpClient::Watch watch = d->client.watch();
        try {
            co_await renewLostSenderKey(d->client, d->dcId, key);
        } catch (const KeyRenewalWaitError&) {
            throw;
        } catch (const AuthKeyLostError&) {
            throw;
        } catch (const TgError&) {
            throw; // the service ended the session
        } catch (const std::exception&) {
            // No key could be made now: the new pool's calls meet what comes next.
        }
        // The call may have ended, and its client gone, meanwhile.
        if (watch.closed())
            throw StateError(QStringLiteral("Client is closed"));
        d->checkWanted();
    }
    replacePool(*d, co_await buildPool(d->client, d->dcId, d->senders));
}

// The chunk of an upload.file reply, cut out of the reply's own array (no
// copy when nobody else holds it); none for any other answer.
std::optional<QByteArray> fileChunkOf(QByteArray& reply) {
    TlDecoder d{QByteArrayView(reply)};
    if (reply.size() < 4 || d.readUint32() != tg::UploadFileObj::kId)
        return std::nullopt;
    d.skipRaw(4); // storage.FileType: no constructor of it has fields
    d.skipRaw(4); // mtime
    const QByteArrayView bytes = d.readBytesView();
    const qsizetype at = bytes.data() - reply.constData();
    const qsizetype length = bytes.size();
    reply.remove(0, at);
    reply.truncate(length);
    return std::move(reply);
}

// A connection that went away under the call: tried again.
bool retriedStateError(const StateError& e) { return e.kind() == kelpbox::FailureKind::offline; }

QCoro::Task<> refreshLocation(std::shared_ptr<Download> d) { d->location = co_await d->refresher(d->location); }

// One refresh per expiry, whichever chunks meet it: a chunk refused for the
// reference being refreshed waits for that refresh, and one refused for a
// reference already replaced just goes again with the new one.
QCoro::Task<> refreshOnce(std::shared_ptr<Download> d, TlObjectPtr stale) {
    if (d->location != stale)
        co_return;
    if (!d->refreshing.isValid() || d->refreshing.isDone())
        d->refreshing = SharedFuture<>::fromTask(refreshLocation(d));
    const SharedFuture<> refreshing = d->refreshing;
    co_await refreshing;
}

QCoro::Task<QByteArray> fetchChunk(std::shared_ptr<Download> d, std::int64_t offset, ChunkRules rules) {
    int attempt = 0;
    int redirects = 0;
    AnswerDeadline deadline(d->client);
    for (;;) {
        d->checkWanted();
        if (d->poolChange.isValid() && !d->poolChange.isDone())
            co_await d->poolChange;
        std::shared_ptr<WorkerPool> pool = d->pool;
        const std::uint64_t generation = d->generation;
        MtpClient* client = co_await pool->acquire();
        deadline.start();
        if (d->abandoned) {
            pool->release(client);
            d->checkWanted();
        }
        const TlObjectPtr location = d->location;
        QByteArray reply;
        std::exception_ptr failure;
        try {
            // Read here, not decoded: the chunk is the reply's own bytes.
            reply = co_await client->invokeForBytes(std::make_shared<tg::UploadGetFileRequest>(
                std::static_pointer_cast<const tg::InputFileLocation>(location), offset));
        } catch (...) {
            failure = std::current_exception();
        }
        pool->release(client);
        d->checkWanted();
        TlObjectPtr answer;
        if (!failure) {
            try {
                if (std::optional<QByteArray> chunk = fileChunkOf(reply))
                    co_return std::move(*chunk);
                answer = decodeResponse(reply);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure) {
            if (const auto* redirect = dynamic_cast<const tg::UploadFileCdnRedirect*>(answer.get()))
                co_return co_await fetchCdnChunk(d, *redirect, offset);
            const QString type = QLatin1String(answer ? answer->className() : "none");
            if (rules == ChunkRules::Range)
                throw StateError(QStringLiteral("unexpected: ") + type);
            failure = std::make_exception_ptr(StateError(QStringLiteral("Unexpected download response: ") + type));
        }
        enum class Next { Refresh, Migrate, Renew, NewPool, Retry } next = Next::Retry;
        // The pool was replaced while this attempt ran (its client may be closed).
        const bool stalePool = generation != d->generation;
        std::optional<std::chrono::milliseconds> floodWait;
        int migrateTo = 0;
        // For a renewal: the key the DC lost, or the one it refused.
        QByteArray renewedKey;
        bool keyWasLost = false;
        try {
            std::rethrow_exception(failure);
        } catch (const AuthKeyLostError&) {
            // A sender's key is gone with its DC's memory: a new one is made
            // for the loss, within the client's rate, however many senders
            // and chunks meet it. The client itself ends its calls so only
            // past that rate.
            if (client == &d->client)
                throw;
            renewedKey = client->lostKey();
            keyWasLost = true;
            next = stalePool ? Next::NewPool : Next::Renew;
        } catch (const KeyRenewalWaitError&) {
            throw;
        } catch (const TgError& e) {
            if (e.kind() == kelpbox::FailureKind::referenceExpired) {
                if (!d->refresher || ++redirects > kRedirectLimit)
                    throw;
                next = Next::Refresh;
            } else if (e.kind() == kelpbox::FailureKind::fileMigrated && e.migrateDc() &&
                       (*e.migrateDc() != d->dcId || stalePool)) {
                if (++redirects > kRedirectLimit)
                    throw;
                // A chunk sent before another one moved the call goes to the DC already chosen.
                next = *e.migrateDc() != d->dcId ? Next::Migrate : Next::NewPool;
                migrateTo = *e.migrateDc();
            } else if (e.kind() == kelpbox::FailureKind::sessionEnded && client != &d->client &&
                       d->dcId != d->client.dcId() && (stalePool || !d->reauthorised)) {
                // The service's own refusal of a key it signed in: once per call.
                if (stalePool && ++redirects > kRedirectLimit)
                    throw;
                d->reauthorised = d->reauthorised || !stalePool;
                renewedKey = client->authKey();
                next = stalePool ? Next::NewPool : Next::Renew;
            } else if (e.isFlood() && e.value()) {
                if (*e.value() > d->timings.longestFloodSleep)
                    throw;
                floodWait = d->timings.floodUnit * *e.value();
            } else if (!retriedInTransfer(e)) {
                throw;
            }
        } catch (const StateError& e) {
            if (stalePool) {
                if (++redirects > kRedirectLimit)
                    throw;
                next = Next::NewPool;
            } else if (rules == ChunkRules::Range && !retriedStateError(e)) {
                throw;
            }
        } catch (const std::exception&) {
            // Connection losses and time-outs are tried again below.
        }
        // The service answered: the chunk's wait starts again.
        if (next != Next::Retry)
            deadline.restart();
        if (next == Next::Refresh) {
            co_await refreshOnce(d, location);
            continue;
        }
        if (next == Next::Migrate) {
            d->poolChange = SharedFuture<>::fromTask(moveCall(d, migrateTo));
            co_await d->poolChange;
            continue;
        }
        if (next == Next::Renew) {
            // Chunks refused together see the pool's generation move on and wait for this one renewal.
            d->poolChange = SharedFuture<>::fromTask(renewDcKey(d, renewedKey, keyWasLost));
            co_await d->poolChange;
            continue;
        }
        if (next == Next::NewPool)
            continue;
        ++attempt;
        if (floodWait) {
            deadline.extend(*floodWait);
            co_await d->sleeper.sleepFor(*floodWait);
            if (attempt >= kAttempts)
                std::rethrow_exception(failure);
            continue;
        }
        // A chunk held unanswered is asked for again only while its deadline lasts.
        if (attempt >= kAttempts || deadline.passed())
            std::rethrow_exception(failure);
        if (rules == ChunkRules::Range)
            co_await d->sleeper.sleepFor(std::clamp(d->timings.rangeBase * (1 << std::min(attempt, 8)),
                                                       d->timings.rangeBase, d->timings.rangeCap));
        else
            co_await d->sleeper.sleepFor(d->timings.retryBase * (1 << std::min(attempt, 6)));
    }
}

QCoro::Task<> verifyCdnChunk(MtpClient& client, const QByteArray& token, std::int64_t offset, const QByteArray& chunk) {
    const TlObjectPtr answer =
        co_await client.invoke(std::make_shared<tg::UploadGetCdnFileHashesRequest>(token, offset));
    if (const auto* hashes = dynamic_cast<const VectorResult*>(answer.get()))
        checkCdnHashes(chunk, offset, hashes->items);
}

QCoro::Task<QByteArray> fetchCdnChunk(std::shared_ptr<Download> d, const tg::UploadFileCdnRedirect& redirect,
                                      std::int64_t offset) {
    const auto pool = co_await buildPool(d->client, redirect.dcId, 1);
    const QByteArray iv = cdnChunkIv(redirect.encryptionIv, offset);
    int attempt = 0;
    AnswerDeadline deadline(d->client);
    for (;;) {
        d->checkWanted();
        MtpClient* client = co_await pool->acquire();
        deadline.start();
        std::exception_ptr failure;
        try {
            const TlObjectPtr answer =
                co_await client->invoke(std::make_shared<tg::UploadGetCdnFileRequest>(redirect.fileToken, offset));
            if (const auto* again = dynamic_cast<const tg::UploadCdnFileReuploadNeeded*>(answer.get())) {
                co_await d->client.invoke(
                    std::make_shared<tg::UploadReuploadCdnFileRequest>(redirect.fileToken, again->requestToken));
                pool->release(client);
                continue;
            }
            const auto* file = dynamic_cast<const tg::UploadCdnFileObj*>(answer.get());
            if (!file)
                throw StateError(QStringLiteral("unexpected cdn response: ") +
                                 QLatin1String(answer ? answer->className() : "none"));
            d->checkWanted();
            QByteArray chunk = aesCtrDecrypt(file->bytes, redirect.encryptionKey, iv);
            co_await verifyCdnChunk(d->client, redirect.fileToken, offset, chunk);
            pool->release(client);
            co_return chunk;
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= kAttempts - 1 || deadline.passed()) {
            pool->release(client);
            std::rethrow_exception(failure);
        }
        ++attempt;
        co_await d->sleeper.sleepFor(d->timings.retryBase * (1 << std::min(attempt, 6)));
        pool->release(client);
    }
}

int sendersFor(std::int64_t chunks) { return chunks > 8 ? kManySenders : 1; }

} // namespace

QByteArray cdnChunkIv(const QByteArray& iv, std::int64_t offset) {
    QByteArray out = iv;
    const auto counter = std::uint32_t(offset / 16);
    const int at = int(out.size()) - 4;
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((counter >> (24 - 8 * i)) & 0xff);
    return out;
}

bool matchHash(const QByteArray& bytes, const QByteArray& hash) {
    return constantTimeEquals(sha256(bytes), hash);
}

void checkCdnHashes(const QByteArray& chunk, std::int64_t offset, const QList<TlObjectPtr>& hashes) {
    for (const TlObjectPtr& item : hashes) {
        const auto* h = dynamic_cast<const tg::FileHashObj*>(item.get());
        if (!h)
            continue;
        const std::int64_t rel = h->offset - offset;
        if (rel < 0 || rel >= chunk.size())
            continue;
        const std::int64_t end = std::min<std::int64_t>(rel + h->limit, chunk.size());
        if (end - rel != h->limit)
            continue; // cut short by the chunk's end
        if (!matchHash(chunk.sliced(rel, end - rel), h->hash))
            throw StateError(QStringLiteral("CDN chunk hash mismatch at offset %1").arg(h->offset));
    }
}

QCoro::AsyncGenerator<QByteArray> downloadStream(MtpClient& client, TlObjectPtr location, int dcId,
                                                 TransferProgress progress, LocationRefresher refresher,
                                                 std::int64_t size, TransferTimings timings) {
    auto d = std::make_shared<Download>(client, std::move(location), dcId, std::move(refresher), timings);
    struct Abandon {
        std::shared_ptr<Download> d;
        ~Abandon() { d->abandoned = true; }
    } abandon{d};
    const std::int64_t chunks = size > 0 ? (size + kPartSize - 1) / kPartSize : 0;
    d->senders = size > 0 ? sendersFor(chunks) : 1;
    d->pool = co_await buildPool(client, d->dcId, d->senders);
    std::int64_t total = 0;
    if (size <= 0 || d->senders == 1) {
        for (std::int64_t index = 0;; ++index) {
            QByteArray chunk = co_await fetchChunk(d, index * kPartSize, ChunkRules::Stream);
            if (chunk.isEmpty())
                break;
            total += chunk.size();
            if (progress)
                progress(total, size > 0 ? size : total);
            const bool last = chunk.size() < kPartSize || (size > 0 && total >= size);
            co_yield chunk;
            if (last)
                break;
        }
        co_return;
    }
    const std::int64_t window = WorkerPool::kMaxInFlight * std::int64_t(d->senders);
    std::map<std::int64_t, SharedFuture<QByteArray>> fetching;
    std::int64_t nextStart = 0;
    auto startMore = [&](std::int64_t nextDeliver) {
        while (nextStart < chunks && nextStart - nextDeliver < window) {
            fetching[nextStart] =
                SharedFuture<QByteArray>::fromTask(fetchChunk(d, nextStart * kPartSize, ChunkRules::Stream));
            ++nextStart;
        }
    };
    startMore(0);
    for (std::int64_t index = 0; index < chunks; ++index) {
        const SharedFuture<QByteArray> pending = fetching.at(index);
        fetching.erase(index);
        QByteArray chunk = co_await pending;
        if (chunk.isEmpty())
            break;
        total += chunk.size();
        if (progress)
            progress(total, size);
        co_yield chunk;
        startMore(index + 1);
    }
}

QCoro::Task<QByteArray> downloadFile(MtpClient& client, TlObjectPtr location, int dcId, LocationRefresher refresher,
                                     std::int64_t size, TransferTimings timings) {
    auto stream = downloadStream(client, std::move(location), dcId, {}, std::move(refresher), size, timings);
    // The whole file's array, never touched here: its pages are faulted in
    // as the pool's threads copy the chunks to their places.
    auto out = std::make_shared<QByteArray>(qsizetype(std::max<std::int64_t>(size, 0)), Qt::Uninitialized);
    std::vector<SharedFuture<>> placing;
    qsizetype filled = 0;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        const QByteArray& chunk = *it;
        if (chunk.size() <= out->size() - filled) {
            placing.push_back(SharedFuture<>::fromTask(DecryptPool::instance().place(out, filled, chunk)));
        } else {
            // Longer than the size given (or none given): the rest is appended here.
            for (const auto& copy : std::exchange(placing, {}))
                co_await copy;
            out->resize(filled);
            out->append(chunk);
        }
        filled += chunk.size();
        co_await ++it;
    }
    for (const auto& copy : placing)
        co_await copy;
    out->resize(filled);
    co_return std::move(*out);
}

QCoro::Task<QString> downloadToFile(MtpClient& client, TlObjectPtr location, QString path, int dcId,
                                    TransferProgress progress, LocationRefresher refresher, std::int64_t size,
                                    TransferTimings timings) {
    // The chunks go to a temporary file beside the target, renamed over it
    // only when all have arrived; a failed download leaves nothing at `path`.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw kelpbox::FileSystemError(QStringLiteral("Cannot open file for writing"), path);
    auto stream = downloadStream(client, std::move(location), dcId, std::move(progress), std::move(refresher), size,
                                 timings);
    std::exception_ptr failure;
    try {
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            if (const QByteArray& chunk = *it; file.write(chunk) != chunk.size())
                throw kelpbox::FileSystemError(QStringLiteral("Cannot write file"), path);
            co_await ++it;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        file.cancelWriting();
        std::rethrow_exception(failure);
    }
    if (!file.commit())
        throw kelpbox::FileSystemError(QStringLiteral("Cannot save file"), path);
    co_return path;
}

QCoro::Task<QByteArray> downloadRange(MtpClient& client, TlObjectPtr location, int dcId, std::int64_t end,
                                      LocationRefresher refresher, std::int64_t start, TransferTimings timings) {
    if (start < 0 || start >= end)
        throw kelpbox::ArgumentError(QStringLiteral("bad range [%1,%2)").arg(start).arg(end));
    auto d = std::make_shared<Download>(client, std::move(location), dcId, std::move(refresher), timings);
    const std::int64_t lead = start % kPartSize;
    const std::int64_t chunks = (end - start + lead + kPartSize - 1) / kPartSize;
    d->senders = sendersFor(chunks);
    d->pool = co_await buildPool(client, d->dcId, d->senders);
    std::vector<SharedFuture<QByteArray>> fetching;
    for (std::int64_t offset = start - lead; offset < end; offset += kPartSize)
        fetching.push_back(SharedFuture<QByteArray>::fromTask(fetchChunk(d, offset, ChunkRules::Range)));
    std::exception_ptr failure;
    QByteArray joined;
    bool shortSeen = false;
    for (auto& f : fetching) {
        try {
            const QByteArray chunk = co_await f;
            if (!shortSeen && !failure)
                joined += chunk;
            shortSeen = shortSeen || chunk.size() < kPartSize;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (lead >= joined.size())
        co_return QByteArray();
    co_return joined.sliced(lead, std::min<std::int64_t>(joined.size() - lead, end - start));
}

} // namespace korallo::FileOperations
