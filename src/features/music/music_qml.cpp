/*
 * Connects QML to the one music player held in the application's provider container. Getters read
 * the player's state afresh on each call, while the queue to come is cached by refresh(), which
 * the player's subscription triggers. container() is the way in for getters and commands: it
 * notices when the application has a different container and attaches to it first. Commands turn
 * file ids into file items before they reach the player.
 */
#include "features/music/music_qml.h"

#include "core/bridge/app_bridge.h"
#include "core/bridge/qml_task.h"
#include "core/bridge/qml_values.h"
#include "state/drive/file_providers.h"
#include "state/media/music_player.h"

#include <QHash>
#include <QQmlEngine>

namespace kelpbox {

namespace {

// The drive's files of the ids, in their order; unknown ids are left out.
QList<FileItem> filesOf(ProviderContainer& c, const QStringList& ids) {
    // Indexing first avoids a scan of the whole drive for each id. An id given twice yields its
    // file twice, and while the file list has no data the result is empty.
    QHash<QString, FileItem> byId;
    const auto files = c.read(allFilesProvider);
    if (const auto* all = files.dataOrNull())
        for (const FileItem& f : *all)
            byId.insert(f.id, f);
    QList<FileItem> out;
    for (const QString& id : ids)
        if (byId.contains(id))
            out.append(byId.value(id));
    return out;
}

// The ids are taken by value because the coroutine's frame must own them across a suspension. A
// missing container throws inside the coroutine, so the error travels through the task.
QCoro::Task<> playQueueIn(ProviderContainer* c, QStringList ids, bool shuffle, int startIndex) {
    if (!c)
        throw StateError(QStringLiteral("Not connected"));
    auto& player = c->notifier(musicPlayerProvider);
    player.playQueue(filesOf(*c, ids), shuffle, startIndex);
    // Asked for after playQueue(), so that it is the load this call started. An invalid future
    // means there is nothing to wait for.
    const SharedFuture<> load = player.currentLoad();
    if (load.isValid())
        co_await load;
}

QCoro::Task<> seekIn(ProviderContainer* c, qint64 ms) {
    if (!c)
        throw StateError(QStringLiteral("Not connected"));
    co_await c->notifier(musicPlayerProvider).seek(std::chrono::milliseconds(ms));
}

} // namespace

Music::Music(QQmlEngine* engine, QObject* parent) : QObject(parent), engine_(engine) {}

// The observer captures this, so it must be cancelled before the members it writes are destroyed.
Music::~Music() { subscription_.cancel(); }

Music* Music::create(QQmlEngine* engine, QJSEngine*) {
    auto* music = new Music(engine);
    // Fills the upNext cache before QML can read it, since that getter does not go through
    // container().
    music->attach();
    return music;
}

ProviderContainer* Music::container() const {
    App* app = App::instance(engine_);
    ProviderContainer* c = app ? &app->container() : nullptr;
    // The const getters come through here, hence the cast: attaching changes only the subscription
    // and the caches. Comparing pointers keeps the usual call cheap.
    if (c != attached_)
        const_cast<Music*>(this)->attach();
    return c;
}

void Music::attach() {
    App* app = App::instance(engine_);
    attached_ = app ? &app->container() : nullptr;
    // The old subscription goes before the new one is made, and also when there is no container
    // left, so a previous player can no longer call refresh().
    subscription_.cancel();
    if (!attached_)
        return;
    subscription_ = attached_->observe(musicPlayerProvider, [this] { refresh(); });
    // Silent, because this may run inside a getter: a change signal there would make QML evaluate
    // again the binding it is just evaluating.
    refresh(false);
}

void Music::refresh(bool announce) {
    if (!attached_)
        return;
    QStringList ids;
    QVariantList next;
    for (const FileItem& f : attached_->read(musicPlayerProvider).upNext()) {
        ids.append(f.id);
        next.append(toQml(f));
    }
    // Only the ids in their order are compared. A state change that leaves them alone, such as a
    // new elapsed time, emits changed() but not upNextChanged(), so views of the queue are not
    // rebuilt. The caches are updated before either signal, so handlers read the new values.
    const bool queueMoved = ids != upNextIds_;
    upNextIds_ = ids;
    upNext_ = next;
    if (!announce)
        return;
    if (queueMoved)
        Q_EMIT upNextChanged();
    Q_EMIT changed();
}

namespace {
// Without a container the getters answer from a default MusicState, so QML needs no null checks.
MusicState stateIn(ProviderContainer* c) { return c ? c->read(musicPlayerProvider) : MusicState{}; }
} // namespace

QVariant Music::current() const { return toQml(stateIn(container()).current()); }

QString Music::currentId() const {
    const auto track = stateIn(container()).current();
    return track ? track->id : QString();
}

bool Music::playing() const { return stateIn(container()).playing; }
bool Music::buffering() const { return stateIn(container()).buffering; }
qint64 Music::elapsedMs() const { return stateIn(container()).elapsed.count(); }
qint64 Music::durationMs() const { return stateIn(container()).duration.count(); }
bool Music::shuffle() const { return stateIn(container()).shuffle; }

QString Music::repeat() const {
    // No default label, so a compiler can warn when a new mode has no case here.
    switch (stateIn(container()).repeat) {
    case MusicRepeat::all: return QStringLiteral("all");
    case MusicRepeat::one: return QStringLiteral("one");
    case MusicRepeat::off: break;
    }
    return QStringLiteral("off");
}

QString Music::error() const { return stateIn(container()).error.value_or(QString()); }
bool Music::hasNext() const { return stateIn(container()).hasNext(); }

QCoro::QmlTask Music::playQueue(const QStringList& fileIds, bool shuffle, int startIndex) {
    // A null container is passed on deliberately: playQueueIn() turns it into a failed task, while
    // the commands without a task just return.
    return settled(playQueueIn(container(), fileIds, shuffle, startIndex));
}

void Music::playFile(const QString& fileId, const QStringList& list) {
    ProviderContainer* c = container();
    if (!c)
        return;
    // Looked up apart from the list, so the file can play even if the list lacks it. An id the
    // drive does not know does nothing.
    const QList<FileItem> file = filesOf(*c, {fileId});
    if (!file.isEmpty())
        c->notifier(musicPlayerProvider).playFile(file.first(), filesOf(*c, list));
}

void Music::pause() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).pause();
}

void Music::togglePlay() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).togglePlay();
}

void Music::next() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).next();
}

void Music::previous() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).previous();
}

void Music::toggleShuffle() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).toggleShuffle();
}

void Music::cycleRepeat() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).cycleRepeat();
}

void Music::jumpTo(const QString& fileId) {
    ProviderContainer* c = container();
    if (!c)
        return;
    // Searches the player's own queue, not the drive, so an id outside the queue is ignored and
    // the first of duplicates wins. Returning at once matters, as the jump may change the queue
    // being walked.
    for (const FileItem& f : c->read(musicPlayerProvider).queue)
        if (f.id == fileId) {
            c->notifier(musicPlayerProvider).jumpTo(f);
            return;
        }
}

QCoro::QmlTask Music::seek(qint64 ms) { return settled(seekIn(container(), ms)); }

void Music::stop() {
    if (ProviderContainer* c = container())
        c->notifier(musicPlayerProvider).stop();
}

} // namespace kelpbox
