/*
 * Gives background state tests a container in which the drive, clock, preferences, secure store
 * and network are all under the test's control. A test sets fields on the fixture's shared fakes,
 * calls makeContainer(), and then drives the providers; the fakes keep their contents when a
 * second container is built. Uploads stop at a completer until the test finishes them, and
 * downloads can be stopped at a gate. Both destructors end held uploads with an error, so that no
 * waiting coroutine is left behind.
 */
#pragma once

// A container over a scripted drive and fake platform seams, in virtual time,
// for the background state holders (uploads, offline folders, cache, media,
// app lock, camera backup).

#include "base/virtual_clock.h"
#include "data/demo/mock_file_repository.h"
#include "data/platform/preference_store.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"
#include "state/session/telegram_providers.h"
#include "data/platform/fake_secure_store.h"

#include "support/run_sync.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace kelpbox::testing {

// One upload the drive holds until the test finishes it.
struct HeldUpload {
    QString name;
    std::optional<QString> folderId;
    std::optional<QString> resumeId;
    // Kept so that a test can report progress itself, at the moment it chooses.
    ProgressCallback progress;
    // Completing this, with a file or an error, is what lets the uploadFile() task finish.
    Completer<FileItem> done;
    WaitCallback wait;
};

// The demo drive with lists, cache and transfers a test controls.
class ScriptedRepository : public MockFileRepository {
public:
    ScriptedRepository() : MockFileRepository() {}
    // Uploads still held end, so that nothing waits on them past the test.
    ~ScriptedRepository() override {
        // Goes over uploads the test has finished as well, so a completer here can be completed a
        // second time.
        for (const auto& held : uploads)
            held->done.completeError(StateError(QStringLiteral("The drive is gone")));
    }

    QCoro::Task<QList<Folder>> getFolders() override {
        // An unset list falls back to the demo data, while a list that is set but empty means an
        // empty drive.
        if (!folders)
            return MockFileRepository::getFolders();
        return value(*folders);
    }
    QCoro::Task<QList<FileItem>> getFiles() override {
        // Counted for demo and scripted lists alike, so a test can tell a reload from a reused
        // result.
        ++fileLoads;
        if (!files)
            return MockFileRepository::getFiles();
        return value(*files);
    }
    QCoro::Task<FileItem> uploadFile(UploadSource source, std::optional<QString> folderId, ProgressCallback onProgress,
                                     std::optional<QString> resumeId, WaitCallback onWait) override {
        // The record is shared between this list and the test, so a test may keep its own pointer
        // to it.
        auto held = std::make_shared<HeldUpload>(HeldUpload{source.name, folderId, resumeId, onProgress, {}, onWait});
        uploads.push_back(held);
        return awaitHeld(held->done.future());
    }
    QCoro::Task<QString> downloadFile(QString id, ProgressCallback onProgress, WaitCallback) override {
        // Recorded at the call, and progress is reported before the gate, so a held download
        // already stands at one half. The failure flag and the gate are copied now: changing
        // either field later affects new downloads but not this one.
        downloads.append(id);
        if (onProgress)
            onProgress(0.5);
        return finishDownload(this, id, failDownloads.contains(id), downloadGate);
    }
    QCoro::Task<std::optional<QString>> cachedFile(QString id) override {
        ++cachedLookups;
        return value(cached.contains(id) ? std::optional<QString>(cached.value(id)) : std::nullopt);
    }
    QCoro::Task<> trimCache(std::int64_t limit, QSet<QString> keep) override {
        // Only records the request. Neither cacheBytes nor the cached files change, so a test has
        // to set a smaller size itself.
        trims.push_back({limit, keep});
        co_return;
    }
    QCoro::Task<std::int64_t> cacheSizeBytes() override { return value(cacheBytes); }
    QCoro::Task<std::int64_t> cachedBytesOf(QSet<QString> ids) override {
        std::int64_t total = 0;
        // An id with no size set adds 0.
        for (const QString& id : ids)
            total += cachedSizes.value(id);
        return value(total);
    }
    QCoro::Task<std::optional<UploadSource>> resumableSource(QString uploadId) override {
        return value(resumable.contains(uploadId) ? std::optional<UploadSource>(resumable.value(uploadId))
                                                  : std::nullopt);
    }
    QCoro::Task<Folder> createFolder(QString name, std::optional<QString> parentId) override {
        // The folder goes to the demo drive, so it does not show up in getFolders() while a
        // scripted list is set.
        createdFolders.append({name, parentId});
        return MockFileRepository::createFolder(name, parentId);
    }

    struct Trim {
        std::int64_t limit;
        QSet<QString> keep;
    };
    struct Created {
        QString name;
        std::optional<QString> parentId;
    };

    // This and the next field replace the demo lists only while they hold a value.
    std::optional<QList<Folder>> folders;
    std::optional<QList<FileItem>> files;
    std::vector<std::shared_ptr<HeldUpload>> uploads;
    QStringList downloads;
    QSet<QString> failDownloads;
    // One gate serves every download started while it is set; completing it releases them
    // together.
    std::optional<SharedFuture<>> downloadGate;
    QHash<QString, QString> cached;
    QHash<QString, std::int64_t> cachedSizes;
    std::int64_t cacheBytes = 0;
    std::vector<Trim> trims;
    QHash<QString, UploadSource> resumable;
    QList<Created> createdFolders;
    int fileLoads = 0;
    int cachedLookups = 0;

private:
    // Takes the value as a parameter, so the coroutine frame owns what it returns and does not
    // refer to the repository.
    template <typename T>
    static QCoro::Task<T> value(T v) {
        co_return v;
    }
    // The future is passed by value, so the waiting frame keeps its own copy and needs no pointer
    // to the repository.
    static QCoro::Task<FileItem> awaitHeld(SharedFuture<FileItem> done) { co_return co_await done; }
    // Uses a plain pointer to the repository, which must still exist when the gate opens.
    static QCoro::Task<QString> finishDownload(ScriptedRepository* self, QString id, bool fail,
                                               std::optional<SharedFuture<>> gate) {
        if (gate)
            co_await *gate;
        if (fail)
            throw TelegramDownloadFailed();
        // Reached only past the gate and the failure check, so a held or failed download never
        // looks cached.
        self->cached.insert(id, QStringLiteral("/cache/") + id);
        co_return self->cached.value(id);
    }
    struct TelegramDownloadFailed : Exception {
        TelegramDownloadFailed() : Exception(QStringLiteral("Download failed")) {}
    };
};

inline TelegramSession botSession() {
    TelegramSession s;
    s.botToken = QStringLiteral("123:abc");
    s.botUsername = QStringLiteral("notes_bot");
    s.chatId = 42;
    s.chatTitle = QStringLiteral("Notes");
    return s;
}

// Runs posted events until none are left.
inline void settle() { VirtualClock::drain(); }

class BackgroundStateTest : public ::testing::Test {
protected:
    // An upload still held would keep its caller's frame, and the drive it
    // holds, past the test: each one ends here.
    ~BackgroundStateTest() override {
        // This body runs before the members are destroyed, so the drive still exists while the
        // waiting callers resume. A subclass's own members, such as its container, are already
        // gone by then. The settle() below lets the resumed frames run to their end.
        for (const auto& upload : repo->uploads)
            upload->done.completeError(StateError(QStringLiteral("The test is over.")));
        settle();
    }

    // A container whose drive is `repo` with or without a session.
    std::unique_ptr<ProviderContainer> makeContainer(OptionalSession session = std::nullopt,
                                                     std::vector<Override> extra = {}) {
        // The factories below capture this copy, so the container shares ownership of the drive.
        // Both the demo and the Telegram factory return it, which means the session changes what
        // the state holders see but not which drive they use.
        auto r = repo;
        // Both folders lie under the fixture's temporary directory, so each test has its own.
        const QString support = dirs.path() + "/support";
        const QString cache = dirs.path() + "/cache";
        std::vector<Override> o{
            appDirectoriesProvider.overrideWithValue(
                AppDirectories{[support] { return support; }, [cache] { return cache; }}),
            initialTelegramSessionProvider.overrideWithValue(session),
            secureStoreProvider.overrideWithValue(secure),
            preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs)),
            demoRepositoryFactoryProvider.overrideWithValue([r]() -> RepositoryPtr { return r; }),
            telegramRepositoryFactoryProvider.overrideWithValue(
                [r](const TelegramSession&, const std::optional<QString>&, const OptionalCredentials&) -> RepositoryPtr {
                    return r;
                }),
            clockProvider.overrideWithValue(&clock),
            sleeperProvider.overrideWithValue(&clock),
            networkStatusProvider.overrideWithValue(network),
            // The app lock's PAM service, read from the device's own folder (empty).
            pamSettingsProvider.overrideWithValue(
                PamAuthenticator::Settings{systemPamSettings().service, dirs.path() + "/pam.d"}),
        };
        for (auto& e : extra)
            o.push_back(std::move(e));
        return std::make_unique<ProviderContainer>(std::move(o));
    }

    QTemporaryDir dirs;
    // Passed to containers by address as both clock and sleeper, so a container must be destroyed
    // before the fixture.
    VirtualClock clock;
    std::shared_ptr<ScriptedRepository> repo = std::make_shared<ScriptedRepository>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakeNetworkStatus> network = std::make_shared<FakeNetworkStatus>();
};

// Sets no modification time, so tests that depend on dates have to fill it in.
inline FileItem fileItem(const QString& id, const QString& name, std::optional<QString> folderId = std::nullopt,
                         std::int64_t size = 100) {
    FileItem f;
    f.id = id;
    f.name = name;
    f.folderId = std::move(folderId);
    f.size = size;
    return f;
}

// The id doubles as the name.
inline Folder folderItem(const QString& id, std::optional<QString> parentId = std::nullopt) {
    Folder f;
    f.id = id;
    f.name = id;
    f.parentId = std::move(parentId);
    return f;
}

} // namespace kelpbox::testing
