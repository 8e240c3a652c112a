#pragma once

#include "base/async.h"

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korallo {

// Two long-lived threads that AES-256-IGE-decrypt large packets off the UI
// thread and place large downloads into their arrays. Requests and answers
// travel as queued messages; all bookkeeping stays on the UI thread, so
// nothing here needs a lock.
class DecryptPool {
public:
    struct Options {
        int workers = 2;
        // Called before each worker starts, with its index; throwing makes
        // that start fail (tests use it to simulate a platform refusing threads).
        std::function<void(int)> beforeSpawn;
    };

    DecryptPool();
    explicit DecryptPool(Options options);
    // Stops and joins the worker threads.
    ~DecryptPool();
    DecryptPool(const DecryptPool&) = delete;
    DecryptPool& operator=(const DecryptPool&) = delete;

    // The process-wide pool, made on first use on the UI thread; its threads
    // are joined when the application object goes away.
    static DecryptPool& instance();

    // Same contract as aesIgeDecrypt, except that a failure inside a worker
    // arrives as StateError "decrypt worker error: <text>".
    [[nodiscard]] QCoro::Task<QByteArray> decrypt(QByteArray data, QByteArray key, QByteArray iv);

    // A server message's plaintext and the message key it hashes to under
    // `authKey` (x = 8), both made on a worker.
    struct Opened {
        QByteArray plaintext;
        QByteArray messageKey;
    };
    [[nodiscard]] QCoro::Task<Opened> decryptAndHash(QByteArray data, QByteArray key, QByteArray iv,
                                                     QByteArray authKey);

    // Copies `bytes` into `target` from `at` on a worker. A large array's
    // first writes fault its pages in one by one, which costs more than the
    // copy itself; they are kept off the UI thread. `target` must not change
    // size until the copy is done; the copy holds it, so it may be dropped.
    [[nodiscard]] QCoro::Task<> place(std::shared_ptr<QByteArray> target, qsizetype at, QByteArray bytes);

    int workerCount() const { return int(workers_.size()); }
    // Requests handed to decrypt(), inline fallbacks included.
    std::uint64_t requestCount() const { return requests_; }

    class Worker;

private:
    [[nodiscard]] QCoro::Task<> ensure();
    [[nodiscard]] QCoro::Task<> spawn();

    Options options_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::uint64_t next_ = 0;
    std::uint64_t requests_ = 0;
    std::optional<kelpbox::Completer<>> ready_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korallo
