#pragma once

// Seams to services of the operating system that only phones offer. On this
// desktop platform they answer "unavailable" or do nothing.

#include "base/datetime.h"
#include "base/observable.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

// The application's window coming back to the front.
class AppActivation {
public:
    virtual ~AppActivation() = default;
    // `onActive` each time the application becomes active again, until the subscription goes.
    [[nodiscard]] virtual Subscription listen(std::function<void()> onActive) = 0;
};

// The GUI application's own state; without a GUI application nothing fires.
class GuiAppActivation final : public AppActivation {
public:
    Subscription listen(std::function<void()> onActive) override;
};

// Activations a test fires by hand.
class FakeAppActivation final : public AppActivation {
public:
    Subscription listen(std::function<void()> onActive) override { return activated.listen(std::move(onActive)); }
    EventSource<> activated;
};

// Keeps the process running while transfers run.
class TransferKeepAlive {
public:
    virtual ~TransferKeepAlive() = default;
    [[nodiscard]] virtual QCoro::Task<> update(int runningDownloads, int runningUploads);
};

class PictureInPicture {
public:
    virtual ~PictureInPicture() = default;
    [[nodiscard]] virtual QCoro::Task<bool> isSupported();
    [[nodiscard]] virtual QCoro::Task<bool> setEnabled(bool enabled, int videoWidth, int videoHeight);
    // Whether a video shows in picture-in-picture now; never set here.
    ObservableValue<bool>& active() { return active_; }

private:
    ObservableValue<bool> active_{false};
};

// What the operating system's media session shows of a track.
struct MediaSessionTrack {
    QString id;
    QString title;
    QString artist;
    std::optional<std::chrono::milliseconds> duration;

    bool operator==(const MediaSessionTrack&) const = default;
};

// The operating system's media session. This platform has none, so nothing
// builds one; the music player reports to it only when one is given.
class MediaSession {
public:
    virtual ~MediaSession() = default;
    virtual void show(const MediaSessionTrack& track, bool buffering, bool playing,
                      std::chrono::milliseconds elapsed) = 0;
    virtual void clear() = 0;
};

// Files shared into the application by other applications.
class IncomingShares {
public:
    virtual ~IncomingShares() = default;
    // The local files shared when the application started.
    virtual QCoro::Task<QStringList> initial();
    // `onShare` with the files of each later share; never called here.
    [[nodiscard]] virtual Subscription listen(std::function<void(const QStringList&)> onShare);
};

// One photo or video of the device's camera roll.
struct CameraRollItem {
    QString id;
    QString name;
    DateTime created;
    bool isVideo = false;
    QString path; // where its bytes can be read
};

// The device's photo library.
class CameraRoll {
public:
    virtual ~CameraRoll() = default;
    virtual QCoro::Task<bool> isAvailable() = 0;
    virtual QCoro::Task<QList<CameraRollItem>> itemsSince(std::optional<DateTime> since, bool includeVideos) = 0;
};

// The platform's photo library; a desktop offers none.
class PhotoManagerCameraRoll final : public CameraRoll {
public:
    QCoro::Task<bool> isAvailable() override;
    QCoro::Task<QList<CameraRollItem>> itemsSince(std::optional<DateTime> since, bool includeVideos) override;
};

} // namespace kelpbox
