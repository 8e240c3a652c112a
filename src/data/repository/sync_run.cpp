#include "data/repository/sync_run.h"

#include "data/repository/drive_import.h"
#include "data/repository/storage_backend.h"

#include <QDebug>

#include <algorithm>

namespace kelpbox {

namespace {

// "kx1;id=<upload id>;...": the upload a part or thumbnail belongs to.
std::optional<QString> uploadOfCaption(const QString& caption) {
    static const QString head = QString::fromLatin1(kPartCaptionTag) + QStringLiteral("id=");
    if (!caption.startsWith(head))
        return std::nullopt;
    const qsizetype end = caption.indexOf(QLatin1Char(';'), head.size());
    return caption.mid(head.size(), end < 0 ? -1 : end - head.size());
}

QString partTagOf(const QString& uploadId) {
    return QString::fromLatin1(kPartCaptionTag) + QStringLiteral("id=") + uploadId + QLatin1Char(';');
}

// Whether a listing looks for `hunt`: not while its upload runs, as its messages are left to it.
bool looksFor(const StrayHunt& hunt, const QSet<QString>& running) {
    const auto upload = uploadOfCaption(hunt.tag);
    return !upload || !running.contains(*upload);
}

// Whether a listing made at `now` ends `hunt`: not while a cut-off send may still land.
bool settles(const StrayHunt& hunt, const QSet<QString>& running, DateTime now) {
    return looksFor(hunt, running) && (!hunt.until || now >= *hunt.until);
}

// Whether a listing settles what a paused upload may have left: a running
// upload's messages are left to it.
bool settles(const PendingUpload& upload, const QSet<QString>& running) {
    return upload.sentAfter && !running.contains(upload.id);
}

} // namespace

SyncRun::SyncRun(LocalDriveState state, const Clock& clock, Options options)
    : state_(std::move(state)), saved_(state_), clock_(&clock), options_(options) {
    go(options_.firstLoad ? Phase::fetch : Phase::scan);
}

QSet<QString> SyncRun::scanStamps() const { return sourceStampsIn(state_.index); }

ScanMemory SyncRun::scanMemory() const { return ScanMemory{importedOrigins(state_.index), state_.failingImport}; }

std::int64_t SyncRun::listAfter() const {
    std::optional<std::int64_t> after;
    auto lower = [&](std::int64_t a) { after = after ? std::min(*after, a) : a; };
    for (const StrayHunt& h : state_.hunts)
        lower(h.after);
    for (const PendingUpload& u : state_.pendingUploads)
        if (u.sentAfter)
            lower(*u.sentAfter);
    return after.value_or(0);
}

void SyncRun::go(Phase phase) {
    phase_ = phase;
    switch (phase) {
    case Phase::scan:
        step_ = Step::scan;
        return;
    case Phase::acknowledge:
        step_ = Step::acknowledge;
        return;
    case Phase::fetch:
        step_ = Step::fetch;
        return;
    case Phase::copy:
        messageId_ = *state_.indexMessageId;
        step_ = Step::copyIndex;
        return;
    case Phase::pinCopy:
    case Phase::pinSent:
        messageId_ = phase == Phase::pinCopy ? *copy_ : *sentId_;
        step_ = Step::pin;
        return;
    case Phase::pinEdit:
        messageId_ = *plan_.edit;
        step_ = Step::pin;
        return;
    case Phase::repin:
        messageId_ = *repin_;
        step_ = Step::pin;
        return;
    case Phase::look:
        step_ = Step::lookForIndex;
        return;
    case Phase::recheck:
        step_ = Step::recheck;
        return;
    case Phase::dropCopy:
    case Phase::dropSent:
        ids_ = {phase == Phase::dropCopy ? *copy_ : *sentId_};
        step_ = Step::deleteMessages;
        return;
    case Phase::edit:
        messageId_ = *plan_.edit;
        step_ = Step::edit;
        return;
    case Phase::send:
        step_ = Step::send;
        return;
    case Phase::hunt:
        return hunt();
    case Phase::flush:
        return flush();
    case Phase::save:
        step_ = Step::save;
        return;
    case Phase::finished:
        step_ = Step::finished;
        return;
    }
}

void SyncRun::save(Phase then) {
    afterSave_ = then;
    go(Phase::save);
}


void SyncRun::succeeded() {
    switch (phase_) {
    case Phase::save:
        saved_ = state_;
        return go(afterSave_);
    case Phase::acknowledge:
        return go(scanMore_ && scans_ < kMaxScanBatches ? Phase::scan : Phase::fetch);
    case Phase::pinCopy:
        // The copy is the index on top now; the old message goes.
        if (state_.indexMessageId && *state_.indexMessageId != *copy_)
            state_.pendingDeletes.append(*state_.indexMessageId);
        state_.indexMessageId = *copy_;
        copied_ = true;
        return save(Phase::fetch);
    case Phase::dropCopy:
    case Phase::dropSent:
        return finish(*pending_);
    case Phase::edit:
        if (plan_.pinAfterEdit)
            return go(Phase::pinEdit);
        markAnswered();
        return save(Phase::hunt);
    case Phase::pinEdit:
        markAnswered();
        return save(Phase::hunt);
    case Phase::repin:
        // The index is on top again: it is read as any pinned index is.
        repinned_ = true;
        return go(Phase::fetch);
    case Phase::pinSent:
        // Pinned: the old index message goes, now that others can find the new one.
        if (previousIndexMessage_ && *previousIndexMessage_ != *sentId_) {
            state_.pendingDeletes.append(*previousIndexMessage_);
            for (OwnPublish& p : state_.ownPublishes)
                p.retired.removeAll(*previousIndexMessage_);
        }
        markAnswered();
        return save(Phase::hunt);
    case Phase::flush: {
        const QSet<std::int64_t> deleted(ids_.begin(), ids_.end());
        state_.pendingDeletes.removeIf([&](std::int64_t id) { return deleted.contains(id); });
        return done();
    }
    default:
        return;
    }
}

void SyncRun::deleteLater(const QList<std::int64_t>& ids) {
    for (std::int64_t id : ids)
        state_.deleteLater(id);
}

void SyncRun::scanned(const ForwardedScan& scan, const std::optional<StepFailure>& failure) {
    ++scans_;
    acknowledge_ = scan.acknowledge;
    scanMore_ = scan.more && !failure;
    state_ = withImported(state_, scan, *clock_);
    if (failure) {
        // What the scan found is kept; a wait the service asked for is kept
        // too, by the acknowledgement as well: its updates come again.
        if (failure->kind == StepFailure::Kind::rateLimited) {
            acknowledge_.reset();
            return finish(*failure);
        }
        // The run goes on and says so at its end, as long as the failure lasts.
        scanFailure_ = kImportFailed + failure->text;
    }
    save(acknowledge_ ? Phase::acknowledge : Phase::fetch);
}

void SyncRun::fetched(const PinnedRead& read) {
    switch (read.kind) {
    case PinnedMessage::Kind::index:
        fetched_ = true;
        remote_ = FetchedIndex{read.index, read.messageId, true, repinned_ && read.messageId == repin_};
        return plan();
    case PinnedMessage::Kind::none:
        fetched_ = true;
        remote_.reset();
        return unpinned();
    case PinnedMessage::Kind::foreign:
        // The index may be below it: the device that knows it puts a copy
        // back on top. One that knows none never publishes over a drive it
        // cannot see.
        if (state_.indexMessageId && !copied_ && !options_.firstLoad)
            return go(Phase::copy);
        return finish(SyncStatus::error, kForeignPin);
    }
}

void SyncRun::unpinned() {
    if (repinned_)
        return plan(); // pinned again and gone at once: this device's drive goes out as it is
    if (state_.indexMessageId && !options_.firstLoad) {
        // The user unpinned it: what it holds now is read before anything goes out.
        repin_ = *state_.indexMessageId;
        return go(Phase::repin);
    }
    // A device that has never held the drive's index looks for it first,
    // where the back end can read the chat; what it does not find, it starts.
    if (mustLook())
        return go(Phase::look);
    plan();
}

void SyncRun::looked(const std::optional<PinnedRead>& found) {
    if (found && found->kind == PinnedMessage::Kind::index) {
        // Only read: nothing shows this device made it, so it is never pinned,
        // edited or deleted; the drive goes out in a message of its own.
        remote_ = FetchedIndex{found->index, found->messageId, false};
        return plan();
    }
    // No index the look could reach: a new drive.
    state_.lookedEmpty = true;
    plan();
}

void SyncRun::plan() {
    // Nothing pinned any more, nor pinned again: the index this run read
    // holds what other devices published, and goes out in a message of its own.
    if (!remote_ && vanished_)
        remote_ = vanished_;
    planned_ = state_;
    plan_ = planSync(state_, remote_, *clock_);
    state_ = plan_.next;
    if (plan_.action == SyncPlan::Action::publish) {
        if (options_.recheck && rechecks_ < kMaxRechecks)
            return go(Phase::recheck);
        return publish();
    }
    if (options_.firstLoad)
        return done();
    go(Phase::hunt);
}

bool SyncRun::unmoved(const PinnedRead& read) const {
    if (!remote_ || !remote_->pinned)
        return read.kind == PinnedMessage::Kind::none;
    return read.kind == PinnedMessage::Kind::index && read.messageId == remote_->messageId &&
           read.index == remote_->index;
}

void SyncRun::rechecked(const PinnedRead& read) {
    if (unmoved(read))
        return publish();
    // Another device published since the fetch: the plan is made again over
    // its index, from the state as it was before, nothing having gone out.
    if (read.kind == PinnedMessage::Kind::none && remote_ && remote_->pinned)
        vanished_ = FetchedIndex{remote_->index, remote_->messageId, false};
    ++rechecks_;
    state_ = planned_;
    fetched(read);
}

void SyncRun::publish() {
    // The publish is recorded before anything goes out.
    previousIndexMessage_ = state_.indexMessageId;
    if (plan_.edit)
        return save(Phase::edit);
    publishBySend();
}

void SyncRun::publishBySend() {
    // Should the answer to the send not come, the message is found later.
    // Above the index a look found too: that one is not this device's.
    const std::int64_t after = std::max(state_.highestKnownMessageId(), remote_ ? remote_->messageId : 0);
    const DriveIndex& sending = plan_.published;
    state_.hunts.append(StrayHunt{QString::fromLatin1(kIndexCaptionTag), after, std::nullopt, sending.revision,
                                  sending.lineage.contains(state_.deviceId)
                                      ? std::optional(sending.lineage.value(state_.deviceId))
                                      : std::nullopt});
    // Should the run end before the pin is written down, the message this
    // one replaces goes once a read shows the publish landed.
    if (previousIndexMessage_ && !state_.ownPublishes.isEmpty()) {
        QList<std::int64_t>& retired = state_.ownPublishes.last().retired;
        if (!retired.contains(*previousIndexMessage_))
            retired.append(*previousIndexMessage_);
    }
    save(Phase::send);
}

void SyncRun::sent(std::optional<std::int64_t> messageId) {
    if (phase_ == Phase::copy) {
        if (!messageId)
            return finish(SyncStatus::error, kForeignPin);
        copy_ = *messageId;
        return go(Phase::pinCopy);
    }
    sentId_ = *messageId;
    state_.hunts.removeLast(); // its id is known: nothing to look for
    state_.indexMessageId = *messageId;
    save(Phase::pinSent);
}

void SyncRun::markAnswered() {
    // The publish holds every earlier one of this device: those whose answer
    // never came, or that were refused, are settled with it.
    for (OwnPublish& p : state_.ownPublishes)
        if (p.seq <= state_.publishSeq)
            p.answered = true;
}

void SyncRun::hunt() {
    bool wanted = !state_.hunts.isEmpty();
    for (const PendingUpload& u : state_.pendingUploads)
        wanted = wanted || u.sentAfter.has_value();
    if (!wanted || options_.skipLook)
        return flush();
    phase_ = Phase::hunt;
    step_ = Step::listMessages;
}

QSet<std::int64_t> SyncRun::knownMessages() const {
    QSet<std::int64_t> known = state_.accountedMessages();
    if (remote_)
        known.insert(remote_->messageId);
    return known;
}

bool SyncRun::listingSettles(const QSet<QString>& running) const {
    for (const StrayHunt& h : state_.hunts)
        if (looksFor(h, running))
            return true;
    for (const PendingUpload& u : state_.pendingUploads)
        if (settles(u, running))
            return true;
    return false;
}

// Whether a look for a lost index send takes index message `id`: with
// `document` (what it holds, when read), only the document that send held.
bool SyncRun::sentIndex(std::int64_t id, const DriveIndex* document) const {
    return std::any_of(state_.hunts.cbegin(), state_.hunts.cend(), [&](const StrayHunt& h) {
        if (h.tag != QLatin1String(kIndexCaptionTag) || !h.publish || id <= h.after)
            return false;
        return !document || (h.revision == document->revision && document->lineage.contains(state_.deviceId) &&
                             h.publish == document->lineage.value(state_.deviceId));
    });
}

QList<std::int64_t> SyncRun::indexesToRead(const DriveListing& listing) const {
    const QSet<std::int64_t> referenced = knownMessages();
    QList<std::int64_t> ids;
    for (const DriveMessage& m : listing.messages)
        if (m.caption.startsWith(QLatin1String(kIndexCaptionTag)) && !referenced.contains(m.messageId) &&
            sentIndex(m.messageId, nullptr))
            ids.append(m.messageId);
    return ids;
}

void SyncRun::listed(const std::optional<DriveListing>& listing, const QSet<QString>& running,
                     const QHash<std::int64_t, DriveIndex>& documents) {
    const QSet<std::int64_t> referenced = knownMessages();
    QHash<QString, std::int64_t> partsAfter; // by caption tag
    for (const PendingUpload& u : state_.pendingUploads)
        if (settles(u, running))
            partsAfter.insert(partTagOf(u.id), *u.sentAfter);
    for (const StrayHunt& h : state_.hunts) {
        if (const auto upload = uploadOfCaption(h.tag); upload && !running.contains(*upload))
            partsAfter.insert(h.tag, std::min(partsAfter.value(h.tag, h.after), h.after));
    }
    const DriveListing found = listing.value_or(DriveListing{});
    if (listing && listingSettles(running))
        look_ = Look::done;
    for (const DriveMessage& m : found.messages) {
        if (referenced.contains(m.messageId))
            continue;
        bool stray = false;
        if (m.caption.startsWith(QLatin1String(kIndexCaptionTag))) {
            const auto document = documents.constFind(m.messageId);
            stray = document != documents.cend() && sentIndex(m.messageId, &*document);
        } else if (const auto upload = uploadOfCaption(m.caption))
            stray = partsAfter.contains(partTagOf(*upload)) && m.messageId > partsAfter.value(partTagOf(*upload));
        if (stray)
            state_.pendingDeletes.append(m.messageId);
    }
    if (found.upTo) {
        // The look stopped short: what it reached is settled, the rest waits for the next run.
        for (StrayHunt& h : state_.hunts)
            if (looksFor(h, running))
                h.after = std::max(h.after, *found.upTo);
        for (PendingUpload& u : state_.pendingUploads)
            if (settles(u, running))
                u.sentAfter = std::max(*u.sentAfter, *found.upTo);
        return save(Phase::flush);
    }
    // Done with everything not left to a running upload; a back end that
    // cannot list the chat leaves nothing to look for either.
    state_.hunts.removeIf([&](const StrayHunt& h) { return settles(h, running, clock_->now()); });
    // Every message in the chat now is at most this id: a paused upload's
    // send that the chat stores after the look lands above it.
    std::int64_t seen = state_.highestKnownMessageId();
    for (const DriveMessage& m : found.messages)
        seen = std::max(seen, m.messageId);
    // A hunt still open looks only above this next time, not again through what it saw.
    if (listing)
        for (StrayHunt& h : state_.hunts)
            if (looksFor(h, running))
                h.after = std::max(h.after, seen);
    for (PendingUpload& u : state_.pendingUploads) {
        if (!settles(u, running))
            continue;
        if (listing)
            u.lookedUpTo = std::max({u.lookedUpTo.value_or(0), *u.sentAfter, seen});
        u.sentAfter.reset();
    }
    save(Phase::flush);
}

void SyncRun::flush() {
    // An id of the chat the drive moved from names another message here.
    const QSet<std::int64_t> old(state_.oldChatMessages.begin(), state_.oldChatMessages.end());
    state_.pendingDeletes.removeIf([&](std::int64_t id) { return old.contains(id); });
    if (state_.pendingDeletes.isEmpty())
        return done();
    ids_ = state_.pendingDeletes;
    phase_ = Phase::flush;
    step_ = Step::deleteMessages;
}

void SyncRun::failed(const StepFailure& failure) {
    switch (phase_) {
    case Phase::scan:
        // A wait the service asked for is kept: nothing more goes out in this run.
        if (failure.kind == StepFailure::Kind::rateLimited)
            return finish(failure);
        // The import cannot hold the drive back: the run goes on and says so at its end.
        scanFailure_ = kImportFailed + failure.text;
        return go(Phase::fetch);
    case Phase::acknowledge:
        if (failure.kind == StepFailure::Kind::rateLimited)
            return finish(failure);
        return go(Phase::fetch); // given again next time, and known by then
    case Phase::copy:
        return finish(failure);
    case Phase::pinCopy:
        return pinFailed(failure, Phase::dropCopy, *copy_);
    case Phase::dropCopy:
    case Phase::dropSent:
        state_.pendingDeletes.append(ids_); // deleted by a later run
        return finish(*pending_);
    case Phase::save:
        // Nothing more is written: the run ends with what was saved before.
        state_ = saved_;
        status_ = SyncStatus::error;
        message_ = failure.text;
        return go(Phase::finished);
    case Phase::edit:
        if (failure.kind == StepFailure::Kind::notFound)
            state_.indexGone(messageId_, state_.publishSeq);
        if (failure.kind == StepFailure::Kind::refused || failure.kind == StepFailure::Kind::notFound)
            return publishBySend(); // gone or not editable: a new message takes its place
        return finish(failure);
    case Phase::repin:
        if (failure.kind == StepFailure::Kind::notFound) {
            // Deleted: the drive goes out as this device holds it, or is looked for.
            state_.indexGone(*repin_, state_.publishSeq + 1);
            if (state_.indexMessageId == repin_)
                state_.indexMessageId.reset();
            repinned_ = true;
            return mustLook() ? go(Phase::look) : plan();
        }
        return finish(pinFailure(failure));
    case Phase::recheck:
        // Nothing went out: the next run plans again.
        state_ = planned_;
        return finish(failure);
    case Phase::look:
        // The look is no step of its own: a drive it could not look through
        // goes on as a new one, unless the chat is out of reach.
        if (failure.kind == StepFailure::Kind::offline || failure.kind == StepFailure::Kind::locked ||
            failure.kind == StepFailure::Kind::rateLimited)
            return finish(failure);
        qInfo().noquote() << "the look for the index failed:" << failure.text;
        return plan();
    case Phase::pinEdit:
        return finish(pinFailure(failure));
    case Phase::send:
        return finish(failure); // an answer that never came is looked for by the hunt
    case Phase::pinSent:
        state_.indexMessageId = previousIndexMessage_;
        return pinFailed(failure, Phase::dropSent, *sentId_);
    case Phase::hunt:
        // Out of reach, the run is offline and the look goes again with the
        // next; a refusal waits a while, and the run's status is its steps'.
        if (failure.kind == StepFailure::Kind::offline || failure.kind == StepFailure::Kind::rateLimited)
            return finish(failure);
        qInfo().noquote() << "the look for unrecorded messages was refused:" << failure.text;
        look_ = Look::refused;
        return flush();
    case Phase::flush:
        if (failure.kind == StepFailure::Kind::notFound)
            return succeeded();
        if (failure.kind == StepFailure::Kind::rateLimited)
            return finish(failure); // tried again by the next run, once the wait has passed
        return done(); // tried again by the next run
    default:
        return finish(failure);
    }
}

QByteArray SyncRun::fingerprint(const LocalDriveState& besides) const { return fingerprint(besides, Documents{}); }

QByteArray SyncRun::fingerprint(const LocalDriveState& besides, const Documents& documents) const {
    Json j = Json::object();
    j["step"] = int(step_);
    j["phase"] = int(phase_);
    j["afterSave"] = int(afterSave_);
    j["firstLoad"] = options_.firstLoad;
    j["skipLook"] = options_.skipLook;
    j["look"] = int(look_);
    Json ids = Json::array();
    for (std::int64_t id : ids_)
        ids.push_back(id);
    j["ids"] = std::move(ids);
    j["messageId"] = messageId_;
    j["acknowledge"] = jsonOrNull(acknowledge_);
    j["scanMore"] = scanMore_;
    j["scans"] = scans_;
    j["scanFailure"] = jsonOrNull(scanFailure_);
    j["remote"] = remote_ ? Json{remote_->messageId, remote_->pinned, remote_->repinned} : Json();
    j["copied"] = copied_;
    j["fetched"] = fetched_;
    j["copy"] = jsonOrNull(copy_);
    j["repin"] = jsonOrNull(repin_);
    j["repinned"] = repinned_;
    j["vanished"] = vanished_ ? Json(vanished_->messageId) : Json();
    j["rechecks"] = rechecks_;
    j["plan"] = {{"action", int(plan_.action)}, {"edit", jsonOrNull(plan_.edit)}, {"pin", plan_.pinAfterEdit}};
    j["sent"] = jsonOrNull(sentId_);
    j["previous"] = jsonOrNull(previousIndexMessage_);
    if (pending_)
        j["pending"] = {{"kind", int(pending_->kind)}, {"text", toStd(pending_->text)}};
    j["status"] = int(status_);
    j["message"] = jsonOrNull(message_);
    // The large parts as `documents` writes them, each left out where it equals one already written.
    QByteArray out = jsonDump(j);
    out += state_ == besides ? QByteArray("\n=") : '\n' + documents.state(state_);
    out += saved_ == besides   ? QByteArray("\n=")
           : saved_ == state_ ? QByteArray("\n~")
                              : '\n' + documents.state(saved_);
    auto index = [&](const DriveIndex& i) { return i == state_.index ? QByteArray("\n=") : '\n' + documents.index(i); };
    if (remote_)
        out += index(remote_->index);
    out += index(plan_.published);
    if (vanished_)
        out += index(vanished_->index);
    if (phase_ == Phase::recheck)
        out += planned_ == state_ ? QByteArray("\n=") : '\n' + documents.state(planned_);
    return out;
}

void SyncRun::finish(SyncStatus status, std::optional<QString> message) {
    status_ = status;
    message_ = std::move(message);
    // What changed since the last save is written before the run ends.
    if (state_ != saved_)
        return save(Phase::finished);
    go(Phase::finished);
}

void SyncRun::done() {
    if (scanFailure_)
        return finish(SyncStatus::error, scanFailure_);
    finish(SyncStatus::synced);
}

StepFailure SyncRun::pinFailure(const StepFailure& failure) {
    if (failure.kind != StepFailure::Kind::refused)
        return failure;
    qInfo().noquote() << "the pin was refused:" << failure.text;
    return StepFailure{StepFailure::Kind::other, kPinRefused};
}

void SyncRun::pinFailed(const StepFailure& failure, Phase drop, std::int64_t sent) {
    if (failure.kind == StepFailure::Kind::refused) {
        // An unpinned message is no index: it goes.
        pending_ = pinFailure(failure);
        return go(drop);
    }
    // The pin may have landed: the next fetch tells.
    if (!state_.unpinnedIndexes.contains(sent))
        state_.unpinnedIndexes.append(sent);
    finish(failure);
}

void SyncRun::finish(const StepFailure& failure) {
    switch (failure.kind) {
    case StepFailure::Kind::offline:
        return finish(SyncStatus::offline);
    case StepFailure::Kind::locked:
        return finish(SyncStatus::locked);
    default:
        return finish(SyncStatus::error, failure.text);
    }
}

} // namespace kelpbox
