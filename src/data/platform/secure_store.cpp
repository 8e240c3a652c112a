/*
 * Keeps text entries in the system keychain by running one qtkeychain job per request. Each
 * operation builds its job with makeJob, suspends in run until the finished signal, then looks at
 * the job's error. A missing entry counts as none on read and as success on delete; other errors
 * become SecureStoreException through fail.
 */
#include "data/platform/secure_store.h"

#include "base/async.h"

#include <QObject>

#include <qt6keychain/keychain.h>

#include <memory>

namespace kelpbox {

namespace {

// deleteLater leaves the deletion to the event loop, so a coroutine resumed from within the
// finished signal does not destroy the job still emitting it.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J>
JobPtr<J> makeJob(const QString& service, const QString& key) {
    JobPtr<J> job(new J(service));
    // By default qtkeychain jobs delete themselves after finishing, but the error and text are
    // read after that, so JobPtr owns the job instead.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

// Starts the job and resumes when it has finished.
QCoro::Task<> run(QKeychain::Job* job) {
    Completer<> done;
    QObject::connect(job, &QKeychain::Job::finished, job, [done]() mutable { done.complete(); });
    job->start();
    co_await done.future();
}

[[noreturn]] void fail(const QKeychain::Job& job, const char* what) {
    throw SecureStoreException(QStringLiteral("Secure storage could not %1 \"%2\": %3")
                                   .arg(QLatin1String(what), job.key(), job.errorString()));
}

QCoro::Task<std::optional<QString>> readEntry(QString service, QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job, "read");
    co_return job->textData();
}

QCoro::Task<> writeEntry(QString service, QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail(*job, "write");
}

QCoro::Task<> removeEntry(QString service, QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job, "delete");
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    // The task holds its own copies of the service name and the key, so it does not depend on this
    // object staying alive.
    return readEntry(service_, std::move(key));
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    return writeEntry(service_, std::move(key), std::move(value));
}

QCoro::Task<> KeychainSecureStore::remove(QString key) { return removeEntry(service_, std::move(key)); }

} // namespace kelpbox
