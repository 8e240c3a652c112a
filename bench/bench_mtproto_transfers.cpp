// File transfers through 16 senders to the loopback data centres, against
// the same bytes as 512 KiB messages over one connection with no client
// machinery (sealed, framed, sent, opened and answered by hand).
#include "base/async.h"
#include "base/clock.h"
#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/handshake.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_encoder.h"
#include "korallo/transport/tcp_transport.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/run_sync.h"
#include "support/tl_wire.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using kelpbox::testing::runSync;
using korallo::testing::FakeCluster;

constexpr std::int64_t kChunk = 524288;
constexpr std::int64_t kTotal = 64LL << 20;
constexpr int kMessages = int(kTotal / kChunk);

const QByteArray& fileBytes() {
    static const QByteArray bytes = kelpbox::SecureRandom::instance().bytes(int(kTotal));
    return bytes;
}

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
    cluster.keepUploadBytes = false;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(fileBytes());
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
BENCHMARK(BM_AccountUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 MiB downloaded through 16 senders with the 64-chunk window.
void BM_AccountDownload(benchmark::State& state) {
    FakeCluster cluster;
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

namespace {

struct Bulk {
    QByteArray key;
    std::int64_t salt = 0;
    std::int64_t session = 0xb0b;
    std::int64_t lastId = 0;
    int seq = 1;
    std::int64_t nextId() {
        lastId = std::max(std::int64_t(QDateTime::currentSecsSinceEpoch()) << 32, lastId + 4);
        return lastId;
    }
};

QCoro::Task<korallo::AuthKeyResult> bulkKey(korallo::TcpTransport& t, const korallo::ServiceConfig& config, Bulk* b) {
    korallo::PlainSend send = [&t, b](QByteArray body) {
        return korallo::exchangePlaintext(t, std::move(body), b->nextId());
    };
    co_return co_await korallo::performHandshake(config, 2, send);
}

// 128 messages, 16 in flight; `up`: 512 KiB requests with small answers, else
// small requests answered with 512 KiB.
QCoro::Task<> bulkAll(korallo::TcpTransport& t, Bulk& b, bool up) {
    const QByteArray big = kelpbox::testing::le32(0xb304a621) + kelpbox::testing::tlBytes(fileBytes().left(kChunk));
    const QByteArray small = kelpbox::testing::le32(korallo::tg::UpdatesGetStateRequest::kId);
    int sent = 0;
    auto sendOne = [&]() -> QCoro::Task<> {
        const QByteArray packet =
            korallo::serializeEncrypted(b.key, up ? big : small, b.nextId(), b.seq, b.salt, b.session);
        b.seq += 2;
        ++sent;
        co_await t.writeMsg(packet);
    };
    while (sent < 16)
        co_await sendOne();
    for (int received = 0; received < kMessages; ++received) {
        const korallo::MtpMessage reply = korallo::deserializeEncrypted(co_await t.readMsg(), b.key, b.session);
        benchmark::DoNotOptimize(reply.body.constData());
        if (sent < kMessages)
            co_await sendOne();
    }
}

} // namespace

// Arg 1: upload-shaped; 0: download-shaped.
void BM_EnvelopeLoopbackBulk(benchmark::State& state) {
    const bool up = state.range(0) == 1;
    korallo::testing::FakeDataCentre dc;
    QByteArray answer;
    if (up) {
        answer = kelpbox::testing::le32(0x997275b5);
    } else {
        korallo::TlEncoder e;
        e.writeUint32(korallo::tg::UploadFileObj::kId);
        e.writeUint32(0xaa963b05);
        e.writeInt32(0);
        e.writeBytes(fileBytes().left(kChunk));
        answer = e.toBytes();
    }
    dc.setRequestHandler([answer](korallo::testing::FakeDcConnection& c, const korallo::testing::ClientMessage& m) {
        c.replyRpcResult(m.msgId, answer);
    });
    const korallo::ServiceConfig config = dc.serviceConfig();
    korallo::TcpTransport transport(QStringLiteral("127.0.0.1"), dc.port(), std::chrono::seconds(60));
    runSync(transport.connect());
    Bulk b;
    const korallo::AuthKeyResult key = runSync(bulkKey(transport, config, &b));
    b.key = key.authKey;
    b.salt = key.serverSalt;
    for (auto _ : state)
        runSync(bulkAll(transport, b, up), std::chrono::minutes(5));
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_EnvelopeLoopbackBulk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
