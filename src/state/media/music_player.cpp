/*
 * Runs the song queue: user actions and player reports become new MusicState values, and a change
 * of track starts a new load. State is published before startLoad, because the load takes its
 * track from the current state. Each load takes a new generation number, and work resuming after a
 * suspension compares it with the current one to learn whether it was overtaken. Reports from the
 * player flow through onPlayer, which also hands the end of a track to onTrackEnded.
 */
#include "state/media/music_player.h"

#include "base/async.h"
#include "state/media/media_opener.h"

#include <QLoggingCategory>

#include <algorithm>
#include <numeric>

Q_LOGGING_CATEGORY(lcMusic, "kelpbox.music")

namespace kelpbox {

using namespace std::chrono_literals;

std::optional<FileItem> MusicState::current() const {
    if (order.isEmpty())
        return std::nullopt;
    // Two lookups: position picks a place in the order, and the order gives the queue index. With
    // order 2, 0, 1 and position 1 the current song is queue entry 0. The clamp keeps a stray
    // position inside the order.
    const int index = order.at(std::clamp(position, 0, int(order.size()) - 1));
    if (index < 0 || index >= queue.size())
        return std::nullopt;
    return queue.at(index);
}

bool MusicState::hasNext() const {
    // Repeat-all has a next song even at the last place, since the order wraps.
    return position < int(order.size()) - 1 || repeat == MusicRepeat::all;
}

// Lists the songs after the current place up to the end of the order; a wrap under repeat-all is
// not included.
QList<FileItem> MusicState::upNext() const {
    QList<FileItem> out;
    for (int i = std::max(position + 1, 0); i < order.size(); ++i)
        if (order.at(i) >= 0 && order.at(i) < queue.size())
            out.append(queue.at(order.at(i)));
    return out;
}

TrackInfo TrackInfo::fromFileName(const QString& name) {
    // A dot at index 0 does not start an extension, so a name such as ".mp3" stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = (dot > 0 ? name.left(dot) : name).trimmed();
    // The first separator splits the name: "A - B - C.mp3" gives artist "A" and title "B - C".
    // Without spaces around it a hyphen belongs to the title.
    const qsizetype dash = base.indexOf(QStringLiteral(" - "), 1);
    if (dash > 0) {
        const QString artist = base.left(dash).trimmed();
        const QString title = base.mid(dash + 3).trimmed();
        if (!artist.isEmpty() && !title.isEmpty())
            return TrackInfo{title, artist};
    }
    return TrackInfo{base.isEmpty() ? name : base, std::nullopt};
}

MusicState MusicPlayerController::build(Ref ref) {
    session_ = ref.read(mediaSessionProvider);
    ref.onDispose([this] {
        // Raising the generation makes a load still waiting count as overtaken.
        ++generation_;
        detachPlayer();
    });
    MusicState first;
    report(first);
    return first;
}

MusicPlayerController::~MusicPlayerController() { detachPlayer(); }

// Both orders begin with the start song, so callers set position to 0. Unshuffled, 5 songs from
// index 2 give 2, 3, 4, 0, 1; shuffled, only the songs after the first are random.
QList<int> MusicPlayerController::orderFor(int count, int start, bool shuffle) {
    QList<int> order;
    if (count <= 0)
        return order;
    if (!shuffle) {
        for (int i = 0; i < count; ++i)
            order.append((start + i) % count);
        return order;
    }
    QList<int> rest;
    for (int i = 0; i < count; ++i)
        if (i != start)
            rest.append(i);
    std::shuffle(rest.begin(), rest.end(), random_);
    order.append(start);
    order.append(rest);
    return order;
}

void MusicPlayerController::publish(MusicState next) {
    // Copied before setState replaces it, since the comparison below needs the old value.
    const MusicState previous = state();
    setState(next);
    if (!session_)
        return;
    const auto a = previous.current();
    const auto b = next.current();
    // The session hears of a change of track, playing or buffering. Progress alone is not passed
    // on, so that the player's position reports do not flood it; seek therefore calls report
    // itself.
    if ((a ? a->id : QString()) != (b ? b->id : QString()) || previous.playing != next.playing ||
        previous.buffering != next.buffering)
        report(next);
}

void MusicPlayerController::report(const MusicState& s) {
    if (!session_)
        return;
    const auto track = s.current();
    if (!track) {
        session_->clear();
        return;
    }
    const TrackInfo info = TrackInfo::fromFileName(track->name);
    session_->show(MediaSessionTrack{track->id, info.title, info.artist.value_or(QStringLiteral("Unknown artist")),
                                     std::nullopt},
                   s.buffering, s.playing, s.elapsed);
}

void MusicPlayerController::playQueue(QList<FileItem> files, bool shuffle, int startIndex) {
    if (files.isEmpty())
        return;
    // An index out of range is pulled to the nearest end: 7 in a list of 3 becomes 2.
    const int start = std::clamp(startIndex, 0, int(files.size()) - 1);
    MusicState next = state();
    next.order = orderFor(int(files.size()), start, shuffle);
    next.queue = std::move(files);
    next.position = 0;
    next.shuffle = shuffle;
    next.error.reset();
    publish(std::move(next));
    startLoad();
}

void MusicPlayerController::playFile(const FileItem& file, QList<FileItem> list) {
    const auto current = state().current();
    // Choosing the song that is already current changes nothing, neither its place nor whether it
    // plays.
    if (current && current->id == file.id)
        return;
    auto it = std::find_if(list.begin(), list.end(), [&](const FileItem& f) { return f.id == file.id; });
    // A file absent from the given list is played as a queue of its own.
    if (it == list.end()) {
        list = {file};
        it = list.begin();
    }
    // Taken before the list is moved away, after which the iterator could not be measured against
    // it.
    const int index = int(it - list.begin());
    playQueue(std::move(list), state().shuffle, index);
}

void MusicPlayerController::jumpTo(const FileItem& file) {
    const MusicState& s = state();
    for (int i = 0; i < s.queue.size(); ++i) {
        if (s.queue.at(i).id != file.id)
            continue;
        // i is an index into the queue, while position counts places in the play order, so it has
        // to be translated.
        const int place = int(s.order.indexOf(i));
        if (place < 0)
            return;
        MusicState next = s;
        next.position = place;
        publish(std::move(next));
        startLoad();
        return;
    }
}

void MusicPlayerController::next() {
    if (state().order.isEmpty())
        return;
    MusicState next = state();
    // Wraps from the last place to the first whatever the repeat mode, unlike the automatic
    // advance in onTrackEnded.
    next.position = next.position + 1 >= next.order.size() ? 0 : next.position + 1;
    publish(std::move(next));
    startLoad();
}

void MusicPlayerController::previous() {
    if (state().order.isEmpty())
        return;
    // Steps back only within the first three seconds, the limit included; later, or at the first
    // place, the current song restarts.
    if (state().elapsed <= 3s && state().position > 0) {
        MusicState next = state();
        --next.position;
        publish(std::move(next));
        startLoad();
        return;
    }
    detach(seek(0ms), "music seek");
}

void MusicPlayerController::togglePlay() {
    // With a current track but no player, playing means loading the track anew.
    if (!player_) {
        if (state().current())
            startLoad();
        return;
    }
    if (player_->status().playing) {
        player_->pause();
        return;
    }
    // The track has run to its end, so it is rewound first, and the cleared flag lets its next end
    // be handled.
    if (endHandled_) {
        endHandled_ = false;
        detach(player_->seekTo(0ms), "music seek");
    }
    player_->play();
}

void MusicPlayerController::pause() {
    if (player_)
        player_->pause();
}

QCoro::Task<> MusicPlayerController::seek(std::chrono::milliseconds position) {
    const auto alive = lifetime();
    endHandled_ = false;
    // The local copy keeps the player alive through the wait even if a new load drops player_.
    // Without a player the position is still recorded.
    if (MediaControllerPtr player = player_)
        co_await player->seekTo(position);
    if (!*alive)
        co_return;
    MusicState next = state();
    next.elapsed = position;
    setState(next);
    report(next);
}

void MusicPlayerController::stop() {
    // A load in flight would otherwise attach its player after the stop.
    ++generation_;
    detachPlayer();
    // Starts from an empty state and carries over only the shuffle and repeat choices.
    MusicState next;
    next.shuffle = state().shuffle;
    next.repeat = state().repeat;
    publish(std::move(next));
}

void MusicPlayerController::toggleShuffle() {
    MusicState next = state();
    // The queue index of the current song, kept across the reordering so that the same song stays
    // current and no load is needed.
    const int q = next.order.isEmpty() ? 0 : next.order.at(std::clamp(next.position, 0, int(next.order.size()) - 1));
    if (next.queue.isEmpty()) {
        next.shuffle = !next.shuffle;
    } else if (!next.shuffle) {
        next.order = orderFor(int(next.queue.size()), q, true);
        next.position = 0;
        next.shuffle = true;
    } else {
        // Back to plain queue order, where place and queue index are equal. With order 2, 0, 3, 1
        // and position 2, q is 3, so the new position is 3 in 0, 1, 2, 3.
        next.order.resize(next.queue.size());
        std::iota(next.order.begin(), next.order.end(), 0);
        next.position = q;
        next.shuffle = false;
    }
    publish(std::move(next));
}

void MusicPlayerController::cycleRepeat() {
    MusicState next = state();
    next.repeat = next.repeat == MusicRepeat::off   ? MusicRepeat::all
                  : next.repeat == MusicRepeat::all ? MusicRepeat::one
                                                    : MusicRepeat::off;
    publish(std::move(next));
}

void MusicPlayerController::detachPlayer() {
    // The subscription ends before the player is released, so no report from the old player is
    // acted on.
    playerChanges_.cancel();
    playerChanges_ = Subscription();
    player_.reset();
}

// An earlier load is not cancelled; it finds its generation outdated when it resumes.
void MusicPlayerController::startLoad() { loading_ = SharedFuture<>::fromTask(load()); }

QCoro::Task<> MusicPlayerController::load() {
    const int generation = ++generation_;
    detachPlayer();
    const std::optional<FileItem> track = state().current();
    if (!track)
        co_return;
    endHandled_ = false;
    MusicState loading = state();
    loading.elapsed = 0ms;
    loading.duration = 0ms;
    loading.buffering = true;
    // Shown as playing and buffering before the player exists, so the screens respond at once; the
    // player's own reports replace these values later.
    loading.playing = true;
    loading.error.reset();
    publish(std::move(loading));

    const auto alive = lifetime();
    try {
        const MusicSource open = ref().read(musicSourceProvider);
        MediaControllerPtr player = co_await open(*track);
        // Checked after each wait: the controller may be gone, or a newer load may own player_ by
        // now.
        if (!*alive || generation != generation_)
            co_return; // overtaken: the player goes with this frame
        player_ = player;
        co_await player->initialize();
        if (!*alive || generation != generation_)
            co_return;
        // Listening starts before play so that the reports that follow it are received.
        playerChanges_ = player->listen([this, alive] {
            if (*alive)
                onPlayer();
        });
        player->play();
    } catch (...) {
        qCInfo(lcMusic).noquote() << "track failed:" << errorText(std::current_exception());
        // Only the latest load may show its failure; an overtaken one would put an error on
        // another song.
        if (*alive && generation == generation_) {
            MusicState failed = state();
            failed.playing = false;
            failed.buffering = false;
            failed.error = kCouldNotPlay;
            publish(std::move(failed));
        }
    }
}

void MusicPlayerController::onPlayer() {
    if (!player_)
        return;
    const MediaStatus status = player_->status();
    MusicState next = state();
    next.playing = status.playing;
    next.buffering = status.buffering;
    next.elapsed = status.position;
    next.duration = status.duration;
    publish(std::move(next));
    // A finished player can go on reporting completed, and the flag makes one end advance the
    // queue once.
    if (status.completed && !endHandled_) {
        endHandled_ = true;
        detach(onTrackEnded(generation_), "music track end");
    }
}

QCoro::Task<> MusicPlayerController::onTrackEnded(int generation) {
    const auto alive = lifetime();
    co_await nextTurn(); // acts after the report that announced the end
    if (!*alive || generation != generation_)
        co_return;
    const MusicState s = state();
    if (s.repeat == MusicRepeat::one) {
        endHandled_ = false;
        if (MediaControllerPtr player = player_) {
            co_await player->seekTo(0ms);
            // Compared again because a load during the rewind may have replaced the player.
            if (*alive && player == player_)
                player->play();
        }
        co_return;
    }
    MusicState next = s;
    if (s.position < int(s.order.size()) - 1) {
        ++next.position;
    } else if (s.repeat == MusicRepeat::all) {
        next.position = 0;
    } else {
        // The last song ended without repeat: the queue and place stay, so togglePlay can start
        // that song again.
        next.playing = false;
        publish(std::move(next));
        co_return;
    }
    publish(std::move(next));
    startLoad();
}

const NotifierProvider<MusicPlayerController> musicPlayerProvider("musicPlayerProvider");

const Provider<MusicSource> musicSourceProvider("musicSourceProvider", [](Ref ref) {
    // Watched, not read, so a changed opener rebuilds this source.
    MediaOpener open = ref.watch(mediaControllerOpener);
    return MusicSource([open](FileItem file) { return open(std::move(file), true); });
});

// Holds a null pointer, which makes publish and report skip the session.
const Provider<std::shared_ptr<MediaSession>> mediaSessionProvider(
    "mediaSessionProvider", [](Ref) { return std::shared_ptr<MediaSession>(); });

} // namespace kelpbox
