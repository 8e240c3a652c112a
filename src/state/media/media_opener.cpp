/*
 * Chooses the source a player reads from and builds the player through the platform's factory, and
 * reads back saved playback positions.
 */
#include "state/media/media_opener.h"

#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"

namespace kelpbox {

QCoro::Task<MediaControllerPtr> openMediaController(Ref ref, FileItem file, bool backgroundAudio) {
    // The shared pointer held in this frame keeps the repository alive while the cache lookup is
    // suspended.
    RepositoryPtr repository = ref.read(fileRepositoryProvider);
    const MediaControllerFactory factory = ref.read(mediaControllerFactoryProvider);
    const MediaOptions options{backgroundAudio};
    const std::optional<QString> cached = co_await repository->cachedFile(file.id);
    if (cached)
        co_return factory(QUrl::fromLocalFile(*cached), options);
    // The streaming server is asked for only when no cached copy was found, so playing a cached
    // file does not touch it.
    auto server = ref.read(streamServerProvider);
    const QUrl url = co_await server->urlFor(file.id, file.name, file.size);
    co_return factory(url, options);
}

const Provider<MediaOpener> mediaControllerOpener("mediaControllerOpener", [](Ref ref) {
    return MediaOpener([ref](FileItem file, bool backgroundAudio) {
        return openMediaController(ref, std::move(file), backgroundAudio);
    });
});

QCoro::Task<std::optional<std::chrono::milliseconds>> ResumePositions::load(PreferenceOpener open, QString fileId) {
    auto store = co_await openPreferencesOrNone(std::move(open));
    if (!store)
        co_return std::nullopt;
    const std::optional<std::int64_t> ms = store->getInt(keyFor(fileId));
    if (!ms)
        co_return std::nullopt;
    // A stored 0 comes back as zero milliseconds, distinct from none.
    co_return std::chrono::milliseconds(*ms);
}

} // namespace kelpbox
