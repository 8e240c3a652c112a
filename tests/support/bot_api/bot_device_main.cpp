// One device of a drive kept through a bot, as a process of its own, so that
// a test can kill it at a chosen point and start it again from its folder.
// Usage: bot_device ENDPOINT TOKEN CHAT_ID FOLDER upload PATH | resume [PATH] | files
// "resume PATH" resumes with PATH when the recorded file is not offered, as a
// user who picks the file again.
// Prints "progress F" while uploading, then "file ID SIZE" for each file it
// stored or lists, and "paused ID UPLOADED_BYTES" for each paused upload;
// "failed WHY" ends a run that failed, a listing of a drive that could not
// be read among them. KELPBOX_BOT_DEADLINE_MS, when set, is the longest any
// call to the Bot API may take.
#include "data/bot/bot_storage_backend.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/telegram_file_repository.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace kelpbox;

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<> run(std::shared_ptr<TelegramFileRepository> repo, QString command, QString path) {
    ProgressCallback progress = [](double f) { say(QStringLiteral("progress %1").arg(f, 0, 'f', 4)); };
    if (command == QLatin1String("upload")) {
        const FileItem item = co_await repo->uploadFile(UploadSource::fromFile(path), std::nullopt, progress);
        say(QStringLiteral("file %1 %2").arg(item.id).arg(item.size));
    } else if (command == QLatin1String("resume")) {
        for (const PausedUpload& paused : co_await repo->getPausedUploads()) {
            say(QStringLiteral("paused %1 %2").arg(paused.id).arg(paused.uploadedBytes));
            std::optional<UploadSource> source = co_await repo->resumableSource(paused.id);
            if (!source && !path.isEmpty())
                source = UploadSource::fromFile(path);
            if (!source)
                throw StateError(QStringLiteral("The paused upload's source is gone"));
            const FileItem item = co_await repo->uploadFile(*source, paused.folderId, progress, paused.id);
            say(QStringLiteral("file %1 %2").arg(item.id).arg(item.size));
        }
    } else {
        // The drive as the chat holds it: a new device reads it in its first
        // load, one that holds its drive in the sync it starts with.
        co_await repo->getFiles();
        if (repo->syncState().value().status == SyncStatus::syncing)
            co_await repo->sync();
        // A drive that could not be read lists nothing: that is no listing.
        const SyncState read = repo->syncState().value();
        if (read.status == SyncStatus::offline)
            TelegramOfflineException::raise();
        if (read.status == SyncStatus::error)
            throw StateError(read.message.value_or(QStringLiteral("The drive could not be read")));
        const QList<FileItem> files = co_await repo->getFiles();
        for (const FileItem& item : files)
            say(QStringLiteral("file %1 %2").arg(item.id).arg(item.size));
        co_await repo->dispose();
        co_return;
    }
    co_await repo->sync();
    co_await repo->dispose();
}

QCoro::Task<> runAndQuit(std::shared_ptr<TelegramFileRepository> repo, QString command, QString path) {
    int code = 0;
    try {
        co_await run(repo, command, path);
    } catch (const std::exception& e) {
        say(QStringLiteral("failed %1").arg(errorText(e)));
        code = 1;
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: bot_device ENDPOINT TOKEN CHAT_ID FOLDER upload PATH | resume [PATH] | files\n");
        return 2;
    }
    const std::int64_t chatId = args[3].toLongLong();
    const QString folder = args[4];
    int code = 0;
    {
        auto api = std::make_shared<TelegramBotApi>(args[2], args[1]);
        if (const int limit = qEnvironmentVariableIntValue("KELPBOX_BOT_DEADLINE_MS"); limit > 0) {
            const std::chrono::milliseconds ms(limit);
            api->setDeadlines({.connect = ms, .head = ms, .storedHead = ms, .progress = ms, .total = ms});
        }
        auto backend = std::make_shared<BotStorageBackend>(api, chatId);
        TelegramRepositoryEnvironment env;
        env.supportDirectory = [folder] { return folder + QStringLiteral("/support"); };
        env.cacheDirectory = [folder] { return folder + QStringLiteral("/cache"); };
        env.secureStore = std::make_shared<FakeSecureStore>();
        auto repo = TelegramFileRepository::create(backend, chatId, env);
        QTimer::singleShot(0, &app, [repo, args] { runAndQuit(repo, args[5], args.value(6)); });
        code = app.exec();
    }
    // The loops that the drive's end woke finish before the application goes.
    for (int turn = 0; turn < 100; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return code;
}
