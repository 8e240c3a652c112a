#pragma once

// The drive's state on this device and its saves. Every change of the local
// drive state passes through one serial job chain; lists read the current
// state beside it. A chain job never awaits another chain job: it would wait
// for itself. After disposal nothing is written any more.

#include "base/async.h"
#include "base/observable.h"
#include "data/index/index_store.h"
#include "data/index/local_drive_state.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

class DriveState : public std::enable_shared_from_this<DriveState> {
public:
    using FirstLoad = std::function<QCoro::Task<>()>;

    DriveState(std::int64_t chatId, IndexStore::DirectoryResolver supportDirectory);

    IndexStore& store() { return store_; }
    // The state as it stands now (none before the first load has made one).
    const std::optional<LocalDriveState>& current() const { return current_; }
    ObservableValue<QList<SkippedImport>>& skipped() { return skipped_; }

    // What the first operation that needs the drive runs, once.
    void setFirstLoad(FirstLoad load) { firstLoadJob_ = std::move(load); }
    // The current state, after the first load when there is none yet.
    [[nodiscard]] QCoro::Task<LocalDriveState> ensureLoaded();
    // For chain jobs: waits for the whole first load, so that a change made
    // while a fresh drive fetches its remote index lands on the fetched one.
    [[nodiscard]] QCoro::Task<LocalDriveState> forJob();
    void startFirstLoad();

    // The state file, read off the UI thread; none when there is none.
    [[nodiscard]] QCoro::Task<std::optional<LocalDriveState>> loadFile();
    // Makes `state` current without writing it.
    void makeCurrent(LocalDriveState state);
    // Makes `state` current and writes it (unless disposed).
    [[nodiscard]] QCoro::Task<> save(LocalDriveState state);

    template <typename T>
    [[nodiscard]] QCoro::Task<T> serialized(std::function<QCoro::Task<T>()> job) {
        return chain_.run<T>(std::move(job));
    }

    bool isDisposed() const { return disposed_; }
    // Stops when the drive is disposed: long waits of its work end with it.
    StopToken disposal() const { return disposal_.token(); }
    // From now on nothing is written; completes once the jobs already in the chain have ended.
    [[nodiscard]] QCoro::Task<> dispose();

private:
    IndexStore store_;
    std::optional<LocalDriveState> current_;
    ObservableValue<QList<SkippedImport>> skipped_{{}};
    FirstLoad firstLoadJob_;
    SharedFuture<> firstLoad_;
    SerialChain chain_;
    bool disposed_ = false;
    StopSource disposal_;
    // Read by the pool thread that writes the state file, just before its rename.
    std::shared_ptr<std::atomic<bool>> disposedFlag_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kelpbox
