// An upload run in a child process that is killed by SIGKILL at every
// checkpoint in turn, against a chat that outlives it; a fresh process then
// finishes the job. Every run must end with the file in the drive once,
// downloading byte-exact, and no upload record left behind.

#include "repository_fixture.h"

#include <QProcess>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr std::int64_t kChildChatId = -100777;

struct ChildRun {
    QString chat, support, cache;
};

// The child's exit: true when it ran to its end, false when it was killed.
bool runChild(const ChildRun& run, const QString& source, int killAt) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(KELPBOX_UPLOAD_CHILD),
                {run.chat, run.support, run.cache, source, QString::number(killAt)});
    EXPECT_TRUE(child.waitForFinished(60'000));
    if (child.exitStatus() == QProcess::CrashExit)
        return false;
    EXPECT_EQ(child.exitCode(), 0) << "kill point " << killAt;
    return true;
}

class KilledUploadTest : public RepositoryTest {};

TEST_F(KilledUploadTest, EveryKillPointEndsWithTheFileStoredOnce) {
    QByteArray content;
    for (int i = 0; i < 45; ++i)
        content += char('a' + i % 26);
    const QString source = dir.filePath(QStringLiteral("payload.bin"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    int killed = 0;
    for (int point = 1; point < 500; ++point) {
        const QString base = dir.filePath(QStringLiteral("run%1").arg(point));
        const ChildRun run{base + QStringLiteral("/chat.json"), base + QStringLiteral("/support"), base + QStringLiteral("/cache")};
        QDir().mkpath(base);
        if (runChild(run, source, point))
            break; // past the last checkpoint: every one has been tried
        ++killed;
        ASSERT_TRUE(runChild(run, source, 0)) << "kill point " << point;

        // The device's own state: one file, no record; a fresh device downloads it from the chat.
        TelegramRepositoryEnvironment env;
        const QString support = run.support, cache = base + QStringLiteral("/verify-cache");
        env.supportDirectory = [support] { return support; };
        env.cacheDirectory = [cache] { return cache; };
        env.secureStore = std::make_shared<FakeSecureStore>();
        auto backend = std::make_shared<FakeStorageBackend>(FakeStorageChat::persistent(run.chat), 10);
        auto repo = TelegramFileRepository::create(backend, kChildChatId, env);
        const QList<FileItem> files = runSync(repo->getFiles());
        ASSERT_EQ(files.size(), 1) << "kill point " << point;
        EXPECT_EQ(files[0].name, QStringLiteral("payload.bin"));
        EXPECT_TRUE(runSync(repo->getPausedUploads()).isEmpty()) << "kill point " << point;
        QFile copy(runSync(repo->downloadFile(files[0].id, {})));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), content) << "kill point " << point;
        // Nothing else stays in the chat: no part a lost answer left behind,
        // no index message that was sent and never pinned.
        const StoredFile stored = *repo->currentState()->index.file(files[0].id);
        runSync(repo->dispose());
        EXPECT_TRUE(IndexStore(kChildChatId, [support] { return support; }).load()->pendingUploads.isEmpty());
        const auto chat = FakeStorageChat::persistent(run.chat);
        QList<std::int64_t> parts = chat->ids(FakeMessage::part);
        std::sort(parts.begin(), parts.end());
        QList<std::int64_t> referenced = stored.messageIds();
        std::sort(referenced.begin(), referenced.end());
        EXPECT_EQ(parts, referenced) << "kill point " << point;
        EXPECT_EQ(chat->ids(FakeMessage::index), QList<std::int64_t>{chat->pinned.value_or(0)}) << "kill point " << point;
    }
    // Five parts, their record saves, the file's record and a sync: dozens of points.
    EXPECT_GE(killed, 30);
    RecordProperty("kill_points", killed);
    std::printf("kill points tried: %d\n", killed);
}

} // namespace
