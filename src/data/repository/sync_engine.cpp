#include "data/repository/sync_engine.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

#include <QDebug>

namespace kelpbox {

StepFailure stepFailureOf(const std::exception_ptr& error) {
    switch (failureKind(error)) {
    case FailureKind::offline:
    case FailureKind::replyLost: return {StepFailure::Kind::offline, failureText(error)};
    case FailureKind::locked: return {StepFailure::Kind::locked, failureText(error)};
    case FailureKind::notFound: return {StepFailure::Kind::notFound, failureText(error)};
    case FailureKind::rateLimited: return {StepFailure::Kind::rateLimited, failureText(error)};
    default: break;
    }
    try {
        std::rethrow_exception(error);
    } catch (const TelegramApiException&) {
        return {StepFailure::Kind::refused, failureText(error)};
    } catch (...) {
        return {StepFailure::Kind::other, failureText(error)};
    }
}

SyncEngine::SyncEngine(Parts parts) : p_(std::move(parts)) {}

void SyncEngine::listenToChat() {
    if (disposed_)
        return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    chatChanges_ = p_.backend->chatChanges().listen([weak] {
        if (auto engine = weak.lock())
            engine->onChatChanged();
    });
}

void SyncEngine::onChatChanged() {
    if (disposed_)
        return;
    const std::uint64_t generation = ++debounceGeneration_;
    detach(debounceThenSync(weak_from_this(), generation, p_.sleeper, stop_.token()), "sync after a chat change");
}

QCoro::Task<> SyncEngine::debounceThenSync(std::weak_ptr<SyncEngine> weak, std::uint64_t generation, Sleeper* sleeper,
                                           StopToken stop) {
    if (!co_await sleeper->sleepOrStop(kChangeDebounce, stop))
        co_return;
    auto self = weak.lock();
    if (!self || self->disposed_ || self->debounceGeneration_ != generation)
        co_return; // replaced by a later event, or the drive is gone
    // A change that came during the start-up run may have come after its read: a run of its own.
    co_await self->queueRun();
}

void SyncEngine::setStatus(SyncStatus status, std::optional<QString> message, std::optional<bool> pending) {
    if (disposed_)
        return;
    const auto& current = p_.state->current();
    const bool isPending = pending ? *pending : (current && current->hasPendingChanges());
    syncState_.setValue(SyncState{status, isPending, std::move(message)});
}

void SyncEngine::setFailureStatus(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveLockedException&) {
        setStatus(SyncStatus::locked);
    } catch (const TelegramOfflineException&) {
        setStatus(SyncStatus::offline);
    } catch (...) {
        setStatus(SyncStatus::error, describe(error));
    }
}

void SyncEngine::markPending() {
    const SyncState shown = syncState_.value();
    setStatus(shown.status, shown.message, true);
}

QString SyncEngine::describe(const std::exception_ptr& error) {
    return failureText(error);
}

void SyncEngine::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    ++debounceGeneration_;
    stop_.stop();
    chatChanges_.cancel();
    syncState_.dispose();
}

QCoro::Task<> SyncEngine::sync() {
    auto self = shared_from_this();
    if (disposed_)
        co_return;
    // Asked for while the drive's first run reads the chat: that run serves,
    // so that a slow chat is not waited for twice.
    if (startupSync_.isValid() && !startupSync_.isDone()) {
        SharedFuture<> startup = startupSync_;
        co_await startup;
        co_return;
    }
    co_await queueRun();
}

QCoro::Task<> SyncEngine::syncAtStart() {
    auto self = shared_from_this();
    if (disposed_)
        co_return;
    Completer<> started;
    startupSync_ = started.future();
    started.completeFrom(queueRun());
    SharedFuture<> startup = startupSync_;
    co_await startup;
}

QCoro::Task<> SyncEngine::queueRun() {
    auto self = shared_from_this();
    if (disposed_)
        co_return;
    SharedFuture<> joined = waitingSync_;
    if (!joined.isValid()) {
        // Remembered before the run is queued: a run that starts at once forgets it itself.
        Completer<> run;
        joined = waitingSync_ = run.future();
        std::function<QCoro::Task<>()> job = [self] { return self->runJob(); };
        run.completeFrom(p_.state->serialized<void>(std::move(job)));
    }
    co_await joined;
}

QCoro::Task<> SyncEngine::runJob() {
    auto self = shared_from_this();
    std::exception_ptr unloaded;
    try {
        co_await p_.state->forJob();
    } catch (...) {
        unloaded = std::current_exception();
    }
    // Until the drive has loaded the run has read nothing, and a caller joins
    // it; from here on a new `sync` queues a further run behind this one.
    waitingSync_ = SharedFuture<>();
    if (unloaded)
        std::rethrow_exception(unloaded);
    co_await run({});
}

QCoro::Task<> SyncEngine::readPinned() {
    auto self = shared_from_this();
    co_await sync();
    if (lastRunFetched_)
        co_return;
    const SyncState shown = syncState_.value();
    if (shown.status == SyncStatus::offline)
        TelegramOfflineException::raise();
    if (shown.status != SyncStatus::locked)
        throw TelegramApiException::localCheck(
            shown.message.value_or(QString::fromUtf8("The drive could not be reached.")));
}

QCoro::Task<> SyncEngine::firstLoad() {
    auto self = shared_from_this();
    co_await run({.firstLoad = true});
}

QCoro::Task<> SyncEngine::run(SyncRun::Options options) {
    auto self = shared_from_this();
    if (refusedLook_)
        options.skipLook = p_.clock->monotonic() < refusedLook_->lookAgainAt;
    options.recheck = true;
    SyncRun steps(*p_.state->current(), *p_.clock, options);
    lastRead_.reset();
    setStatus(SyncStatus::syncing, std::nullopt, p_.state->current()->hasPendingChanges());
    // One deadline for the whole run: once the chat has left it unanswered
    // for as long as a call waits, the chat is out of reach and no other
    // call goes out, each of which would wait out a deadline of its own.
    const std::chrono::microseconds deadline = p_.backend->callDeadline();
    std::chrono::microseconds answered = p_.clock->monotonic();
    while (steps.step() != SyncRun::Step::finished) {
        const bool toChat = steps.step() != SyncRun::Step::save;
        std::exception_ptr failure;
        if (toChat && p_.clock->monotonic() - answered >= deadline) {
            failure = TelegramOfflineException::ptr();
        } else {
            try {
                co_await perform(steps);
            } catch (...) {
                failure = std::current_exception();
            }
            // Any answer, a refusal too, shows the chat within reach.
            if (toChat && !(failure && stepFailureOf(failure).kind == StepFailure::Kind::offline))
                answered = p_.clock->monotonic();
        }
        if (disposed_)
            co_return; // what the run learnt is dropped with the drive
        if (failure) {
            const StepFailure read = stepFailureOf(failure);
            if (read.kind == StepFailure::Kind::other)
                qInfo().noquote() << "sync step failed:" << read.text;
            steps.failed(read);
        }
    }
    // What the run ended with is current, written or not.
    p_.state->makeCurrent(steps.state());
    lastRunFetched_ = steps.hasFetched();
    everFetched_ = everFetched_ || lastRunFetched_;
    noteLook(steps.look());
    setStatus(steps.status(), steps.message());
}

void SyncEngine::noteLook(SyncRun::Look look) {
    using std::chrono::microseconds;
    switch (look) {
    case SyncRun::Look::none:
        return;
    case SyncRun::Look::done:
        refusedLook_.reset();
        return;
    case SyncRun::Look::refused: {
        const microseconds wait = refusedLook_ ? std::min<microseconds>(refusedLook_->waited * 2, kLongestRefusedLookWait)
                                               : microseconds(kRefusedLookWait);
        refusedLook_ = RefusedLook{p_.clock->monotonic() + wait, wait};
        return;
    }
    }
}

namespace {

// The frame's copy of `backend` keeps it alive until `call` ends.
template <typename T>
QCoro::Task<T> keepingAlive([[maybe_unused]] std::shared_ptr<StorageBackend> backend, QCoro::Task<T> call) {
    co_return co_await std::move(call);
}

// A call on the back end that disposal gives up on: a back end that never
// answers (a connect waiting for a network that never comes back) must not
// hold the drive past its disposal. The call itself runs on, keeping the back
// end alive until it ends.
template <typename T>
QCoro::Task<T> unlessDisposed(const std::shared_ptr<StorageBackend>& backend, const StopSource& disposal,
                              QCoro::Task<T> call) {
    Completer<T> done;
    done.completeFrom(keepingAlive(backend, std::move(call)));
    const auto waker = disposal.token().onStop(
        [done]() mutable { done.completeError(StateError(QStringLiteral("The drive is closed."))); });
    co_return co_await done.future();
}

} // namespace

// Every argument and result is a named local: g++ 12 destroys some
// temporaries of a co_await's operand twice.
QCoro::Task<> SyncEngine::perform(SyncRun& run) {
    auto self = shared_from_this();
    StorageBackend& backend = *p_.backend;
    switch (run.step()) {
    case SyncRun::Step::save: {
        LocalDriveState state = run.state();
        co_await p_.state->save(std::move(state));
        run.succeeded();
        co_return;
    }
    case SyncRun::Step::deleteMessages: {
        QList<std::int64_t> ids = run.messageIds();
        co_await unlessDisposed(p_.backend, stop_, backend.deleteMessages(std::move(ids)));
        run.succeeded();
        co_return;
    }
    case SyncRun::Step::scan: {
        QSet<QString> stamps = run.scanStamps();
        ScanMemory memory = run.scanMemory();
        const ForwardedScan scan = co_await unlessDisposed(
            p_.backend, stop_, backend.scanForwarded(run.scanAfter(), std::move(stamps), std::move(memory)));
        std::optional<StepFailure> failure;
        if (scan.failure)
            failure = stepFailureOf(scan.failure);
        run.scanned(scan, failure);
        co_return;
    }
    case SyncRun::Step::acknowledge:
        co_await unlessDisposed(p_.backend, stop_, backend.acknowledgeScan(run.acknowledgement()));
        run.succeeded();
        co_return;
    case SyncRun::Step::fetch: {
        const PinnedRead read = co_await fetch();
        run.fetched(read);
        co_return;
    }
    case SyncRun::Step::recheck: {
        const PinnedRead read = co_await fetch();
        run.rechecked(read);
        co_return;
    }
    case SyncRun::Step::copyIndex: {
        const std::optional<std::int64_t> copy =
            co_await unlessDisposed(p_.backend, stop_, backend.copyIndexMessage(run.messageId()));
        run.sent(copy);
        co_return;
    }
    case SyncRun::Step::pin:
        co_await unlessDisposed(p_.backend, stop_, backend.pin(run.messageId()));
        run.succeeded();
        co_return;
    case SyncRun::Step::edit:
    case SyncRun::Step::send:
        co_await publish(run);
        co_return;
    case SyncRun::Step::listMessages: {
        auto running = [this] { return p_.runningUploads ? p_.runningUploads() : QSet<QString>{}; };
        std::optional<DriveListing> listing = DriveListing{};
        QHash<std::int64_t, DriveIndex> documents;
        if (run.listingSettles(running()))
            listing = co_await unlessDisposed(p_.backend, stop_, backend.listDriveMessages(run.listAfter()));
        if (listing)
            for (const std::int64_t id : run.indexesToRead(*listing)) {
                std::optional<QByteArray> bytes =
                    co_await unlessDisposed(p_.backend, stop_, backend.readIndexMessage(id));
                if (!bytes)
                    continue;
                // Sealed, if at all, with a key held here: one it cannot open is not shown to be its own.
                const std::optional<DriveIndex> index = co_await p_.keyring->openWithHeldKeys(std::move(*bytes));
                if (index)
                    documents.insert(id, *index);
            }
        run.listed(listing, running(), documents);
        co_return;
    }
    case SyncRun::Step::lookForIndex: {
        const IndexLook look = co_await unlessDisposed(p_.backend, stop_, backend.lookForIndex());
        std::optional<PinnedRead> found;
        if (look.found) {
            PinnedMessage message = PinnedMessage::index(RemoteIndexFile{look.bytes, *look.found});
            PinnedRead opened = co_await read(std::move(message));
            found = opened;
        }
        run.looked(found);
        co_return;
    }
    case SyncRun::Step::finished:
        co_return;
    }
}

QCoro::Task<PinnedRead> SyncEngine::fetch() {
    auto self = shared_from_this();
    PinnedMessage pinned = co_await unlessDisposed(p_.backend, stop_, p_.backend->fetchPinnedIndex());
    PinnedRead read = co_await this->read(std::move(pinned));
    co_return read;
}

QCoro::Task<PinnedRead> SyncEngine::read(PinnedMessage pinned) {
    auto self = shared_from_this();
    PinnedRead read{pinned.kind, pinned.messageId, {}};
    if (pinned.kind != PinnedMessage::Kind::index)
        co_return read;
    for (const std::optional<Published>* known : {&lastPublished_, &lastRead_})
        if (*known && (*known)->messageId == pinned.messageId && (*known)->bytes == pinned.bytes) {
            read.index = (*known)->index;
            co_return read;
        }
    const auto& current = p_.state->current();
    std::optional<DriveIndex> local;
    if (current)
        local = current->index;
    QByteArray bytes = pinned.bytes;
    const std::optional<DriveIndex> index = co_await p_.keyring->open(std::move(bytes), std::move(local));
    if (!index)
        read.kind = PinnedMessage::Kind::none; // the index message holds no index: it is written again
    else
        read.index = *index;
    if (index)
        lastRead_ = Published{pinned.bytes, pinned.messageId, *index};
    co_return read;
}

QCoro::Task<> SyncEngine::publish(SyncRun& run) {
    auto self = shared_from_this();
    // Sealed once per publish, even when an edit falls back to a new message.
    DriveIndex index = run.index();
    if (!sealing_ || sealing_->second != index) {
        DriveIndex sealed = index;
        QByteArray bytes = co_await p_.keyring->seal(std::move(sealed));
        sealing_ = std::pair{bytes, index};
    }
    QByteArray bytes = sealing_->first;
    QString caption = QString::fromUtf8(kIndexCaption);
    if (run.step() == SyncRun::Step::edit) {
        const std::int64_t message = run.messageId();
        co_await unlessDisposed(p_.backend, stop_, p_.backend->editIndex(message, bytes, std::move(caption)));
        lastPublished_ = Published{bytes, message, index};
        run.succeeded();
        co_return;
    }
    const std::int64_t sent =
        co_await unlessDisposed(p_.backend, stop_, p_.backend->sendIndex(bytes, std::move(caption)));
    lastPublished_ = Published{bytes, sent, index};
    run.sent(sent);
}

} // namespace kelpbox
