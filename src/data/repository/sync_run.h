#pragma once

// One sync run as a sequence of steps, with no I/O of its own: each step
// asks its driver for one thing (a chat call, a save of the state) and is
// told how it went. The app's sync engine drives it over the storage back
// end; the model check drives the same run over an in-memory chat.
//
// A run imports what the chat received, fetches the pinned index, carries
// out the merge's plan (sections of which are recorded in the state before
// they go out), looks for messages this device sent without learning their
// ids, and deletes what is due. It deletes, edits and pins only messages it
// can show it made: ids its own answers gave, and, for a send whose answer
// was lost, its own caption above the point its record says it sent after.

#include "data/repository/sync_plan.h"

#include "models/drive_records.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

namespace kelpbox {

// How one step failed, as the run needs to tell it.
struct StepFailure {
    enum class Kind {
        offline,  // the chat was out of reach or its answer never came
        refused,  // the service said no
        notFound, // the message is gone
        locked,   // the drive's key is missing
        rateLimited, // the service asked to wait: nothing more goes out in the run
        other,
    };
    Kind kind = Kind::other;
    QString text;
};

// What a fetch found, decoded.
struct PinnedRead {
    PinnedMessage::Kind kind = PinnedMessage::Kind::none;
    std::int64_t messageId = 0;
    DriveIndex index;
};

class SyncRun {
public:
    enum class Step {
        save,           // make `state()` current and write it
        deleteMessages, // `messageIds()`
        scan,           // for media after `scanAfter()`, given `scanStamps()`
        acknowledge,    // the scan's `acknowledgement()`
        fetch,          // the pinned index
        copyIndex,      // a new message with the content of `messageId()`
        pin,            // `messageId()`
        edit,           // `messageId()` to hold `index()`
        send,           // `index()` as a new message
        listMessages,   // the drive's messages after `listAfter()`
        lookForIndex,   // the newest index message, nothing being pinned
        recheck,        // the pinned index again, just before a publish goes out
        finished,
    };
    struct Options {
        // The first load of a device with no state: fetch and take what is there, nothing else.
        bool firstLoad = false;
        // Leave out the look for messages this device sent without learning
        // their ids: the chat refused the last one, not long ago.
        bool skipLook = false;
        // Read the pin again just before a publish goes out: a publish built
        // on a read that another device's has since replaced would land over
        // it. Narrows the window; a stale publish is still settled later.
        bool recheck = false;
    };
    // How the run's look for this device's unrecorded messages went.
    enum class Look { none, done, refused };

    static constexpr int kMaxScanBatches = 20;
    // Plans made again over a pin that moved, before one goes out regardless.
    static constexpr int kMaxRechecks = 2;
    static inline const QString kPinRefused = QStringLiteral(
        "Couldn't pin the index. Allow pinning messages in the storage chat so other devices can find your files.");
    static inline const QString kImportFailed = QStringLiteral("New media in the chat couldn't be imported: ");
    static inline const QString kForeignPin = QStringLiteral(
        "The message pinned in the storage chat is not your drive's index, and this device doesn't know where the "
        "index is. Unpin that message, or sync a device that already has this drive, to see your files here.");

    SyncRun(LocalDriveState state, const Clock& clock, Options options);

    Step step() const { return step_; }
    const LocalDriveState& state() const { return state_; }

    // What the current step works on.
    const QList<std::int64_t>& messageIds() const { return ids_; }
    std::int64_t messageId() const { return messageId_; }
    const DriveIndex& index() const { return plan_.published; }
    std::int64_t scanAfter() const { return state_.index.importedUpTo; }
    QSet<QString> scanStamps() const;
    ScanMemory scanMemory() const;
    std::int64_t acknowledgement() const { return acknowledge_.value_or(0); }
    std::int64_t listAfter() const;
    // The messages the device accounts for: the index, parts, pending deletes.
    QSet<std::int64_t> knownMessages() const;
    // Whether a listing can settle anything while `running` uploads run:
    // their own messages are left to them.
    bool listingSettles(const QSet<QString>& running) const;

    // How the step went.
    void succeeded();
    void fetched(const PinnedRead& read);
    void sent(std::optional<std::int64_t> messageId); // send; copyIndex (none: the message is gone)
    // `failure`: what the scan stopped on after finding something to keep.
    void scanned(const ForwardedScan& scan, const std::optional<StepFailure>& failure = std::nullopt);
    // The index messages of `listing` that may be a send of this device's
    // whose answer never came: their documents tell.
    QList<std::int64_t> indexesToRead(const DriveListing& listing) const;
    // `running`: the uploads that run on this device now; their messages are
    // left alone. `documents`: the indexes read of `indexesToRead`, opened.
    void listed(const std::optional<DriveListing>& listing, const QSet<QString>& running,
                const QHash<std::int64_t, DriveIndex>& documents = {});
    // lookForIndex: the index the look found, as read; none when it found none.
    void looked(const std::optional<PinnedRead>& found);
    // recheck: the pin as it is now.
    void rechecked(const PinnedRead& read);
    void failed(const StepFailure& failure);

    // Once finished.
    SyncStatus status() const { return status_; }
    const std::optional<QString>& message() const { return message_; }
    // Whether the run read the pinned index, or found nothing pinned.
    bool hasFetched() const { return fetched_; }
    Look look() const { return look_; }
    // The index the run fetched and planned over, when it found one.
    const std::optional<FetchedIndex>& fetchedIndex() const { return remote_; }
    // Everything the run's next steps depend on, as bytes: two runs with
    // equal fingerprints go on alike. States equal to `besides` are left out;
    // the states and indexes it holds go in as `documents` writes them: by
    // default their documents, or anything as telling and shorter (a digest
    // of them, say) that holds no line break, '=' nor '~'.
    struct Documents {
        std::function<QByteArray(const LocalDriveState&)> state = &LocalDriveState::toDocument;
        std::function<QByteArray(const DriveIndex&)> index = &DriveIndex::toDocument;
    };
    QByteArray fingerprint(const LocalDriveState& besides, const Documents& documents) const;
    QByteArray fingerprint(const LocalDriveState& besides = {}) const;

private:
    enum class Phase {
        scan, acknowledge, fetch, copy, pinCopy, dropCopy, repin, look, recheck, save, edit, pinEdit, send, pinSent,
        dropSent, hunt, flush, finished
    };

    void go(Phase phase);
    // Writes the state, then goes on with `then`.
    void save(Phase then);
    // Messages for a later delete, each once.
    void deleteLater(const QList<std::int64_t>& ids);

    void plan();
    // Whether `read` shows the pin as the plan found it.
    bool unmoved(const PinnedRead& read) const;
    // Nothing pinned: the index this device knows is pinned again, or looked for.
    void unpinned();
    // Whether this device has never held an index of the drive.
    bool knowsNoDrive() const { return state_.knowsNoDrive(); }
    // A device that knows no drive looks for one before it plans, unless a
    // look found none and it has nothing to put out yet.
    bool mustLook() const { return knowsNoDrive() && !(state_.lookedEmpty && !state_.hasPendingChanges()); }
    void publish();
    void publishBySend();
    bool sentIndex(std::int64_t id, const DriveIndex* document) const;
    void markAnswered();
    void hunt();
    void flush();
    void finish(SyncStatus status, std::optional<QString> message = std::nullopt);
    // Ends the run as it went: synced, unless the import failed.
    void done();
    void finish(const StepFailure& failure);
    // What a failed pin of the index ends the run with: a refusal in the user's words.
    static StepFailure pinFailure(const StepFailure& failure);
    // A pin of the index message `sent` failed: a refusal drops it in `drop`.
    void pinFailed(const StepFailure& failure, Phase drop, std::int64_t sent);

    LocalDriveState state_;
    LocalDriveState saved_; // as last written
    const Clock* clock_;
    Options options_;
    Step step_ = Step::scan;
    Phase phase_ = Phase::scan;
    Phase afterSave_ = Phase::finished;

    QList<std::int64_t> ids_;
    std::int64_t messageId_ = 0;
    std::optional<std::int64_t> acknowledge_;
    bool scanMore_ = false;
    int scans_ = 0;
    std::optional<QString> scanFailure_;
    Look look_ = Look::none;
    std::optional<FetchedIndex> remote_;
    bool copied_ = false;
    bool fetched_ = false;
    std::optional<std::int64_t> copy_;
    std::optional<std::int64_t> repin_; // the index message pinned again
    bool repinned_ = false;
    // The index a recheck found gone: the drive as it last stood, read only.
    std::optional<FetchedIndex> vanished_;
    SyncPlan plan_;
    LocalDriveState planned_; // the state the plan was made from
    int rechecks_ = 0;
    std::optional<std::int64_t> sentId_;
    std::optional<std::int64_t> previousIndexMessage_;
    std::optional<StepFailure> pending_; // the failure to end with once a clean-up step is done

    SyncStatus status_ = SyncStatus::syncing;
    std::optional<QString> message_;
};

} // namespace kelpbox
