#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/request_policy.h"

#include "base/async.h"
#include "base/errors.h"
#include "korallo/session/session.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"

#include <QCryptographicHash>
#include <QFile>

#include <map>

namespace korallo::FileOperations {

using kelpbox::SharedFuture;

namespace {

struct Upload {
    MtpClient& client;
    TransferTimings timings;
    TransferProgress progress;
    QFile file;
    std::int64_t size = 0;
    std::int64_t fileId = 0;
    bool big = false;
    int parts = 0;
    int senders = 1;
    // Where the parts go: the client's DC when the upload began. A file's
    // parts are of use only on the DC that takes its send.
    int dcId = 0;
    std::shared_ptr<WorkerPool> pool;
    // Bumped when the pool is made again; parts wait for the change in flight.
    std::uint64_t generation = 0;
    SharedFuture<> poolChange;
    std::vector<bool> done;
    std::map<int, QByteArray> kept; // parts of a small file, for its MD5
    std::int64_t sent = 0;
    kelpbox::SerialChain reads;
    int next = 0;
    std::exception_ptr firstError;
    // A wait too long to sleep here ends the upload: no worker takes another part.
    bool stopped = false;

    Upload(MtpClient& c, TransferTimings t, TransferProgress p) : client(c), timings(t), progress(std::move(p)) {}

    // The client moved to another DC: what goes on here is of no use there.
    bool moved() const { return client.dcId() != dcId; }
};

QCoro::Task<QByteArray> readPart(Upload& u, int index) {
    std::function<QCoro::Task<QByteArray>()> job = [&u, index]() -> QCoro::Task<QByteArray> {
        if (!u.file.seek(index * kPartSize))
            throw kelpbox::FileSystemError(QStringLiteral("Cannot seek in file"), u.file.fileName());
        const std::int64_t length = std::min(kPartSize, u.size - index * kPartSize);
        QByteArray bytes = u.file.read(length);
        if (bytes.size() != length)
            throw kelpbox::FileSystemError(QStringLiteral("Cannot read file"), u.file.fileName());
        co_return bytes;
    };
    co_return co_await u.reads.run(std::move(job));
}

// Senders whose key their DC lost give way to new ones sharing the key made
// for the loss (once, however many parts meet it).
QCoro::Task<> renewPool(Upload& u, QByteArray lost) {
    ++u.generation;
    try {
        co_await renewLostSenderKey(u.client, u.dcId, std::move(lost));
    } catch (const KeyRenewalWaitError&) {
        throw;
    } catch (const AuthKeyLostError&) {
        throw;
    } catch (const TgError&) {
        throw; // the service ended the session
    } catch (const std::exception&) {
        // No key could be made now: the new pool's calls meet what comes next.
    }
    u.pool = co_await buildPool(u.client, u.dcId, u.senders);
}

QCoro::Task<> uploadPart(Upload& u, int index) {
    const QByteArray bytes = co_await readPart(u, index);
    kelpbox::Sleeper& sleeper = *u.client.config().sleeper;
    int attempt = 0;
    int renewals = 0;
    AnswerDeadline deadline(u.client);
    for (;;) {
        if (u.poolChange.isValid() && !u.poolChange.isDone())
            co_await u.poolChange;
        // Left undone: the whole file goes again where the client went.
        if (u.moved())
            co_return;
        const std::shared_ptr<WorkerPool> pool = u.pool;
        const std::uint64_t generation = u.generation;
        MtpClient* client = co_await pool->acquire();
        deadline.start();
        TlObjectPtr request;
        if (u.big)
            request = std::make_shared<tg::UploadSaveBigFilePartRequest>(u.fileId, index, u.parts, bytes);
        else
            request = std::make_shared<tg::UploadSaveFilePartRequest>(u.fileId, index, bytes);
        std::exception_ptr failure;
        std::optional<std::chrono::milliseconds> wait;
        bool renew = false;
        QByteArray lost;
        try {
            co_await client->invoke(request);
        } catch (const AuthKeyLostError&) {
            if (client == &u.client || ++renewals > kRedirectLimit) {
                pool->release(client);
                throw;
            }
            renew = true;
            lost = client->lostKey();
        } catch (const TgError& e) {
            if (e.isFlood() && e.value() && *e.value() > u.timings.longestFloodSleep) {
                u.stopped = true;
                pool->release(client);
                throw;
            }
            if (e.isFlood() && e.value()) {
                wait = u.timings.floodUnit * *e.value();
            } else if (!retriedInTransfer(e)) {
                pool->release(client);
                throw;
            }
            failure = std::current_exception();
        } catch (const KeyRenewalWaitError&) {
            pool->release(client);
            throw;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (renew) {
            pool->release(client);
            // Parts refused together share the one renewal of their pool.
            if (generation == u.generation)
                u.poolChange = SharedFuture<>::fromTask(renewPool(u, lost));
            continue;
        }
        if (!failure) {
            if (!u.big)
                u.kept[index] = bytes;
            u.done[std::size_t(index)] = true;
            u.sent += bytes.size();
            if (u.progress)
                u.progress(u.sent, u.size);
            pool->release(client);
            co_return;
        }
        ++attempt;
        if (wait) {
            deadline.extend(*wait);
            co_await sleeper.sleepFor(*wait);
            pool->release(client);
            if (attempt >= kAttempts)
                std::rethrow_exception(failure);
            continue;
        }
        // A part held unanswered is sent again only while its deadline lasts.
        if (attempt >= kAttempts || deadline.passed()) {
            pool->release(client);
            std::rethrow_exception(failure);
        }
        co_await sleeper.sleepFor(u.timings.retryBase * (1 << std::min(attempt, 6)));
        pool->release(client);
    }
}

QCoro::Task<> worker(std::shared_ptr<Upload> u) {
    while (!u->stopped && !u->moved() && u->next < u->parts) {
        const int index = u->next++;
        try {
            co_await uploadPart(*u, index);
        } catch (...) {
            if (!u->firstError)
                u->firstError = std::current_exception();
            co_return;
        }
    }
}

} // namespace

namespace {

// One pass over the file to the client's DC; moved() tells afterwards
// whether the client left that DC meanwhile.
QCoro::Task<std::shared_ptr<Upload>> uploadOnce(MtpClient& client, QString path, TransferProgress progress,
                                                TransferTimings timings) {
    auto u = std::make_shared<Upload>(client, timings, std::move(progress));
    u->file.setFileName(path);
    u->size = u->file.size();
    u->fileId = randomInt64(*client.config().random);
    u->big = u->size > kBigFileThreshold;
    u->parts = int((u->size + kPartSize - 1) / kPartSize);
    if (u->parts > kMaxParts)
        throw kelpbox::ArgumentError(
            QStringLiteral("File too large: %1 parts > %2. Use a larger chunkSize.").arg(u->parts).arg(kMaxParts));
    if (!u->file.open(QIODevice::ReadOnly))
        throw kelpbox::FileSystemError(QStringLiteral("Cannot open file"), path);
    u->senders = u->size >= kBigFileThreshold && u->parts > 8 ? kManySenders : 1;
    u->dcId = client.dcId();
    u->pool = co_await buildPool(client, u->dcId, u->senders);
    u->done.assign(std::size_t(u->parts), false);
    std::vector<SharedFuture<>> workers;
    for (int i = 0; i < u->senders; ++i)
        workers.push_back(SharedFuture<>::fromTask(worker(u)));
    for (auto& w : workers)
        co_await w; // workers keep their errors
    u->file.close();
    if (u->firstError)
        std::rethrow_exception(u->firstError);
    co_return u;
}

} // namespace

QCoro::Task<TlObjectPtr> uploadFile(MtpClient& client, QString path, QString name, TransferProgress progress,
                                    TransferTimings timings) {
    std::shared_ptr<Upload> u = co_await uploadOnce(client, path, progress, timings);
    // The account's DC moved under the upload (its parts may be split
    // between the two): every part goes again to the DC that takes the send.
    for (int moves = 1; u->moved(); ++moves) {
        if (moves > kRedirectLimit)
            throw kelpbox::StateError(QStringLiteral("The account's data centre kept moving during the upload"));
        u = co_await uploadOnce(client, path, progress, timings);
    }
    for (int i = 0; i < u->parts; ++i) {
        if (!u->done[std::size_t(i)])
            throw kelpbox::StateError(QStringLiteral("Upload incomplete at part %1").arg(i));
    }
    if (u->big)
        co_return std::make_shared<tg::InputFileBig>(u->fileId, u->parts, name);
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (const auto& [index, bytes] : u->kept)
        md5.addData(bytes);
    co_return std::make_shared<tg::InputFileObj>(u->fileId, u->parts, name,
                                                 QString::fromLatin1(md5.result().toHex()));
}

} // namespace korallo::FileOperations
