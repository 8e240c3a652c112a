#pragma once

// Sync with the storage chat: runs coalesce so that at most one waits, a
// burst of chat changes gives one run 2 s after the last, and each run (a
// job of the drive's serial chain) carries out a SyncRun over the back end.

#include "data/repository/drive_keyring.h"
#include "data/repository/drive_state.h"
#include "data/repository/storage_backend.h"
#include "data/repository/sync_run.h"

#include "base/clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kelpbox {

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    static constexpr std::chrono::milliseconds kChangeDebounce{2000};
    // After the chat refuses a look for this device's unrecorded messages,
    // runs leave the look out this long; each further refusal doubles the
    // wait, up to the longest.
    static constexpr std::chrono::minutes kRefusedLookWait{60};
    static constexpr std::chrono::minutes kLongestRefusedLookWait{24 * 60};

    struct Parts {
        std::shared_ptr<StorageBackend> backend;
        std::shared_ptr<DriveState> state;
        std::shared_ptr<DriveKeyring> keyring;
        const Clock* clock = nullptr;
        Sleeper* sleeper = nullptr;
        // The uploads that run on this device now: their messages are left alone.
        std::function<QSet<QString>()> runningUploads;
    };

    explicit SyncEngine(Parts parts);

    ObservableValue<SyncState>& syncState() { return syncState_; }

    // Starts a run, or joins the one waiting in the chain, or the start-up
    // run while it lasts; completes when that run has ended.
    [[nodiscard]] QCoro::Task<> sync();
    // The run a drive loaded from its state starts with.
    [[nodiscard]] QCoro::Task<> syncAtStart();
    // The first load of a device with no state: the pinned index is fetched
    // and taken. Not a chain job: chain jobs wait for the first load.
    [[nodiscard]] QCoro::Task<> firstLoad();
    // Chat changes start a run after the debounce.
    void listenToChat();

    // Publishes the sync state; the pending flag defaults to the current state's.
    void setStatus(SyncStatus status, std::optional<QString> message = std::nullopt,
                   std::optional<bool> pending = std::nullopt);
    void setFailureStatus(const std::exception_ptr& error);
    static QString describe(const std::exception_ptr& error);
    // The status stays; changes now wait to be published.
    void markPending();
    // Whether the last run read the pinned index, or found nothing pinned.
    bool lastRunFetched() const { return lastRunFetched_; }
    // Whether any run read it since the drive was opened.
    bool hasFetched() const { return everFetched_; }
    // A sync that must read the pinned index: raises when it could not,
    // unless the drive showed locked, which the caller goes by.
    [[nodiscard]] QCoro::Task<> readPinned();

    void dispose();

private:
    // Starts a run, or joins the one waiting in the chain.
    [[nodiscard]] QCoro::Task<> queueRun();
    [[nodiscard]] QCoro::Task<> runJob();
    [[nodiscard]] QCoro::Task<> run(SyncRun::Options options);
    [[nodiscard]] QCoro::Task<> perform(SyncRun& run);
    [[nodiscard]] QCoro::Task<PinnedRead> fetch();
    // The index a message holds, decoded; none when it holds no index.
    [[nodiscard]] QCoro::Task<PinnedRead> read(PinnedMessage message);
    [[nodiscard]] QCoro::Task<> publish(SyncRun& run);
    // Keeps a refused look from running again at once.
    void noteLook(SyncRun::Look look);
    void onChatChanged();
    static QCoro::Task<> debounceThenSync(std::weak_ptr<SyncEngine> weak, std::uint64_t generation, Sleeper* sleeper,
                                          StopToken stop);

    Parts p_;
    ObservableValue<SyncState> syncState_{SyncState{SyncStatus::syncing, false, std::nullopt}};
    SharedFuture<> waitingSync_;
    SharedFuture<> startupSync_; // the start-up run, waiting or under way
    Subscription chatChanges_;
    std::uint64_t debounceGeneration_ = 0;
    bool disposed_ = false;
    StopSource stop_; // disposal ends the debounce's sleep
    bool lastRunFetched_ = false;
    bool everFetched_ = false;
    // The last look the chat refused: on the monotonic clock, when the next
    // may go, and how long it waited for it.
    struct RefusedLook {
        std::chrono::microseconds lookAgainAt{0};
        std::chrono::microseconds waited{0};
    };
    std::optional<RefusedLook> refusedLook_;

    // What this device last put in the chat. A fetch that finds those very
    // bytes under that message takes the index from here instead of parsing
    // it again: on a large drive the parse is most of a sync run.
    struct Published {
        QByteArray bytes;
        std::int64_t messageId = 0;
        DriveIndex index;
    };
    std::optional<Published> lastPublished_;
    // The last index this run read: the check just before a publish finds
    // those very bytes most of the time, and needs not open them again.
    std::optional<Published> lastRead_;
    std::optional<std::pair<QByteArray, DriveIndex>> sealing_; // the bytes of the index being published
};

// How a step's failure reads for a sync run.
StepFailure stepFailureOf(const std::exception_ptr& error);

} // namespace kelpbox
