#pragma once

// File transfers over a pool of clients of one data centre: parallel upload
// in 512 KiB parts and download as a stream, into memory, into a file or as
// one byte range, with CDN chunks checked against their hashes.

#include "korallo/tl/tl_object.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelpbox {
class Clock;
class Sleeper;
}

namespace korallo {

class MtpClient;
namespace tg {
class UploadFileCdnRedirect;
class FileHashObj;
}

// Spreads requests over clients of one DC, at most 4 in flight on each.
class WorkerPool {
public:
    WorkerPool(std::vector<MtpClient*> clients, std::vector<std::shared_ptr<MtpClient>> owned,
               kelpbox::Sleeper& sleeper);

    // The least busy client (ties go to the first met from the cursor),
    // counted as one more request in flight; waits while all carry 4.
    [[nodiscard]] QCoro::Task<MtpClient*> acquire();
    void release(MtpClient* client);
    const std::vector<MtpClient*>& clients() const { return clients_; }
    int inFlight(std::size_t index) const { return inFlight_[index]; }

    static constexpr int kMaxInFlight = 4;

private:
    std::vector<MtpClient*> clients_;
    std::vector<std::shared_ptr<MtpClient>> owned_; // keeps senders alive when the cache drops them
    std::vector<int> inFlight_;
    std::size_t cursor_ = 0;
    kelpbox::Sleeper& sleeper_;
};

// Every wait of the transfers; tests shorten them.
struct TransferTimings {
    std::chrono::milliseconds retryBase{100};   // upload part, stream and CDN chunk: base * 2^min(a,6)
    std::chrono::milliseconds rangeBase{150};   // range chunk: base * 2^a within [base, rangeCap]
    std::chrono::milliseconds rangeCap{4000};
    std::chrono::milliseconds floodUnit{1000};  // one second of FLOOD_WAIT_n
    // A longer flood wait is not slept here: the transfer fails with it at
    // once, as any other call does, and its owner pauses where it shows.
    int longestFloodSleep = 60; // seconds
};

// How long one part or chunk may go unanswered, all its attempts together,
// from its first request on (not while it waits for a free client): as long
// as the client lets one call wait. A wait the service asks for comes on
// top, and an answer that moves the transfer on starts it again.
class AnswerDeadline {
public:
    explicit AnswerDeadline(const MtpClient& client);
    // At the first request; later calls keep the deadline.
    void start();
    void restart();
    void extend(std::chrono::milliseconds wait);
    bool passed() const;

private:
    const kelpbox::Clock& clock_;
    std::chrono::milliseconds span_;
    std::optional<std::chrono::microseconds> at_;
};

using TransferProgress = std::function<void(std::int64_t done, std::int64_t total)>;
// Answers a fresh location for one whose file reference expired.
using LocationRefresher = std::function<QCoro::Task<TlObjectPtr>(TlObjectPtr location)>;

namespace FileOperations {

constexpr std::int64_t kPartSize = 524288;
constexpr std::int64_t kBigFileThreshold = 10485760;
constexpr int kMaxParts = 4000;
constexpr int kManySenders = 16;
constexpr int kAttempts = 20;
// FILE_REFERENCE_EXPIRED and file migrations per chunk.
constexpr int kRedirectLimit = 5;

// The clients for a transfer on `dcId`: the client itself on its own DC, then
// cached senders, then new ones, up to `wanted`; the client alone when none
// can be made. Gathering senders for one DC runs once at a time.
[[nodiscard]] QCoro::Task<std::shared_ptr<WorkerPool>> buildPool(MtpClient& client, int dcId, int wanted);

// The senders of `dcId` that use `key`, or lost theirs, leave the cache, and
// the DC's remembered key goes when it is `key`: the next pool signs a new
// one in.
void dropSenderKey(MtpClient& client, int dcId, const QByteArray& key);
// `dcId` lost `lost`, the key senders used there. One loss makes one new
// key, whichever transfers and senders meet it: on the client's own DC the
// client's key, which its senders there share, elsewhere the key the next
// pool signs in. Within the client's rate; KeyRenewalWaitError past it.
[[nodiscard]] QCoro::Task<> renewLostSenderKey(MtpClient& client, int dcId, QByteArray lost);

// An inputFile (with MD5) for up to 10 MiB, else an inputFileBig. The parts
// all go to the client's DC: should the client move to another while they
// go, they go again there, under a new file id.
[[nodiscard]] QCoro::Task<TlObjectPtr> uploadFile(MtpClient& client, QString path, QString name,
                                                  TransferProgress progress = {}, TransferTimings timings = {});

// Chunks in file order; nothing is fetched until the stream is read.
// dcId 0: the client's own DC; size 0 or less: unknown (read until a short chunk).
QCoro::AsyncGenerator<QByteArray> downloadStream(MtpClient& client, TlObjectPtr location, int dcId,
                                                 TransferProgress progress, LocationRefresher refresher,
                                                 std::int64_t size, TransferTimings timings = {});
[[nodiscard]] QCoro::Task<QByteArray> downloadFile(MtpClient& client, TlObjectPtr location, int dcId,
                                                   LocationRefresher refresher, std::int64_t size,
                                                   TransferTimings timings = {});
// Written under a temporary name and renamed to `path` once complete.
[[nodiscard]] QCoro::Task<QString> downloadToFile(MtpClient& client, TlObjectPtr location, QString path, int dcId,
                                                  TransferProgress progress, LocationRefresher refresher,
                                                  std::int64_t size, TransferTimings timings = {});
// Bytes [start, end).
[[nodiscard]] QCoro::Task<QByteArray> downloadRange(MtpClient& client, TlObjectPtr location, int dcId,
                                                    std::int64_t end, LocationRefresher refresher,
                                                    std::int64_t start, TransferTimings timings = {});

// The IV of the CDN chunk at `offset`: the last 4 bytes are offset / 16, big-endian.
QByteArray cdnChunkIv(const QByteArray& iv, std::int64_t offset);
// SHA-256 of `bytes` equals `hash`.
bool matchHash(const QByteArray& bytes, const QByteArray& hash);
// Checks each hashed piece that lies wholly inside the chunk; throws on a mismatch.
void checkCdnHashes(const QByteArray& chunk, std::int64_t offset, const QList<TlObjectPtr>& hashes);

} // namespace FileOperations
} // namespace korallo
