#pragma once

// Where a player reads a drive file from: the cached copy when there is one,
// else the loopback streaming server, so playback starts before the whole
// file has arrived.

#include "base/observable.h"

#include "data/platform/media_controller.h"
#include "data/platform/preference_store.h"
#include "models/drive_records.h"
#include "providers/provider_container.h"

#include <chrono>
#include <functional>
#include <optional>

namespace kelpbox {

// A new, not yet initialised player for the file; the caller owns it.
using MediaOpener = std::function<QCoro::Task<MediaControllerPtr>(FileItem file, bool backgroundAudio)>;
extern const Provider<MediaOpener> mediaControllerOpener;

QCoro::Task<MediaControllerPtr> openMediaController(Ref ref, FileItem file, bool backgroundAudio);

// Playback positions saved under "resume_" followed by a file id, in milliseconds.
class ResumePositions {
public:
    // None when nothing is stored or the store cannot be read.
    static QCoro::Task<std::optional<std::chrono::milliseconds>> load(PreferenceOpener open, QString fileId);
    static QString keyFor(const QString& fileId) { return QStringLiteral("resume_") + fileId; }
};

} // namespace kelpbox
