#include "data/repository/drive_state.h"

#include "data/repository/worker_task.h"

#include "base/errors.h"

namespace kelpbox {

namespace {

QCoro::Task<> nothing() { co_return; }

} // namespace

DriveState::DriveState(std::int64_t chatId, IndexStore::DirectoryResolver supportDirectory)
    : store_(chatId, std::move(supportDirectory)) {}

QCoro::Task<LocalDriveState> DriveState::ensureLoaded() {
    auto self = shared_from_this();
    if (current_)
        co_return LocalDriveState(*current_); // a copy: co_return moves from what it is given
    startFirstLoad();
    const SharedFuture<> load = firstLoad_;
    co_await load;
    if (!current_)
        throw StateError(QString::fromUtf8("The drive is not loaded"));
    co_return LocalDriveState(*current_);
}

QCoro::Task<LocalDriveState> DriveState::forJob() {
    auto self = shared_from_this();
    startFirstLoad();
    const SharedFuture<> load = firstLoad_;
    std::exception_ptr failure;
    try {
        co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    // A load that failed after its state became current (its save) still leaves a drive to work on.
    if (!current_)
        std::rethrow_exception(failure ? failure
                                       : std::make_exception_ptr(StateError(QString::fromUtf8("The drive is not loaded"))));
    co_return LocalDriveState(*current_);
}

void DriveState::startFirstLoad() {
    if (!firstLoad_.isValid())
        firstLoad_ = SharedFuture<>::fromTask(firstLoadJob_ ? firstLoadJob_() : nothing());
}

QCoro::Task<std::optional<LocalDriveState>> DriveState::loadFile() {
    // A large drive's state takes a while to parse: off the UI thread. Halves
    // of saves a killed process left behind go first.
    auto load = [store = store_] {
        store.removeStaleTemporaries();
        return store.load();
    };
    co_return co_await onWorker(std::move(load));
}

void DriveState::makeCurrent(LocalDriveState state) {
    if (!disposed_)
        skipped_.setValue(state.skippedImports);
    current_ = std::move(state);
}

QCoro::Task<> DriveState::save(LocalDriveState state) {
    auto self = shared_from_this();
    makeCurrent(state);
    if (disposed_)
        co_return; // a disposed drive writes nothing: sign-out may be deleting the file
    auto write = [store = store_, state = std::move(state), disposed = disposedFlag_] {
        store.saveEncoded(IndexStore::encode(state), [disposed] { return !disposed->load(); });
    };
    co_await onWorker(std::move(write));
}

QCoro::Task<> DriveState::dispose() {
    auto self = shared_from_this();
    if (!disposed_) {
        disposed_ = true;
        disposedFlag_->store(true);
        skipped_.dispose();
        disposal_.stop();
    }
    // Jobs already queued run to their end (writing nothing); whoever cleans
    // up the drive's files afterwards finds the chain stopped.
    std::function<QCoro::Task<>()> drained = nothing;
    co_await serialized<void>(std::move(drained));
}

} // namespace kelpbox
