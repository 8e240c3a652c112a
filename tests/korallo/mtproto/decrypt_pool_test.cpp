/*
 * Compares a DecryptPool with direct calls to aesIgeDecrypt, then checks how it copies pieces into
 * a shared array. The same requests run with both workers, with some or none of them started, and
 * after one request has failed. The helper coroutines send all requests before awaiting the first,
 * so the requests overlap, and runSync drives them to the end from plain test code.
 */
#include "korallo/crypto/aes.h"
#include "korallo/mtproto/decrypt_pool.h"

#include "korallo/test_helpers.h"
#include "support/run_sync.h"

#include <QThread>

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using testing::pattern;

struct Job {
    QByteArray data, key, iv;
    // IGE decrypts any whole number of blocks, so the data need not be real ciphertext: the pool
    // only has to match the direct call.
    QByteArray expected() const { return aesIgeDecrypt(data, key, iv); }
};

// The size must be a multiple of 16, or decryption throws. The seed changes data, key and iv
// together, so an answer given to the wrong caller shows up as a mismatch.
Job job(int size, int seed) {
    return {pattern(size, 7 + seed, seed), pattern(32, 3, seed), pattern(32, 5, seed)};
}

// The jobs come by value and so live in the coroutine frame across each co_await. Answers are
// awaited in request order, whichever worker finishes first, so entry i of the result belongs to
// job i.
QCoro::Task<QList<QByteArray>> decryptAll(DecryptPool* pool, QList<Job> jobs) {
    // All requests go out before the first answer is awaited.
    std::vector<QCoro::Task<QByteArray>> running;
    for (const Job& j : jobs)
        running.push_back(pool->decrypt(j.data, j.key, j.iv));
    QList<QByteArray> out;
    for (auto& t : running)
        out.append(co_await std::move(t));
    co_return out;
}

TEST(DecryptPool, ConcurrentCallsShareOneStartAndGetTheirOwnAnswers) {
    DecryptPool pool;
    // A large request first and small ones after: answers come back out of
    // order across the two workers and must still reach the right callers.
    const QList<Job> jobs = {job(8 << 20, 1), job(16, 2), job(4096, 3), job(160, 4), job(1 << 20, 5)};
    const QList<QByteArray> results = runSync(decryptAll(&pool, jobs), std::chrono::seconds(30));
    ASSERT_EQ(results.size(), jobs.size());
    for (int i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(results[i], jobs[i].expected()) << "job " << i;
    // Five requests were made before any answer was awaited, yet there is one pair of workers:
    // later calls join the first start.
    EXPECT_EQ(pool.workerCount(), 2);
}

TEST(DecryptPool, AWorkerErrorFailsOnlyItsRequest) {
    DecryptPool pool;
    try {
        // 17 bytes are one more than a block, so decryption throws in the worker, and its text
        // reaches the caller as a StateError.
        runSync(pool.decrypt(QByteArray(17, 'x'), QByteArray(32, 'k'), QByteArray(32, 'i')));
        ADD_FAILURE() << "expected a failure";
    } catch (const kelpbox::StateError& e) {
        EXPECT_STREQ(e.what(), "Bad state: decrypt worker error: Data length must be a multiple of 16");
    }
    // Both workers still serve.
    const QList<Job> jobs = {job(64, 6), job(64, 7), job(64, 8)};
    const auto results = runSync(decryptAll(&pool, jobs));
    for (int i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(results[i], jobs[i].expected());
}

TEST(DecryptPool, WithoutThreadsItDecryptsInline) {
    struct Row {
        int failingWorker;
        int workersLeft;
    };
    // With worker 0 failing none is left, and with worker 1 failing worker 0 stays. A failed spawn
    // shrinks the pool, but the answers must be the same.
    for (const Row r : {Row{0, 0}, Row{1, 1}}) {
        DecryptPool::Options options;
        // The hook gets the index of the worker about to start, and throwing from it stands for a
        // thread that can't be created.
        options.beforeSpawn = [fail = r.failingWorker](int index) {
            if (index == fail)
                throw kelpbox::StateError(QStringLiteral("no threads today"));
        };
        DecryptPool pool(options);
        const QList<Job> jobs = {job(4096, 9), job(48, 10)};
        const auto results = runSync(decryptAll(&pool, jobs));
        for (int i = 0; i < jobs.size(); ++i)
            EXPECT_EQ(results[i], jobs[i].expected());
        EXPECT_EQ(pool.workerCount(), r.workersLeft);
    }
}

QCoro::Task<> placeAll(DecryptPool* pool, std::shared_ptr<QByteArray> target,
                       QList<std::pair<qsizetype, QByteArray>> pieces) {
    std::vector<QCoro::Task<>> running;
    for (const auto& [at, bytes] : pieces)
        running.push_back(pool->place(target, at, bytes));
    for (auto& t : running)
        co_await std::move(t);
}

// Pieces land where they are told, in any order, on threads or inline; a
// piece that would run past the array is refused before anything is written.
TEST(DecryptPool, PlacesPiecesIntoTheirArray) {
    const QByteArray whole = pattern(3 << 20, 11, 2);
    // The pieces cover the 3 MiB without gap or overlap: 5 bytes at 0, 2 MiB less 5 at offset 5,
    // and the last 1 MiB at 2 MiB. The tail goes first, and the cut at 5 is not on a block
    // boundary.
    const QList<std::pair<qsizetype, QByteArray>> pieces = {
        {2 << 20, whole.sliced(2 << 20)}, {0, whole.first(5)}, {5, whole.sliced(5, (2 << 20) - 5)}};
    for (const bool threads : {true, false}) {
        SCOPED_TRACE(threads);
        DecryptPool::Options options;
        if (!threads)
            options.beforeSpawn = [](int) { throw kelpbox::StateError(QStringLiteral("no threads today")); };
        DecryptPool pool(options);
        auto target = std::make_shared<QByteArray>(whole.size(), '\0');
        runSync(placeAll(&pool, target, pieces), std::chrono::seconds(30));
        EXPECT_EQ(*target, whole);

        // Five bytes at size - 4 overrun the end by one, and -1 starts before the array.
        for (const qsizetype at : {qsizetype(-1), whole.size() - 4})
            EXPECT_THROW(runSync(pool.place(target, at, QByteArray(5, 'x'))), kelpbox::ArgumentError);
        EXPECT_EQ(*target, whole);
    }
}

} // namespace
} // namespace korallo
