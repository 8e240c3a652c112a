// One device that stores one file into a chat kept in a file, then syncs. It
// can be told to die by SIGKILL at its n-th checkpoint: every call to the
// chat, every change of the chat and every replacement of the state file.
// A run without a kill point finishes what an earlier, killed run began:
// it resumes the paused upload, or starts the upload again when none was
// recorded, or only syncs when the file is already in the drive.
//
//   repository_upload_child <chat file> <support dir> <cache dir> <source file> <kill at, 0 for never>

#include "data/repository/telegram_file_repository.h"

#include "data/platform/fake_secure_store.h"
#include "support/run_sync.h"
#include "support/storage/fake_storage_backend.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace kelpbox;

namespace {

QCoro::Task<> storeOnce(std::shared_ptr<TelegramFileRepository> repo, QString source) {
    const QString name = QFileInfo(source).fileName();
    bool listed = false;
    for (const FileItem& f : co_await repo->getFiles())
        listed = listed || f.name == name;
    if (!listed) {
        const QList<PausedUpload> paused = co_await repo->getPausedUploads();
        if (!paused.isEmpty()) {
            const std::optional<UploadSource> again = co_await repo->resumableSource(paused.first().id);
            if (!again)
                throw StateError(QStringLiteral("The paused upload cannot be resumed"));
            co_await repo->uploadFile(*again, std::nullopt, {}, paused.first().id);
        } else {
            co_await repo->uploadFile(UploadSource::fromFile(source), std::nullopt, {});
        }
    }
    co_await repo->sync();
    co_await repo->sync();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <chat> <support> <cache> <source> <kill at>\n", argv[0]);
        return 2;
    }
    const QString support = QString::fromLocal8Bit(argv[2]), cache = QString::fromLocal8Bit(argv[3]);
    const int killAt = std::atoi(argv[5]);
    // Shared with the pool thread that replaces the state file.
    auto passed = std::make_shared<std::atomic<int>>(0);
    auto checkpoint = [killAt, passed] {
        if (killAt > 0 && ++*passed == killAt)
            std::raise(SIGKILL);
    };

    auto backend = std::make_shared<testing::FakeStorageBackend>(
        testing::FakeStorageChat::persistent(QString::fromLocal8Bit(argv[1])), 10);
    backend->setCheckpoint(checkpoint);
    TelegramRepositoryEnvironment env;
    env.supportDirectory = [support] { return support; };
    env.cacheDirectory = [cache] { return cache; };
    env.secureStore = std::make_shared<FakeSecureStore>();
    auto repo = TelegramFileRepository::create(backend, -100777, env);
    repo->indexStore().setBeforeReplaceHook(checkpoint);
    try {
        testing::runSync(storeOnce(repo, QString::fromLocal8Bit(argv[4])), std::chrono::seconds(60));
        testing::runSync(repo->dispose());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
