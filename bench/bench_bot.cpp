// Bot transfers against a bare loopback HTTP transfer of the same bytes to the
// same Bot API server fixture. A 64 MiB file goes up as the back end's 19 MiB
// parts (four multipart requests streamed from the part files) and comes back
// part by part into files. The limits: BM_BotUpload at least 0.7 of
// BM_LoopbackHttpPost, BM_BotDownload at least 0.7 of BM_LoopbackHttpGet.

#include "bot_api/bot_api_server.h"
#include "data/bot/bot_storage_backend.h"
#include "support/run_sync.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <random>

namespace {

using namespace kelpbox;
using kelpbox::testing::BotApiServer;

constexpr std::int64_t kFileBytes = 64ll * 1024 * 1024;
constexpr std::int64_t kChannel = -1001000000042;

// One server and one set of part files shared by the four transfer benchmarks through get(). The
// stored uploads are the state that changes, so each benchmark calls clearStorage once it is done
// with them.
struct Fixture {
    QTemporaryDir dir;
    BotApiServer server;
    QStringList partFiles;

    Fixture() {
        server.listen();
        server.addChannel(kChannel, QStringLiteral("Bench"));
        // The fixed seed gives the same file contents in every run.
        std::mt19937_64 random(7);
        for (std::int64_t at = 0, n = 0; at < kFileBytes; at += BotStorageBackend::kPartSize, ++n) {
            // The last part takes what is left: with 19 MiB parts the offsets are 0, 19, 38 and 57
            // MiB, and the fourth part is 7 MiB.
            const std::int64_t size = std::min<std::int64_t>(BotStorageBackend::kPartSize, kFileBytes - at);
            QByteArray bytes(size, Qt::Uninitialized);
            for (qsizetype i = 0; i + 8 <= bytes.size(); i += 8) {
                const std::uint64_t w = random();
                std::memcpy(bytes.data() + i, &w, 8);
            }
            const QString path = dir.filePath(QStringLiteral("part%1").arg(n));
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            partFiles << path;
        }
    }

    // Built on the first call, so a run filtered to other benchmarks neither starts the server nor
    // writes 64 MiB of part files.
    static Fixture& get() {
        static Fixture f;
        return f;
    }
};

// Sends the parts strictly one after another, with p counted from 1, as in p=1/4 up to p=4/4. The
// list is taken by value so that it lives in the coroutine across suspensions; the back end is
// only pointed to and must outlive the task.
QCoro::Task<> uploadParts(BotStorageBackend* backend, QStringList files) {
    for (qsizetype i = 0; i < files.size(); ++i)
        co_await backend->uploadPart(files[i], QStringLiteral("kx1;id=bench;p=%1/%2").arg(i + 1).arg(files.size()),
                                     QStringLiteral("bench.bin.part%1").arg(i + 1));
}

QCoro::Task<QList<StoredPart>> storeParts(BotStorageBackend* backend, QStringList files) {
    QList<StoredPart> parts;
    for (const QString& f : files)
        parts.append(co_await backend->uploadPart(f, QStringLiteral("kx1;bench"), QStringLiteral("bench.bin")));
    co_return parts;
}

// The part files stored once through a back end of its own, for the download benchmarks.
QList<StoredPart> storedParts(Fixture& fx) {
    auto api = std::make_shared<TelegramBotApi>(fx.server.token(), fx.server.endpoint());
    BotStorageBackend backend(api, kChannel);
    // The parts outlive this back end, but can be fetched only until the server's clearStorage, so
    // callers clear after their last round.
    return kelpbox::testing::runSync(storeParts(&backend, fx.partFiles), std::chrono::minutes(2));
}

QCoro::Task<> downloadParts(BotStorageBackend* backend, QList<StoredPart> parts, QString dir) {
    for (qsizetype i = 0; i < parts.size(); ++i)
        co_await backend->downloadPart(parts[i], dir + QStringLiteral("/down%1").arg(i), {});
}

// Waits for a reply of a bare request and drops it.
void finish(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit the signal again, and the loop would then
    // wait forever.
    if (!reply->isFinished())
        loop.exec();
    // Ends the run, so that a failed request is never counted as a fast transfer.
    if (reply->error() != QNetworkReply::NoError)
        qFatal("bare request failed: %s", qPrintable(reply->errorString()));
    // Deletion waits for a later turn of an event loop, so the caller may still read the reply's
    // remaining bytes after this returns.
    reply->deleteLater();
}

// Times `send` of the whole file; the server forgets what it stored between rounds.
template <typename Send>
void uploadRounds(benchmark::State& state, Fixture& fx, Send send) {
    for (auto _ : state) {
        send();
        state.PauseTiming();
        // Left out of the timing; without it the server would hold another 64 MiB after each
        // round.
        fx.server.clearStorage();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_BotUpload(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    auto api = std::make_shared<TelegramBotApi>(fx.server.token(), fx.server.endpoint());
    BotStorageBackend backend(api, kChannel);
    uploadRounds(state, fx, [&] {
        kelpbox::testing::runSync(uploadParts(&backend, fx.partFiles), std::chrono::minutes(2));
    });
}
// Waiting on the socket uses little CPU time, so the rate is taken from the wall clock.
BENCHMARK(BM_BotUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LoopbackHttpPost(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    QNetworkAccessManager nam;
    const QUrl url(fx.server.endpoint() + QStringLiteral("/bot") + fx.server.token() + QStringLiteral("/sendDocument"));
    uploadRounds(state, fx, [&] {
        for (const QString& path : fx.partFiles) {
            auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart chat;
            chat.setRawHeader("Content-Disposition", "form-data; name=\"chat_id\"");
            chat.setBody(QByteArray::number(kChannel));
            form->append(chat);
            QHttpPart document;
            document.setRawHeader("Content-Disposition", "form-data; name=\"document\"; filename=\"bench.bin\"");
            // The form owns the file and, below, the reply owns the form, so both stay alive while
            // the body is streamed and go when finish drops the reply.
            auto* file = new QFile(path, form);
            file->open(QIODevice::ReadOnly);
            document.setBodyDevice(file);
            form->append(document);
            QNetworkReply* reply = nam.post(QNetworkRequest(url), form);
            form->setParent(reply);
            finish(reply);
        }
    });
}
BENCHMARK(BM_LoopbackHttpPost)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BotDownload(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    const QList<StoredPart> parts = storedParts(fx);
    auto api = std::make_shared<TelegramBotApi>(fx.server.token(), fx.server.endpoint());
    BotStorageBackend backend(api, kChannel);
    QTemporaryDir out;
    for (auto _ : state)
        kelpbox::testing::runSync(downloadParts(&backend, parts, out.path()), std::chrono::minutes(2));
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    fx.server.clearStorage();
}
BENCHMARK(BM_BotDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same files fetched by plain GETs of their download addresses, written to files as they arrive.
void BM_LoopbackHttpGet(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    const QList<StoredPart> parts = storedParts(fx);
    QStringList urls;
    for (const StoredPart& p : parts) {
        urls << fx.server.endpoint() + QStringLiteral("/file/bot") + fx.server.token() + QLatin1Char('/') +
                    fx.server.filePath(*p.fileId);
    }
    QNetworkAccessManager nam;
    QTemporaryDir out;
    for (auto _ : state) {
        for (qsizetype i = 0; i < urls.size(); ++i) {
            QFile sink(out.filePath(QStringLiteral("get%1").arg(i)));
            sink.open(QIODevice::WriteOnly | QIODevice::Truncate);
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(urls[i])));
            // Connected before finish turns the event loop, so no arriving chunk is missed. The
            // sink is captured by reference, which holds because finish returns only after the
            // transfer has ended.
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [&sink, reply] { sink.write(reply->readAll()); });
            finish(reply);
            // Takes whatever is still buffered in the reply after the last readyRead.
            sink.write(reply->readAll());
            // fsync covers only what the kernel has, so QFile's own buffer must be written out
            // first.
            sink.flush();
            ::fsync(sink.handle());
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    fx.server.clearStorage();
}
BENCHMARK(BM_LoopbackHttpGet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
