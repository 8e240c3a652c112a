/*
 * Loads the backup settings and the ids of items already uploaded, then runs a backup by passing
 * camera-roll items to the upload queue one at a time. Loading starts when the controller is
 * built; a run and the clean-up after a disconnect both wait for it before touching the state. The
 * controller may go away during a wait, so a shared alive flag is tested before its members are
 * used again.
 */
#include "state/settings/camera_backup.h"

#include "models/storage_records.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"
#include "state/session/telegram_providers.h"
#include "state/settings/preference_writes.h"
#include "state/uploads/upload_queue.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCameraBackup, "kelpbox.camerabackup")

namespace kelpbox {

// The phase is left out, since a run does not survive a restart.
Json CameraBackupState::toJson() const {
    Json j = Json::object();
    j["enabled"] = enabled;
    j["wifiOnly"] = wifiOnly;
    j["includeVideos"] = includeVideos;
    j["since"] = since ? Json(toEpochMillis(*since)) : Json(nullptr);
    j["folderId"] = jsonOrNull(folderId);
    return j;
}

CameraBackupState CameraBackupState::fromJson(const Json& json) {
    CameraBackupState s;
    s.enabled = jsonOptBool(json, "enabled").value_or(s.enabled);
    s.wifiOnly = jsonOptBool(json, "wifiOnly").value_or(s.wifiOnly);
    s.includeVideos = jsonOptBool(json, "includeVideos").value_or(s.includeVideos);
    if (const auto ms = jsonOptInt(json, "since"))
        s.since = fromEpochMillis(*ms);
    s.folderId = jsonOptString(json, "folderId");
    return s;
}

CameraBackupState CameraBackupController::build(Ref ref) {
    const auto alive = lifetime();
    ref.listen(telegramSessionProvider, [this, alive](const OptionalSession& previous, const OptionalSession& next) {
        // Only the step from a session to none clears the backup; replacing one session with
        // another keeps it.
        if (*alive && previous && !next)
            detach(forget(), "forgetting camera backup");
    });
    loaded_ = SharedFuture<>::fromTask(load());
    return CameraBackupState{};
}

QCoro::Task<> CameraBackupController::load() {
    const auto alive = lifetime();
    auto store = co_await openAfterBuild(alive, ref().read(preferencesProvider));
    if (!store)
        co_return;
    const QStringList done = store->getStringList(kCameraBackupDoneKey).value_or(QStringList{});
    doneIds_ = QSet<QString>(done.begin(), done.end());
    if (const auto text = store->getString(kCameraBackupKey)) {
        // Unreadable text leaves the default settings, while the ids read above stay in use.
        try {
            setState(CameraBackupState::fromJson(jsonParseObject(text->toUtf8())));
        } catch (...) {
            qCInfo(lcCameraBackup).noquote() << "stored settings unreadable:" << errorText(std::current_exception());
        }
    }
}

SharedFuture<> CameraBackupController::runNow() {
    if (runInProgress_ && !runInProgress_->isDone())
        return *runInProgress_;
    // The controller and the flag are parameters, not captures: the coroutine frame copies
    // parameters, while captures would die with this lambda when runNow returns.
    auto run = [](CameraBackupController* self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        try {
            co_await self->backup();
        } catch (...) {
            if (*alive)
                self->runInProgress_.reset();
            throw;
        }
        if (*alive)
            self->runInProgress_.reset();
    };
    runInProgress_ = SharedFuture<>::fromTask(run(this, lifetime()));
    // A run that ends without suspending clears the member before the assignment above fills it,
    // so the finished run has to be dropped here.
    if (runInProgress_->isDone()) {
        SharedFuture<> finished = *runInProgress_;
        runInProgress_.reset();
        return finished;
    }
    return *runInProgress_;
}

QCoro::Task<> CameraBackupController::backup() {
    const auto alive = lifetime();
    co_await loaded_;
    if (!*alive || !state().enabled || !ref().read(telegramSessionProvider))
        co_return;
    auto roll = ref().read(cameraRollProvider);
    if (!co_await roll->isAvailable() || !*alive)
        co_return;
    if (state().wifiOnly && !co_await ref().read(networkStatusProvider)->onUnmeteredNetwork())
        co_return;
    if (!*alive)
        co_return;
    const QList<CameraRollItem> items = co_await roll->itemsSince(state().since, state().includeVideos);
    if (!*alive)
        co_return;
    CameraBackupState uploading = state();
    uploading.phase = CameraBackupPhase::uploading;
    setState(uploading);
    for (const CameraRollItem& item : items) {
        // The video setting is looked at again for each item: turned off during the third of ten,
        // it skips the videos among the other seven.
        if (doneIds_.contains(item.id) || (item.isVideo && !state().includeVideos))
            continue;
        SharedFuture<bool> upload = ref().notifier(uploadQueueProvider)
                                        .startUpload(UploadSource::fromFile(item.path, item.name), state().folderId);
        const bool uploaded = co_await upload;
        if (!*alive)
            co_return;
        if (!uploaded)
            break; // the failed task tells the user; the next run tries again
        // Recorded item by item: if the fourth upload fails, the first three are already noted and
        // the next run skips them.
        doneIds_.insert(item.id);
        co_await writePreference(ref().read(preferencesProvider), kCameraBackupDoneKey, QStringList(doneIds_.values()));
        if (!*alive)
            co_return;
    }
    // Taken afresh, so settings changed during the uploads are not overwritten by the copy made
    // before them.
    CameraBackupState idle = state();
    idle.phase = CameraBackupPhase::idle;
    setState(idle);
}

QCoro::Task<> CameraBackupController::forget() {
    const auto alive = lifetime();
    SharedFuture<> loaded = loaded_;
    // Without this wait a load still under way could put the stored settings back after they were
    // cleared.
    co_await loaded;
    if (!*alive)
        co_return;
    doneIds_.clear();
    setState(CameraBackupState{});
    const QStringList keys{kCameraBackupKey, kCameraBackupDoneKey};
    co_await removePreferences(ref().read(preferencesProvider), keys);
}

const NotifierProvider<CameraBackupController> cameraBackupProvider("cameraBackupProvider");

const Provider<std::shared_ptr<CameraRoll>> cameraRollProvider(
    "cameraRollProvider", [](Ref) -> std::shared_ptr<CameraRoll> { return std::make_shared<PhotoManagerCameraRoll>(); });

} // namespace kelpbox
