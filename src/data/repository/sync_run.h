#pragma once

// One sync run as a sequence of steps, with no I/O of its own: each step
// asks its driver for one thing (a chat call, a save of the state) and is
// told how it went. The app's sync engine drives it over the storage back
// end; the model check drives the same run over an in-memory chat.
//
// A run imports what the chat received, fetches the pinned index, carries
// out the merge's plan (sections of which are recorded in the state before
// they go out), looks for messages this device sent without learning their
// ids, and deletes what is due.

#include "data/repository/sync_plan.h"

#include "models/drive_records.h"

#include <QSet>

#include <optional>

namespace kelpbox {

// How one step failed, as the run needs to tell it.
struct StepFailure {
    enum class Kind {
        offline,  // the chat was out of reach or its answer never came
        refused,  // the service said no
        notFound, // the message is gone
        locked,   // the drive's key is missing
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
        lookForIndex,   // an index message below `lookBelow()`, nothing being pinned
        finished,
    };
    struct Options {
        // The first load of a device with no state: fetch and take what is there, nothing else.
        bool firstLoad = false;
        // Leave out the look for messages this device sent without learning
        // their ids: the chat refused the last one, not long ago.
        bool skipLook = false;
        // The user was told of a refused look already: another refusal goes untold.
        bool lookRefusalTold = false;
        // Each listing leaves copies in the chat: a look for strays is not
        // kept open for late sends, where every sync would list again.
        bool listingLeavesTraces = false;
    };
    // How the run's look for this device's unrecorded messages went.
    enum class Look { none, done, refused };

    static constexpr int kMaxScanBatches = 20;
    static inline const QString kPinRefused = QStringLiteral(
        "Couldn't pin the index (%1). Allow pinning messages in the storage chat so other devices can find your "
        "files.");
    static inline const QString kLookRefused = QStringLiteral(
        "Couldn't look through the storage chat for copies that interrupted uploads may have left there (%1). "
        "Your files are safe; Kelpbox looks again later.");
    // Looks of one run back through a chat whose index is not pinned.
    static constexpr int kMaxLooks = 4;
    static inline const QString kIndexNotPinned = QStringLiteral(
        "The drive's index is not pinned in the storage chat, and this device is still looking back through the "
        "chat for it. Pin the message \"kelpbox-index.json\" there, or sync a device that already has this drive, "
        "to see your files here.");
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
    std::int64_t acknowledgement() const { return acknowledge_.value_or(0); }
    std::int64_t listAfter() const;
    std::optional<std::int64_t> lookBelow() const { return state_.lookBelow; }
    // The messages the device accounts for: the index, parts, pending deletes.
    QSet<std::int64_t> knownMessages() const;
    // Whether a listing can settle anything while `running` uploads run:
    // their own messages are left to them.
    bool listingSettles(const QSet<QString>& running) const;

    // How the step went.
    void succeeded();
    void fetched(const PinnedRead& read);
    void sent(std::optional<std::int64_t> messageId); // send; copyIndex (none: the message is gone)
    void scanned(const ForwardedScan& scan);
    // During the scan, before its first copy: `journal` is recorded, and
    // written by the driver (then `journaled`), so that a process that dies
    // before the scan ends leaves a hunt for what it made.
    void importing(const ImportJournal& journal);
    void journaled() { saved_ = state_; }
    // `running`: the uploads that run on this device now; their messages are left alone.
    void listed(const std::optional<DriveListing>& listing, const QSet<QString>& running);
    // lookForIndex: `found` is the index the look found, as read.
    void looked(const IndexLook& look, const std::optional<PinnedRead>& found);
    void failed(const StepFailure& failure);

    // Once finished.
    SyncStatus status() const { return status_; }
    const std::optional<QString>& message() const { return message_; }
    // Whether the run read the pinned index.
    bool hasFetched() const { return fetched_; }
    Look look() const { return look_; }
    // The index the run fetched and planned over, when it found one.
    const std::optional<FetchedIndex>& fetchedIndex() const { return remote_; }
    // Everything the run's next steps depend on, as bytes: two runs with
    // equal fingerprints go on alike. States equal to `besides` are left out.
    QByteArray fingerprint(const LocalDriveState& besides = {}) const;

private:
    enum class Phase {
        scan, acknowledge, fetch, copy, pinCopy, dropCopy, repin, look, save, edit, pinEdit, send, pinSent, dropSent,
        hunt, flush, finished
    };

    void go(Phase phase);
    // Writes the state, then goes on with `then`.
    void save(Phase then);
    // Messages for a later delete, each once.
    void deleteLater(const QList<std::int64_t>& ids);

    void plan();
    // Nothing pinned: the index this device knows is pinned again, or looked for.
    void unpinned();
    // Looks for the index once the state is written; on a road whose look
    // leaves copies, with a hunt for them should the process die during it.
    void startLook();
    // Whether this device has never held an index of the drive.
    bool knowsNoDrive() const { return state_.knowsNoDrive(); }
    // A device that knows no drive looks for one before it plans, unless a
    // look found none and it has nothing to put out yet.
    bool mustLook() const { return knowsNoDrive() && !(state_.lookedEmpty && !state_.hasPendingChanges()); }
    void publish();
    void publishBySend();
    void markAnswered();
    void hunt();
    // The chat refused the look: it waits, and the run says so unless the user was told already.
    void lookRefused(const QString& text);
    // What `found` shows that a dead import scan made, by the hunts it left.
    void sortImportTraces(const DriveListing& found, const QSet<std::int64_t>& referenced);
    void flush();
    void finish(SyncStatus status, std::optional<QString> message = std::nullopt);
    // Ends the run as it went: synced, unless the import failed or a refused look is to be told.
    void done();
    void finish(const StepFailure& failure);
    QString pinRefusal(const QString& text) const;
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
    std::optional<QString> lookFailure_;
    std::optional<FetchedIndex> remote_;
    bool copied_ = false;
    bool fetched_ = false;
    std::optional<std::int64_t> copy_;
    std::optional<std::int64_t> repin_; // the index message pinned again
    bool repinned_ = false;
    int looks_ = 0;
    std::optional<StrayHunt> lookHunt_; // ended by the look's own answer
    std::optional<StrayHunt> importHunt_; // ended by the scan's own result
    SyncPlan plan_;
    std::optional<std::int64_t> sentId_;
    std::optional<std::int64_t> previousIndexMessage_;
    std::optional<StepFailure> pending_; // the failure to end with once a clean-up step is done

    SyncStatus status_ = SyncStatus::syncing;
    std::optional<QString> message_;
};

} // namespace kelpbox
