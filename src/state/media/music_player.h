#pragma once

// Plays the drive's songs one after another: a queue, a play order (natural
// or shuffled), a place in that order, a repeat mode and the figures the
// player reports. One player at a time; the latest load wins.

#include "base/async.h"
#include "base/observable.h"

#include "data/platform/media_controller.h"
#include "data/platform/platform_services.h"
#include "models/drive_records.h"
#include "providers/provider_container.h"

#include <QList>

#include <chrono>
#include <functional>
#include <optional>
#include <random>

namespace kelpbox {

enum class MusicRepeat { off, all, one };

struct MusicState {
    QList<FileItem> queue;
    QList<int> order; // indexes into `queue`, in play order
    int position = 0; // place in `order` of the current track
    bool playing = false;
    bool buffering = false;
    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds duration{0};
    bool shuffle = false;
    MusicRepeat repeat = MusicRepeat::off;
    std::optional<QString> error;

    std::optional<FileItem> current() const;
    bool hasNext() const;
    QList<FileItem> upNext() const;
    bool operator==(const MusicState&) const = default;
};

// A song's title and artist from its file name ("Artist - Title.mp3").
struct TrackInfo {
    QString title;
    std::optional<QString> artist;

    static TrackInfo fromFileName(const QString& name);
    bool operator==(const TrackInfo&) const = default;
};

inline const QString kCouldNotPlay = QStringLiteral("Couldn't play this track");

class MusicPlayerController : public Notifier<MusicState> {
public:
    MusicState build(Ref ref) override;
    ~MusicPlayerController() override;

    void playQueue(QList<FileItem> files, bool shuffle, int startIndex);
    void playFile(const FileItem& file, QList<FileItem> list);
    void jumpTo(const FileItem& file);
    void next();
    void previous();
    void togglePlay();
    void pause();
    QCoro::Task<> seek(std::chrono::milliseconds position);
    void stop();
    void toggleShuffle();
    void cycleRepeat();

    // The play order for `count` songs starting with `start`.
    QList<int> orderFor(int count, int start, bool shuffle);
    // The load in progress or last run; for tests that wait for it.
    const MediaControllerPtr& player() const { return player_; }
    // Done once the latest load has the track playing, or has failed; never fails itself.
    SharedFuture<> currentLoad() const { return loading_; }

private:
    QCoro::Task<> load();
    void startLoad();
    void detachPlayer();
    void onPlayer();
    QCoro::Task<> onTrackEnded(int generation);
    void publish(MusicState next);
    void report(const MusicState& s);

    MediaControllerPtr player_;
    SharedFuture<> loading_;
    Subscription playerChanges_;
    int generation_ = 0;
    bool endHandled_ = false;
    std::mt19937 random_{std::random_device{}()};
    std::shared_ptr<MediaSession> session_;
};
extern const NotifierProvider<MusicPlayerController> musicPlayerProvider;

// Opens a player for a song, with background playback on.
using MusicSource = std::function<QCoro::Task<MediaControllerPtr>(FileItem file)>;
extern const Provider<MusicSource> musicSourceProvider;
// The operating system's media session; none on this platform.
extern const Provider<std::shared_ptr<MediaSession>> mediaSessionProvider;

} // namespace kelpbox
