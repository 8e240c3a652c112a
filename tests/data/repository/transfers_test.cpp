// Uploads in parts and the ways stored files are read back: downloads, byte
// ranges and thumbnails, plain and sealed.

#include "repository_fixture.h"

#include "support/byte_streams.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace std::chrono_literals;

namespace {

QByteArray pattern(std::int64_t size, int seed = 1) {
    QByteArray b(size, Qt::Uninitialized);
    for (std::int64_t i = 0; i < size; ++i)
        b[qsizetype(i)] = char((i * 131 + seed * 7) & 0xff);
    return b;
}

ByteStream chunksOf(QByteArray bytes, qsizetype chunk) {
    for (qsizetype pos = 0; pos < bytes.size(); pos += chunk)
        co_yield bytes.mid(pos, chunk);
}

// A source whose stated size may differ from what it gives, read in odd-sized chunks.
UploadSource memorySource(const QString& name, const QByteArray& bytes, std::optional<std::int64_t> stated = std::nullopt) {
    UploadSource s;
    s.name = name;
    s.size = stated.value_or(bytes.size());
    s.openRead = [bytes] { return chunksOf(bytes, 7); };
    return s;
}

QByteArray readAll(ByteStream stream) { return runSync(collect(std::move(stream))); }

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class TransfersTest : public RepositoryTest {
protected:
    Device& withParts(std::int64_t partSize, const QString& name = QStringLiteral("a")) {
        Device& d = device(name);
        d.backend->setPartSize(partSize);
        return d;
    }
    QList<const FakeMessage*> partMessages() const {
        QList<const FakeMessage*> out;
        for (std::int64_t id : chat->ids(FakeMessage::part))
            out << chat->message(id);
        return out;
    }
    // `item`, as `d` stored it, is sealed part by part.
    void expectSealed(Device& d, const FileItem& item) const {
        EXPECT_TRUE(item.isEncrypted);
        const StoredFile stored = *d.state().index.file(item.id);
        EXPECT_TRUE(stored.enc);
        for (const StoredPart& part : stored.parts)
            EXPECT_EQ(chat->message(part.messageId)->bytes.left(4), QByteArray("KXE1"));
    }
};

TEST_F(TransfersTest, PartsAreCutAtThePartSizeWithNoEmptyLastPart) {
    struct Case {
        std::int64_t size;
        QList<std::int64_t> parts;
    };
    const Case cases[] = {{20, {10, 10}}, {1, {1}}, {21, {10, 10, 1}}, {9, {9}}};
    int n = 0;
    for (const Case& c : cases) {
        Device& a = withParts(10, QStringLiteral("d%1").arg(n++));
        const QByteArray content = pattern(c.size, n);
        const FileItem item = runSync(a.repo->uploadFile(memorySource(QStringLiteral("f.bin"), content), std::nullopt, {}));
        const StoredFile stored = *a.state().index.file(item.id);
        QList<std::int64_t> sizes;
        for (const StoredPart& p : stored.parts)
            sizes << p.size;
        EXPECT_EQ(sizes, c.parts) << c.size;
        EXPECT_EQ(item.size, c.size);
        EXPECT_TRUE(a.state().pendingUploads.isEmpty());
        // The cache holds the copy; a fresh device downloads the same bytes from the chat.
        EXPECT_EQ(fileBytes(*runSync(a.repo->cachedFile(item.id))), content);
        a.settle();
        Device& b = device(QStringLiteral("reader%1").arg(n));
        EXPECT_EQ(fileBytes(runSync(b.repo->downloadFile(item.id, {}))), content) << c.size;
    }
}

TEST_F(TransfersTest, CaptionsAndDocumentNamesNameTheFileAndThePart) {
    Device& a = withParts(10);
    const FileItem single = runSync(a.repo->uploadFile(memorySource(QStringLiteral("notes.txt"), "short"), std::nullopt, {}));
    const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".txt");
    const FileItem odd = runSync(
        a.repo->uploadFile(memorySource(QStringLiteral("a;b\nc.txt"), pattern(15)), std::nullopt, {}));
    const FileItem lengthy = runSync(a.repo->uploadFile(memorySource(longName, "x"), std::nullopt, {}));

    const QList<const FakeMessage*> parts = partMessages();
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0]->name, QStringLiteral("notes.txt"));
    EXPECT_EQ(parts[0]->caption, QStringLiteral("kx1;id=") + single.id +
                                     QStringLiteral(";p=1/1;f=notes.txt\n\n\U0001F4C1 Stored by Kelpbox\nFile: notes.txt\n"
                                                    "Part 1 of 1 \u00B7 5 B"));
    EXPECT_EQ(parts[1]->name, QStringLiteral("a;b\nc.txt.part1"));
    EXPECT_EQ(parts[2]->name, QStringLiteral("a;b\nc.txt.part2"));
    EXPECT_TRUE(parts[2]->caption.startsWith(QStringLiteral("kx1;id=") + odd.id + QStringLiteral(";p=2/2;f=a b c.txt\n")));
    EXPECT_TRUE(parts[2]->caption.endsWith(QStringLiteral("File: a b c.txt\nPart 2 of 2 \u00B7 5 B")));
    EXPECT_TRUE(parts[3]->caption.contains(QStringLiteral(";f=") + QString(200, QLatin1Char('n')) + QLatin1Char('\n')));
    EXPECT_EQ(a.state().index.file(lengthy.id)->name, longName);

    runSync(a.repo->enableEncryption(QStringLiteral("pass")));
    const FileItem sealed = runSync(a.repo->uploadFile(memorySource(QStringLiteral("secret.txt"), "hidden"), std::nullopt, {}));
    EXPECT_TRUE(sealed.isEncrypted);
    const FakeMessage* last = partMessages().last();
    EXPECT_EQ(last->name, sealed.id + QStringLiteral(".part1"));
    EXPECT_EQ(last->caption, QStringLiteral("kx1;id=") + sealed.id +
                                 QStringLiteral(";p=1/1;enc\n\n\U0001F512 Encrypted by Kelpbox\nPart 1 of 1"));
    EXPECT_FALSE(last->bytes.contains("hidden"));
}

TEST_F(TransfersTest, AnInterruptedUploadResumesWithTheMissingPartsOnly) {
    Device& a = withParts(10);
    const QByteArray content = pattern(50);
    QList<double> progress;
    ProgressCallback stopAtThree = [&](double f) {
        progress << f;
        if (a.backend->calls(Call::uploadPart) == 3)
            a.backend->setOffline(true); // the fourth part finds the chat gone
    };
    auto first = start(a.repo->uploadFile(memorySource(QStringLiteral("movie.mp4"), content), std::nullopt, stopAtThree));
    // Three retries after 2, 4 and 8 s, then the upload gives up.
    for (int i = 0; i < 4 && !first.isDone(); ++i) {
        waitUntil([&] { return first.isDone(); }, 200ms);
        clock.advance(8s);
    }
    ASSERT_TRUE(waitUntil([&] { return first.isDone(); }));
    EXPECT_THROW(runSyncAwait(first), TelegramOfflineException);
    EXPECT_EQ(a.backend->calls(Call::uploadPart), 3 + 4);
    const QList<PausedUpload> paused = runSync(a.repo->getPausedUploads());
    ASSERT_EQ(paused.size(), 1);
    EXPECT_EQ(paused[0].uploadedBytes, 30);

    // Resumed after a restart: parts 4 and 5 only, progress from 3/5.
    a.backend->setOffline(false);
    reopen(a);
    a.backend->setPartSize(1000); // the record keeps the size it started with
    progress.clear();
    ProgressCallback record = [&](double f) { progress << f; };
    const FileItem item = runSync(
        a.repo->uploadFile(memorySource(QStringLiteral("movie.mp4"), content), std::nullopt, record, paused[0].id));
    EXPECT_EQ(a.backend->calls(Call::uploadPart), 2);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.first(), 0.6);
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_EQ(item.id, paused[0].id);
    EXPECT_TRUE(runSync(a.repo->getPausedUploads()).isEmpty());
    EXPECT_EQ(a.state().index.file(item.id)->parts.size(), 5);
    a.settle();
    EXPECT_EQ(fileBytes(runSync(device(QStringLiteral("b")).repo->downloadFile(item.id, {}))), content);

    EXPECT_THROW(runSync(a.repo->uploadFile(memorySource(QStringLiteral("x"), "y"), std::nullopt, {}, QStringLiteral("nope"))),
                 StateError);
}

// Overwrites bytes of a file in place, keeping its length; its modification
// time is then set to what it was, or moved on by two seconds.
void rewrite(const QString& path, qint64 at, const QByteArray& bytes, bool keepTime) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime was = f.fileTime(QFileDevice::FileModificationTime);
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.setFileTime(keepTime ? was : was.addSecs(2), QFileDevice::FileModificationTime));
}

// An upload of three parts stopped after the first, then resumed after its
// file met one change or another: the stored part is kept only while the
// file still holds its bytes, and what ends up stored is the file as it is.
TEST_F(TransfersTest, AResumeKeepsAStoredPartOnlyWhileTheFileHoldsItsBytes) {
    constexpr qint64 kKiB = 1024;
    enum class Road { keptSource, picked, refused };
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        Road road;        // kept: the recorded path is offered; picked: the user picks the file again
        int sent;         // parts the resume sends
        bool oldRecord = false; // a record saved before sources were fingerprinted
    };
    const QByteArray edit(kKiB, '#');
    const auto firstAndLastKiB = [edit](bool keepTime) {
        return [edit, keepTime](const QString& path) {
            rewrite(path, 0, edit, keepTime);
            rewrite(path, 44 * kKiB, edit, keepTime);
        };
    };
    const Case cases[] = {
        {"unchanged", [](const QString&) {}, Road::keptSource, 2},
        {"one byte longer", [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("+");
         }, Road::refused, 0},
        {"touched only", [](const QString& path) { rewrite(path, 0, {}, false); }, Road::picked, 2},
        {"first and last KiB, time restored", firstAndLastKiB(true), Road::keptSource, 3},
        {"first and last KiB", firstAndLastKiB(false), Road::picked, 3},
        {"last KiB (not yet sent), time restored", [edit](const QString& path) { rewrite(path, 44 * kKiB, edit, true); },
         Road::keptSource, 2},
        {"unchanged, old record", [](const QString&) {}, Road::keptSource, 3, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        Device& a = withParts(20 * kKiB, QStringLiteral("d%1").arg(n));
        const QString path = dir.filePath(QStringLiteral("src%1/movie.mp4").arg(n));
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(pattern(45 * kKiB, n));
        }
        ProgressCallback stopAfterOne = [&a](double) {
            if (a.backend->calls(Call::uploadPart) == 1)
                a.backend->refuse(Call::uploadPart);
        };
        EXPECT_THROW(runSync(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, stopAfterOne)),
                     TelegramApiException);
        const QList<PausedUpload> paused = runSync(a.repo->getPausedUploads());
        ASSERT_EQ(paused.size(), 1) << c.name;
        ASSERT_EQ(paused[0].uploadedBytes, 20 * kKiB) << c.name;
        const std::int64_t storedPart = a.state().pendingUploads[0].parts[0].messageId;

        c.change(path);
        runSync(a.repo->dispose());
        if (c.oldRecord) {
            LocalDriveState saved = *a.store().load();
            saved.pendingUploads[0].sourceModified.reset();
            saved.pendingUploads[0].partHashes.clear();
            a.store().save(saved);
        }
        reopen(a);
        const std::optional<UploadSource> kept = runSync(a.repo->resumableSource(paused[0].id));
        EXPECT_EQ(kept.has_value(), c.road == Road::keptSource) << c.name;
        const UploadSource source = kept ? *kept : UploadSource::fromFile(path);
        if (c.road == Road::refused) {
            try {
                runSync(a.repo->uploadFile(source, std::nullopt, {}, paused[0].id));
                ADD_FAILURE() << c.name << " was resumed";
            } catch (const TelegramApiException& e) {
                EXPECT_EQ(e.description(), QStringLiteral("That's a different file. Pick the same file to resume."));
            }
            continue;
        }
        const FileItem item = runSync(a.repo->uploadFile(source, std::nullopt, {}, paused[0].id));
        EXPECT_EQ(a.backend->calls(Call::uploadPart), c.sent) << c.name;
        a.settle();
        // A part sent again takes the place of the one stored before.
        EXPECT_EQ(chat->contains(storedPart), c.sent == 2) << c.name;
        const QByteArray now = fileBytes(path);
        EXPECT_EQ(fileBytes(*runSync(a.repo->cachedFile(item.id))), now) << c.name;
        Device& b = device(QStringLiteral("reader%1").arg(n));
        EXPECT_TRUE(fileBytes(runSync(b.repo->downloadFile(item.id, {}))) == now) << c.name;
    }
}

TEST_F(TransfersTest, OfflineSendsAreTriedAgainAfterTwoFourAndEightSeconds) {
    Device& a = withParts(10);
    runSync(a.repo->getFiles());
    a.backend->setOffline(true);
    auto upload = start(a.repo->uploadFile(memorySource(QStringLiteral("n.txt"), "note"), std::nullopt, {}));
    ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::uploadPart) == 1; }));
    // Each retry waits its full delay on the clock, no less.
    const std::pair<std::chrono::milliseconds, int> steps[] = {{1999ms, 1}, {1ms, 2}, {3999ms, 2}, {1ms, 3}, {7999ms, 3}};
    for (const auto& [by, calls] : steps) {
        clock.advance(by);
        VirtualClock::drain();
        waitUntil([&, calls = calls] { return a.backend->calls(Call::uploadPart) == calls + 1; }, 50ms);
        EXPECT_EQ(a.backend->calls(Call::uploadPart), calls) << "after " << by.count() << " ms more";
    }
    a.backend->setOffline(false);
    clock.advance(1ms);
    const FileItem item = runSyncAwait(upload);
    EXPECT_EQ(a.backend->calls(Call::uploadPart), 4);
    EXPECT_EQ(a.state().index.file(item.id)->parts.size(), 1);
}

TEST_F(TransfersTest, AChangedSourceIsRefusedAndNothingPastItsSizeIsSent) {
    struct Case {
        const char* name;
        std::int64_t actual;
    };
    // Stated 28 bytes: three parts of 10 either way.
    const Case cases[] = {{"shorter", 25}, {"longer", 32}, {"much longer", 300}};
    int n = 0;
    for (const Case& c : cases) {
        Device& a = withParts(10, QStringLiteral("d%1").arg(n++));
        const int before = int(chat->ids(FakeMessage::part).size());
        try {
            runSync(a.repo->uploadFile(memorySource(QStringLiteral("v.bin"), pattern(c.actual), 28), std::nullopt, {}));
            ADD_FAILURE() << c.name << " was stored";
        } catch (const TelegramApiException& e) {
            EXPECT_EQ(e.description(), QStringLiteral("The file changed while uploading. Try again.")) << c.name;
        }
        std::int64_t sent = 0;
        const QList<const FakeMessage*> parts = partMessages();
        for (qsizetype i = before; i < parts.size(); ++i)
            sent += parts[i]->bytes.size();
        EXPECT_LE(sent, 20) << c.name; // the last part waits for the end of the source
        ASSERT_EQ(runSync(a.repo->getPausedUploads()).size(), 1) << c.name;
        EXPECT_TRUE(a.state().index.files.isEmpty());
    }
}

TEST_F(TransfersTest, SealedFilesRoundTripAndRangesCrossParts) {
    const std::int64_t partSize = 1'500'000; // parts end inside a sealed segment
    Device& a = withParts(partSize);
    runSync(a.repo->enableEncryption(QStringLiteral("pass")));
    const QByteArray content = pattern(3'300'000, 3);
    const FileItem item = runSync(a.repo->uploadFile(memorySource(QStringLiteral("big.bin"), content), std::nullopt, {}));
    a.settle();
    for (std::int64_t id : chat->ids(FakeMessage::part))
        EXPECT_EQ(chat->message(id)->bytes.left(4), QByteArray("KXE1"));

    Device& b = device(QStringLiteral("b"));
    b.keys->setValue(QStringLiteral("drive_key_%1").arg(kChatId), *a.keys->value(QStringLiteral("drive_key_%1").arg(kChatId)));
    struct Range {
        std::int64_t start, end;
    };
    for (const Range r : {Range{partSize - 5, partSize + 7}, Range{0, 10}, Range{1'048'570, 2'100'000},
                          Range{3'299'990, 4'000'000}, Range{3'400'000, 3'500'000}}) {
        EXPECT_EQ(readAll(b.repo->readRange(item.id, r.start, r.end)), content.mid(r.start, r.end - r.start))
            << r.start << "-" << r.end;
    }
    EXPECT_EQ(b.backend->calls(Call::downloadPart), 0); // ranges read only what they need
    EXPECT_EQ(fileBytes(runSync(b.repo->downloadFile(item.id, {}))), content);

    // Without range reads the parts come whole, are kept, and serve the next reads.
    Device& c = device(QStringLiteral("c"));
    c.keys->setValue(QStringLiteral("drive_key_%1").arg(kChatId), *a.keys->value(QStringLiteral("drive_key_%1").arg(kChatId)));
    c.backend->setRangeReads(false);
    EXPECT_EQ(readAll(c.repo->readRange(item.id, partSize - 5, partSize + 7)), content.mid(partSize - 5, 12));
    EXPECT_EQ(c.backend->calls(Call::downloadPart), 2);
    EXPECT_EQ(readAll(c.repo->readRange(item.id, 10, 20)), content.mid(10, 10));
    EXPECT_EQ(c.backend->calls(Call::readRange), 0);
    EXPECT_EQ(c.backend->calls(Call::downloadPart), 2);
}

TEST_F(TransfersTest, ConcurrentReadsOfOnePartShareOneFetchAndCachedPartsServeDownloads) {
    Device& a = withParts(100);
    const QByteArray content = pattern(250);
    const FileItem item = runSync(a.repo->uploadFile(memorySource(QStringLiteral("song.mp3"), content), std::nullopt, {}));
    a.settle();

    Device& b = device(QStringLiteral("b"));
    b.backend->setRangeReads(false);
    runSync(b.repo->getFiles());
    b.backend->hold(Call::downloadPart);
    auto first = start(collect(b.repo->readRange(item.id, 110, 150)));
    auto second = start(collect(b.repo->readRange(item.id, 120, 190)));
    ASSERT_TRUE(waitUntil([&] { return b.backend->calls(Call::downloadPart) == 1; }));
    VirtualClock::drain();
    b.backend->release(Call::downloadPart);
    EXPECT_EQ(runSyncAwait(first), content.mid(110, 40));
    EXPECT_EQ(runSyncAwait(second), content.mid(120, 70));
    EXPECT_EQ(b.backend->calls(Call::downloadPart), 1);

    // Every other part read too: the download needs nothing from the chat.
    readAll(b.repo->readRange(item.id, 0, 250));
    const int calls = b.backend->totalCalls();
    EXPECT_EQ(fileBytes(runSync(b.repo->downloadFile(item.id, {}))), content);
    EXPECT_EQ(b.backend->totalCalls(), calls);

    EXPECT_TRUE(readAll(b.repo->readRange(item.id, 250, 300)).isEmpty());
    EXPECT_EQ(readAll(b.repo->readRange(item.id, 240, 999)), content.mid(240));
    EXPECT_THROW(readAll(b.repo->readRange(QStringLiteral("nobody"), 0, 1)), StateError);
    EXPECT_THROW(runSync(b.repo->downloadFile(QStringLiteral("nobody"), {})), StateError);
}

QCoro::Task<QByteArray> firstChunkOnly(ByteStream stream) {
    auto it = co_await stream.begin();
    co_return *it;
}

TEST_F(TransfersTest, AReaderThatStopsStopsTheRequests) {
    Device& a = withParts(8 << 20);
    const QByteArray content = pattern(5 << 20);
    const FileItem item = runSync(a.repo->uploadFile(memorySource(QStringLiteral("clip.mp4"), content), std::nullopt, {}));
    a.settle();
    Device& b = device(QStringLiteral("b"));
    runSync(b.repo->getFiles());
    // 1 MiB per request: a reader that takes the first chunk and goes asks for one.
    EXPECT_EQ(runSync(firstChunkOnly(b.repo->readRange(item.id, 100, 4 << 20))), content.mid(100, 1 << 20));
    VirtualClock::drain();
    EXPECT_EQ(b.backend->calls(Call::readRange), 1);
    EXPECT_EQ(b.backend->calls(Call::downloadPart), 0);
}

TEST_F(TransfersTest, ImagesGetAThumbnailAndALockedDriveGivesNoneAndSendsNothing) {
    Device& a = withParts(1 << 20);
    runSync(a.repo->enableEncryption(QStringLiteral("pass")));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(image.save(path));
    const FileItem item = runSync(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
    EXPECT_TRUE(item.hasThumbnail);
    const QList<std::int64_t> parts = chat->ids(FakeMessage::part);
    const FakeMessage* thumb = chat->message(parts.last());
    EXPECT_EQ(thumb->name, item.id + QStringLiteral(".thumb"));
    EXPECT_EQ(thumb->caption, QStringLiteral("kx1;id=") + item.id + QStringLiteral(";thumb"));
    EXPECT_EQ(thumb->bytes.left(4), QByteArray("KXE1"));
    EXPECT_TRUE(runSync(a.repo->thumbnail(item.id)));
    a.settle();

    // The same device with its key gone: the sealed file gives no thumbnail,
    // no download and no range, a new upload is refused, and none of it reaches the chat.
    runSync(a.keys->remove(QStringLiteral("drive_key_%1").arg(kChatId)));
    QFile::remove(FileCache([&a] { return a.cache; }).thumbnailFor(item.id));
    QFile::remove(*runSync(a.repo->cachedFile(item.id)));
    reopen(a);
    a.settle();
    ASSERT_EQ(a.repo->encryptionState(), EncryptionState::locked);
    const int calls = a.backend->totalCalls();
    EXPECT_FALSE(runSync(a.repo->thumbnail(item.id)));
    EXPECT_THROW(runSync(a.repo->downloadFile(item.id, {})), DriveLockedException);
    EXPECT_THROW(readAll(a.repo->readRange(item.id, 0, 10)), DriveLockedException);
    EXPECT_THROW(runSync(a.repo->uploadFile(memorySource(QStringLiteral("plain.txt"), "text"), std::nullopt, {})),
                 DriveLockedException);
    EXPECT_EQ(a.backend->totalCalls(), calls);
}

// An upload of five parts stopped after three, then resumed once the drive
// is sealed: a plain start never ends up in a sealed drive.
struct SealedResume {
    const char* name;
    bool sealedFirst; // encryption was on before the upload began
    bool byOther;     // another device turned it on
    bool unlocked;    // this device holds the key when it resumes
    int sent;         // parts the resume sends; 0: it fails as locked
};

void PrintTo(const SealedResume& c, std::ostream* out) { *out << c.name; }

class SealedResumeTest : public TransfersTest, public ::testing::WithParamInterface<SealedResume> {};

TEST_P(SealedResumeTest, APlainStartGoesAndTheUploadStartsOverSealed) {
    const SealedResume& c = GetParam();
    Device& a = withParts(10);
    runSync(a.repo->createFolder(QStringLiteral("Kept"), std::nullopt));
    a.settle();
    Device* b = c.byOther ? &device(QStringLiteral("b")) : nullptr;
    auto seal = [&] {
        if (!b) {
            runSync(a.repo->enableEncryption(kPassphrase));
            return;
        }
        b->settle();
        runSync(b->repo->enableEncryption(kPassphrase));
        b->settle();
        a.settle();
        if (c.unlocked)
            runSync(a.repo->unlock(kPassphrase));
    };
    if (c.sealedFirst)
        seal();

    const QByteArray content = pattern(50, 5);
    ProgressCallback stopAfterThree = [&](double) {
        if (a.backend->calls(Call::uploadPart) == 3)
            a.backend->refuse(Call::uploadPart);
    };
    EXPECT_THROW(runSync(a.repo->uploadFile(memorySource(QStringLiteral("movie.mp4"), content), std::nullopt, stopAfterThree)),
                 TelegramApiException);
    a.backend->allow(Call::uploadPart);
    const QList<PausedUpload> paused = runSync(a.repo->getPausedUploads());
    ASSERT_EQ(paused.size(), 1);
    ASSERT_EQ(paused[0].uploadedBytes, 30);
    QList<std::int64_t> started;
    for (const StoredPart& part : a.state().pendingUploads[0].parts)
        started << part.messageId;

    if (!c.sealedFirst)
        seal();
    const int before = a.backend->calls(Call::uploadPart);
    auto resume = [&] {
        return a.repo->uploadFile(memorySource(QStringLiteral("movie.mp4"), content), std::nullopt, {}, paused[0].id);
    };
    if (!c.sent) {
        EXPECT_THROW(runSync(resume()), DriveLockedException);
        EXPECT_EQ(a.backend->calls(Call::uploadPart), before);
        EXPECT_EQ(runSync(a.repo->getPausedUploads()).value(0).uploadedBytes, 30);
        for (std::int64_t id : started)
            EXPECT_TRUE(chat->contains(id));
        return;
    }
    const FileItem item = runSync(resume());
    EXPECT_EQ(a.backend->calls(Call::uploadPart) - before, c.sent);
    expectSealed(a, item);
    // The plain parts go with the next sync; a sealed start is kept.
    a.settle();
    for (std::int64_t id : started)
        EXPECT_EQ(chat->contains(id), c.sealedFirst) << id;
    EXPECT_TRUE(a.state().pendingDeletes.isEmpty());

    Device& reader = device(QStringLiteral("reader"));
    reader.settle();
    runSync(reader.repo->unlock(kPassphrase));
    EXPECT_EQ(fileBytes(runSync(reader.repo->downloadFile(item.id, {}))), content);
}

const SealedResume kSealedResumes[] = {
    {"SealedHere", false, false, true, 5},
    {"SealedByAnotherDevice", false, true, true, 5},
    // Nothing goes out in the clear, and nothing is lost: the upload stays paused.
    {"SealedElsewhereAndLockedHere", false, true, false, 0},
    {"SealedBeforeItBegan", true, false, true, 2},
};

INSTANTIATE_TEST_SUITE_P(Resumes, SealedResumeTest, ::testing::ValuesIn(kSealedResumes),
                         [](const auto& info) { return std::string(info.param.name); });

// A file begun after another device sealed the drive is sealed, however late
// this device hears of it: on a new device whose first read of the chat
// failed, or while the upload runs. Without the key nothing goes out in the clear.
struct LateSeal {
    const char* name;
    bool whileRunning; // heard of while parts go out; otherwise a new device's first read failed
    bool keyHere;      // this device holds the key
};

void PrintTo(const LateSeal& c, std::ostream* out) { *out << c.name; }

class LateSealTest : public TransfersTest, public ::testing::WithParamInterface<LateSeal> {};

TEST_P(LateSealTest, TheFileIsSealedOrNotSentAtAll) {
    const LateSeal& c = GetParam();
    Device& b = device(QStringLiteral("b"));
    runSync(b.repo->createFolder(QStringLiteral("Kept"), std::nullopt));
    b.settle();
    auto seal = [&] {
        runSync(b.repo->enableEncryption(kPassphrase));
        b.settle();
    };
    if (!c.whileRunning)
        seal();

    Device& a = withParts(10);
    if (c.keyHere && !c.whileRunning)
        for (const QString& k : b.keys->keys())
            a.keys->setValue(k, *b.keys->value(k));
    if (c.whileRunning) {
        a.settle();
    } else {
        a.backend->refuse(Call::fetchPinnedIndex);
        runSync(a.repo->getFolders());
        a.backend->allow(Call::fetchPinnedIndex);
    }

    const QByteArray content = pattern(50, 9);
    if (c.whileRunning)
        a.backend->hold(Call::uploadPart);
    auto upload = start(a.repo->uploadFile(memorySource(QStringLiteral("late.bin"), content), std::nullopt, {}));
    if (c.whileRunning) {
        ASSERT_TRUE(waitUntil([&] { return a.backend->calls(Call::uploadPart) == 1; }));
        seal();
        a.settle();
        if (c.keyHere)
            runSync(a.repo->unlock(kPassphrase));
        a.backend->release(Call::uploadPart);
    }
    ASSERT_TRUE(waitUntil([&] { return upload.isDone(); }));

    QList<std::int64_t> plain;
    for (const FakeMessage* m : partMessages())
        if (!m->bytes.startsWith("KXE1"))
            plain << m->id;
    if (!c.keyHere) {
        EXPECT_THROW(runSyncAwait(upload), DriveLockedException);
        EXPECT_TRUE(a.state().index.files.isEmpty());
        // Plain parts sent before the seal was heard of stay with the paused upload.
        EXPECT_EQ(plain.size(), c.whileRunning ? 5 : 0);
        EXPECT_EQ(runSync(a.repo->getPausedUploads()).size(), c.whileRunning ? 1 : 0);
        return;
    }
    const FileItem item = runSyncAwait(upload);
    expectSealed(a, item);
    a.settle();
    for (std::int64_t id : plain)
        EXPECT_FALSE(chat->contains(id)) << id;
    b.settle();
    EXPECT_EQ(fileBytes(runSync(b.repo->downloadFile(item.id, {}))), content);
}

const LateSeal kLateSeals[] = {
    {"NewDeviceWhoseFirstReadFailed", false, true},
    {"NewDeviceWhoseFirstReadFailedWithoutTheKey", false, false},
    {"SealedElsewhereWhileItRan", true, true},
    {"SealedElsewhereWhileItRanAndLockedHere", true, false},
};

INSTANTIATE_TEST_SUITE_P(Uploads, LateSealTest, ::testing::ValuesIn(kLateSeals),
                         [](const auto& info) { return std::string(info.param.name); });

// An upload on a device that has never read its drive, while the chat is out
// of reach: the read is tried again after 2, 4 and 8 s like a part, then the
// upload is kept paused with nothing sent. Once a read tells whether the
// drive is sealed it resumes as any paused upload does: plain, sealed, or,
// sealed and locked here, paused until the unlock. Never in the clear on a
// sealed drive.
struct FirstRead {
    const char* name;
    bool sealed;  // another device sealed the drive
    bool keyHere; // this device holds its key
};

void PrintTo(const FirstRead& c, std::ostream* out) { *out << c.name; }

class FirstReadTest : public TransfersTest, public ::testing::WithParamInterface<FirstRead> {};

TEST_P(FirstReadTest, AnUploadBeforeTheFirstReadIsKeptPausedUntilTheDriveIsRead) {
    const FirstRead& c = GetParam();
    Device& b = device(QStringLiteral("b"));
    runSync(b.repo->createFolder(QStringLiteral("Kept"), std::nullopt));
    b.settle();
    if (c.sealed) {
        runSync(b.repo->enableEncryption(kPassphrase));
        b.settle();
    }

    Device& a = withParts(10);
    if (c.keyHere)
        for (const QString& k : b.keys->keys())
            a.keys->setValue(k, *b.keys->value(k));
    a.backend->setOffline(true);
    runSync(a.repo->getFolders());

    const QByteArray content = pattern(25, 4);
    const QString path = dir.filePath(QStringLiteral("early.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();
    const int scans = a.backend->calls(Call::scanForwarded);
    const auto began = clock.monotonic();
    auto upload = start(a.repo->uploadFile(UploadSource::fromFile(path), std::nullopt, {}));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1s);
        return upload.isDone();
    }));
    EXPECT_THROW(runSyncAwait(upload), TelegramOfflineException);
    EXPECT_GE(clock.monotonic() - began, std::chrono::microseconds(14s)) << "tried again after 2, 4 and 8 s";
    EXPECT_EQ(a.backend->calls(Call::scanForwarded) - scans, 4) << "read once and tried again three times";
    EXPECT_EQ(a.backend->calls(Call::uploadPart), 0);
    QList<PausedUpload> paused = runSync(a.repo->getPausedUploads());
    ASSERT_EQ(paused.size(), 1);
    EXPECT_EQ(paused.first().name, QStringLiteral("early.bin"));
    EXPECT_EQ(paused.first().uploadedBytes, 0);
    const QString id = paused.first().id;

    a.backend->setOffline(false);
    auto resume = [&] {
        const std::optional<UploadSource> source = runSync(a.repo->resumableSource(id));
        EXPECT_TRUE(source);
        return runSync(a.repo->uploadFile(source.value_or(UploadSource::fromFile(path)), paused.first().folderId, {}, id));
    };
    if (c.sealed && !c.keyHere) {
        EXPECT_THROW(resume(), DriveLockedException);
        EXPECT_EQ(a.backend->calls(Call::uploadPart), 0);
        EXPECT_EQ(runSync(a.repo->getPausedUploads()).size(), 1);
        runSync(a.repo->unlock(kPassphrase));
    }
    const FileItem item = resume();
    EXPECT_EQ(item.id, id);
    EXPECT_TRUE(runSync(a.repo->getPausedUploads()).isEmpty());
    if (c.sealed)
        expectSealed(a, item);
    else
        for (const FakeMessage* m : partMessages())
            EXPECT_FALSE(m->bytes.startsWith("KXE1"));
    a.settle();
    Device& reader = device(QStringLiteral("reader"));
    reader.settle();
    if (c.sealed)
        runSync(reader.repo->unlock(kPassphrase));
    EXPECT_EQ(fileBytes(runSync(reader.repo->downloadFile(item.id, {}))), content);
}

const FirstRead kFirstReads[] = {
    {"Plain", false, false},
    {"SealedWithTheKeyHere", true, true},
    {"SealedAndLockedHere", true, false},
};

INSTANTIATE_TEST_SUITE_P(Uploads, FirstReadTest, ::testing::ValuesIn(kFirstReads),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner unpinned the index, and a new device's look back for it is
// refused: its first upload goes at once, as a new drive's, and is in the
// index the next sync publishes. The device that held the old index merges
// the two.
TEST_F(TransfersTest, ANewDeviceWhoseLookForTheUnpinnedIndexIsRefusedUploadsAtOnce) {
    Device& b = device(QStringLiteral("b"));
    runSync(b.repo->createFolder(QStringLiteral("Kept"), std::nullopt));
    b.settle();
    chat->pinned.reset();

    Device& a = withParts(10);
    a.backend->refuse(Call::lookForIndex);
    runSync(a.repo->getFolders());
    const QByteArray content = pattern(50, 9);
    const FileItem item = runSync(a.repo->uploadFile(memorySource(QStringLiteral("late.bin"), content), std::nullopt, {}));
    runSync(a.repo->sync());
    EXPECT_EQ(a.status().status, SyncStatus::synced) << a.status().message.value_or(QString()).toStdString();
    ASSERT_TRUE(chat->pinned);
    EXPECT_TRUE(pinnedIndex().file(item.id));

    b.settle();
    a.settle();
    EXPECT_TRUE(b.state().index.file(item.id));
    EXPECT_EQ(namesOf(runSync(a.repo->getFolders())), QStringList{QStringLiteral("Kept")});
    EXPECT_EQ(fileBytes(runSync(b.repo->downloadFile(item.id, {}))), content);
}

} // namespace
