#pragma once

// Camera backup: its settings, the camera-roll items already backed up, and
// the entry point of a run. A desktop has no camera roll, so here it is
// unsupported and a run ends without doing anything.

#include "base/async.h"
#include "base/datetime.h"
#include "base/json.h"
#include "base/observable.h"

#include "data/platform/platform_services.h"
#include "providers/provider_container.h"

#include <QSet>

#include <optional>

namespace kelpbox {

enum class CameraBackupPhase { idle, uploading };

struct CameraBackupState {
    bool enabled = false;
    bool wifiOnly = true;
    bool includeVideos = true;
    std::optional<DateTime> since; // items from then on count as new
    std::optional<QString> folderId; // none: the drive's top level
    CameraBackupPhase phase = CameraBackupPhase::idle;

    Json toJson() const;
    // A missing or null key takes its default; the phase is always idle.
    static CameraBackupState fromJson(const Json& json);
    bool operator==(const CameraBackupState&) const = default;
};

inline const QString kCameraBackupKey = QStringLiteral("camera_backup");
inline const QString kCameraBackupDoneKey = QStringLiteral("camera_backup_done");

class CameraBackupController : public Notifier<CameraBackupState> {
public:
    CameraBackupState build(Ref ref) override;

    // Starts a run, or gives the one in progress.
    SharedFuture<> runNow();
    // Whether camera backup is available on this device.
    bool supported() const { return false; }
    const QSet<QString>& doneIds() const { return doneIds_; }

private:
    QCoro::Task<> load();
    QCoro::Task<> backup();
    QCoro::Task<> forget();

    QSet<QString> doneIds_;
    SharedFuture<> loaded_;
    std::optional<SharedFuture<>> runInProgress_;
};
extern const NotifierProvider<CameraBackupController> cameraBackupProvider;

extern const Provider<std::shared_ptr<CameraRoll>> cameraRollProvider;

} // namespace kelpbox
