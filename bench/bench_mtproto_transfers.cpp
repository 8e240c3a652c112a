// File transfers through 16 senders to the loopback data centres; their
// limit is BM_EnvelopeLoopbackBulk (bench_mtproto.cpp), the same bytes as
// 512 KiB messages over one connection with no client machinery.
#include "base/async.h"
#include "base/clock.h"
#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using kelpbox::testing::runSync;
using korallo::testing::FakeCluster;

// 64 << 20 is 67,108,864 bytes, which fits an int, so the narrowing cast in fileBytes() loses
// nothing.
constexpr std::int64_t kTotal = 64LL << 20;

// The bytes are drawn on the first call and shared by both benchmarks. Each benchmark calls this
// during its set-up, so generating them stays out of the timed loop.
const QByteArray& fileBytes() {
    static const QByteArray bytes = kelpbox::SecureRandom::instance().bytes(int(kTotal));
    return bytes;
}

// The order matters: the auth key is read only after connect() has finished, the cluster is then
// told to accept that key, and only then is the client marked as authorised. Callers declare the
// cluster before the client, so the client is destroyed first.
std::unique_ptr<korallo::MtpClient> signedIn(FakeCluster& cluster) {
    korallo::MtpClientOptions options;
    options.dcId = 2;
    options.timeout = std::chrono::seconds(60);
    auto client = std::make_unique<korallo::MtpClient>(cluster.serviceConfig(), QStringLiteral("bench"), 1, QString(),
                                                       options);
    runSync(client->connect());
    cluster.authorise(client->authKey());
    client->setAuthorized(true);
    return client;
}

} // namespace

// 64 MiB uploaded through 16 senders (saveBigFilePart).
void BM_AccountUpload(benchmark::State& state) {
    FakeCluster cluster;
    // Each iteration sends another 64 MiB, so bytes kept by the cluster would pile up with the
    // iteration count.
    cluster.keepUploadBytes = false;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(fileBytes());
    // Closing flushes what QFile still buffers, so the upload, which is given only the path, finds
    // the whole file.
    f.close();
    auto client = signedIn(cluster);
    // Senders are made once, as they are for an app that keeps running.
    runSync(korallo::FileOperations::buildPool(*client, 2, 16), std::chrono::minutes(1));
    for (auto _ : state)
        runSync(korallo::FileOperations::uploadFile(*client, path, QStringLiteral("bench.bin")),
                std::chrono::minutes(5));
    runSync(client->close());
    state.SetBytesProcessed(state.iterations() * kTotal);
}
// The rate is taken from wall time, because CPU time of the calling thread would leave out its
// waits for the transfer.
BENCHMARK(BM_AccountUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 MiB downloaded through 16 senders with the 64-chunk window.
void BM_AccountDownload(benchmark::State& state) {
    FakeCluster cluster;
    // Stored under id 1, the id that the location below asks for.
    cluster.addDocument(1, {2, fileBytes()});
    auto client = signedIn(cluster);
    runSync(korallo::FileOperations::buildPool(*client, 2, 16), std::chrono::minutes(1));
    const auto location = std::make_shared<korallo::tg::InputDocumentFileLocation>(1, 0, QByteArrayLiteral("ref-1"),
                                                                                   QString());
    for (auto _ : state) {
        const QByteArray got = runSync(korallo::FileOperations::downloadFile(*client, location, 0, {}, kTotal),
                                       std::chrono::minutes(5));
        benchmark::DoNotOptimize(got.constData());
    }
    runSync(client->close());
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_AccountDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
