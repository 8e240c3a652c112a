#include "korallo/mtproto/decrypt_pool.h"

#include "korallo/crypto/aes.h"
#include "korallo/mtproto/message_crypto.h"

#include <QCoreApplication>
#include <QThread>

#include <openssl/crypto.h>

#include <cstring>
#include <functional>
#include <unordered_map>
#include <variant>

namespace korallo {

using kelpbox::Completer;
using kelpbox::StateError;

// The UI-thread handle of one worker thread. Requests go to `endpoint_`, which
// lives on the worker thread; answers come back to `replyPort_`, which lives
// on the UI thread. Both directions are queued calls carrying copies.
class DecryptPool::Worker {
public:
    using Answer = std::variant<Opened, QString>;

    static QCoro::Task<std::unique_ptr<Worker>> spawn();

    ~Worker() {
        thread_->quit();
        thread_->wait();
        delete endpoint_;
        delete thread_;
        for (auto& [id, completer] : pending_)
            completer.completeError(StateError(QStringLiteral("decrypt worker stopped")));
    }

    // Runs `job` on the worker thread; its answer, or its failure's text, comes back here.
    QCoro::Task<Opened> run(std::function<Opened()> job) {
        const std::uint64_t id = nextId_++;
        Completer<Opened> answer;
        pending_.emplace(id, answer);
        QObject* reply = replyPort_.get();
        Worker* self = this;
        QMetaObject::invokeMethod(
            endpoint_,
            [id, job = std::move(job), reply, self] {
                Answer result;
                try {
                    result = job();
                } catch (const std::exception& e) {
                    result = kelpbox::errorText(e);
                }
                QMetaObject::invokeMethod(
                    reply, [self, id, result = std::move(result)] { self->onAnswer(id, result); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        co_return co_await answer.future();
    }

private:
    Worker() = default;

    void onAnswer(std::uint64_t id, const Answer& result) {
        auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        auto completer = it->second;
        pending_.erase(it);
        if (const auto* opened = std::get_if<Opened>(&result))
            completer.complete(*opened);
        else
            completer.completeError(StateError(QStringLiteral("decrypt worker error: ") + std::get<QString>(result)));
    }

    QThread* thread_ = nullptr;
    QObject* endpoint_ = nullptr;
    std::unique_ptr<QObject> replyPort_;
    std::unordered_map<std::uint64_t, Completer<Opened>> pending_;
    std::uint64_t nextId_ = 0;
};

QCoro::Task<std::unique_ptr<DecryptPool::Worker>> DecryptPool::Worker::spawn() {
    std::unique_ptr<Worker> w(new Worker);
    w->replyPort_ = std::make_unique<QObject>();
    w->thread_ = new QThread;
    w->thread_->setObjectName(QStringLiteral("korallo-decrypt"));
    w->endpoint_ = new QObject;
    w->endpoint_->moveToThread(w->thread_);

    // The thread's first message says that it is up and listening.
    Completer<> started;
    QObject* reply = w->replyPort_.get();
    QObject::connect(w->thread_, &QThread::started, w->endpoint_, [reply, started] {
        QMetaObject::invokeMethod(reply, [started]() mutable { started.complete(); }, Qt::QueuedConnection);
    });
    // OpenSSL frees what it keeps for a thread as the thread exits, which can
    // be after wait() has returned, while the process ends and frees it too.
    // Freed on the thread before it finishes, it is gone when wait() returns.
    QObject::connect(w->thread_, &QThread::finished, w->endpoint_, [] { OPENSSL_thread_stop(); },
                     Qt::DirectConnection);
    w->thread_->start();
    if (!w->thread_->isRunning())
        throw StateError(QStringLiteral("Could not start a decrypt worker thread"));
    co_await started.future();
    co_return w;
}

DecryptPool::DecryptPool() : DecryptPool(Options{}) {}

DecryptPool::DecryptPool(Options options) : options_(std::move(options)) {}

DecryptPool::~DecryptPool() {
    *alive_ = false;
    workers_.clear();
}

namespace {

DecryptPool* sharedPool = nullptr;

void destroySharedPool() {
    delete sharedPool;
    sharedPool = nullptr;
}

} // namespace

DecryptPool& DecryptPool::instance() {
    if (!sharedPool) {
        sharedPool = new DecryptPool;
        // Joined while the application object still exists, never by a static destructor.
        if (QCoreApplication::instance())
            qAddPostRoutine(destroySharedPool);
    }
    return *sharedPool;
}

QCoro::Task<QByteArray> DecryptPool::decrypt(QByteArray data, QByteArray key, QByteArray iv) {
    auto opening = decryptAndHash(std::move(data), std::move(key), std::move(iv), QByteArray());
    co_return (co_await std::move(opening)).plaintext;
}

namespace {

DecryptPool::Opened decryptAndHashHere(QByteArray data, const QByteArray& key, const QByteArray& iv,
                                       const QByteArray& authKey) {
    DecryptPool::Opened opened{aesIgeDecryptInPlace(std::move(data), key, iv), {}};
    if (!authKey.isEmpty())
        opened.messageKey = messageKey(authKey, opened.plaintext, true);
    return opened;
}

} // namespace

QCoro::Task<DecryptPool::Opened> DecryptPool::decryptAndHash(QByteArray data, QByteArray key, QByteArray iv,
                                                             QByteArray authKey) {
    ++requests_;
    const auto alive = alive_;
    co_await ensure();
    if (!*alive || workers_.empty())
        co_return decryptAndHashHere(std::move(data), key, iv, authKey);
    Worker& worker = *workers_[next_++ % workers_.size()];
    // Named, not a temporary of the co_await: the compiler could destroy such a temporary twice.
    std::function<Opened()> job = [data = std::move(data), key = std::move(key), iv = std::move(iv),
                                   authKey = std::move(authKey)]() mutable {
        return decryptAndHashHere(std::move(data), key, iv, authKey);
    };
    co_return co_await worker.run(std::move(job));
}

QCoro::Task<> DecryptPool::place(std::shared_ptr<QByteArray> target, qsizetype at, QByteArray bytes) {
    if (at < 0 || bytes.size() > target->size() - at)
        throw kelpbox::ArgumentError(QStringLiteral("Bytes placed past the end of their array"));
    // The only write access to `target` until the copy is done: it detaches here, on this thread.
    char* to = target->data() + at;
    const auto alive = alive_;
    co_await ensure();
    if (!*alive || workers_.empty()) {
        std::memcpy(to, bytes.constData(), size_t(bytes.size()));
        co_return;
    }
    Worker& worker = *workers_[next_++ % workers_.size()];
    // The job holds `target`, so its memory outlives the copy whatever becomes of the caller.
    std::function<Opened()> job = [target = std::move(target), to, bytes = std::move(bytes)] {
        std::memcpy(to, bytes.constData(), size_t(bytes.size()));
        return Opened{}; // nothing to answer but that it is done
    };
    co_await worker.run(std::move(job));
}

QCoro::Task<> DecryptPool::ensure() {
    if (int(workers_.size()) >= options_.workers)
        co_return;
    // One start per pool: a failed one is not retried.
    if (!ready_) {
        ready_.emplace();
        kelpbox::detach(spawn(), "decrypt pool start");
    }
    try {
        co_await ready_->future();
    } catch (...) {
        // A failed start leaves the pool with the workers that did start.
    }
}

QCoro::Task<> DecryptPool::spawn() {
    const auto alive = alive_;
    auto ready = *ready_;
    try {
        while (int(workers_.size()) < options_.workers) {
            if (options_.beforeSpawn)
                options_.beforeSpawn(int(workers_.size()));
            auto worker = co_await Worker::spawn();
            if (!*alive)
                co_return;
            workers_.push_back(std::move(worker));
        }
        ready.complete();
    } catch (...) {
        ready.completeError(std::current_exception());
    }
}

} // namespace korallo
