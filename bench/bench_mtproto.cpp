// MTProto message crypto against the limit of a chained AES mode on this CPU:
// raw OpenSSL AES-256-CBC encryption of the same 1 MiB. And the client's
// request path against the loopback data centre, against the same messages
// sealed, framed, sent, opened and answered with no client machinery.
#include "base/clock.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/message_crypto.h"

#include "base/async.h"
#include "korallo/client/mtp_client.h"
#include "korallo/mtproto/handshake.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/transport/tcp_transport.h"
#include "support/fake_dc/fake_dc.h"
#include "support/run_sync.h"
#include "support/tl_wire.h"

#include <QDateTime>
#include <QtEndian>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kPayload = 1 << 20;

const QByteArray& payload() {
    static const QByteArray bytes = kelpbox::SecureRandom::instance().bytes(kPayload);
    return bytes;
}

const QByteArray& authKey() {
    static const QByteArray key = kelpbox::SecureRandom::instance().bytes(256);
    return key;
}

// A server-to-client packet whose body is the payload.
QByteArray serverPacket() {
    // Lays out MTProto's inner header by hand: salt at 0, session at 8, message id at 16, sequence
    // number at 24 and body length at 28, then the body from 32. Salt, session and sequence stay
    // zero.
    QByteArray plain(32, '\0');
    qToLittleEndian<std::int64_t>(0x6500000000000001, plain.data() + 16);
    qToLittleEndian<std::uint32_t>(kPayload, plain.data() + 28);
    plain.append(payload());
    // MTProto derives different AES keys for the two directions, so the packet has to be sealed as
    // the server's or the client-side opening would fail.
    const korallo::EncryptedMessage sealed = korallo::encryptMessage(plain, authKey(), true);
    return korallo::authKeyHash(authKey()) + sealed.msgKey + sealed.data;
}

void BM_MtprotoEncrypt(benchmark::State& state) {
    for (auto _ : state) {
        const korallo::EncryptedMessage m = korallo::encryptMessage(payload(), authKey());
        benchmark::DoNotOptimize(m.data.constData());
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_MtprotoEncrypt);

void BM_MtprotoDecrypt(benchmark::State& state) {
    const QByteArray packet = serverPacket();
    for (auto _ : state) {
        const korallo::MtpMessage m = korallo::deserializeEncrypted(packet, authKey());
        benchmark::DoNotOptimize(m.body.constData());
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_MtprotoDecrypt);

void BM_RawAesCbcEncrypt(benchmark::State& state) {
    EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const QByteArray key = kelpbox::SecureRandom::instance().bytes(32);
    const QByteArray iv = kelpbox::SecureRandom::instance().bytes(16);
    QByteArray out(kPayload, Qt::Uninitialized);
    for (auto _ : state) {
        int written = 0;
        // Starting over in every round sets the IV again, so each round encrypts the same bytes to
        // the same result instead of continuing the chain.
        EVP_EncryptInit_ex2(ctx, cbc, reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(iv.constData()), nullptr);
        // Without padding, and with whole blocks as input (1 MiB is 65,536 of them),
        // EVP_EncryptUpdate writes all the output and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(payload().constData()), kPayload);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cbc);
    state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_RawAesCbcEncrypt);

} // namespace

namespace {

constexpr int kRequests = 10'000;
constexpr int kInFlight = 64;

QByteArray smallRequest() {
    static const QByteArray body = kelpbox::testing::le32(korallo::tg::UpdatesGetStateRequest::kId);
    return body;
}

// Each worker claims a request by counting down before it suspends, so the 64 together send
// exactly kRequests: when left is 1, one takes it to 0 and the others leave. The plain counter is
// enough only while the workers all resume on one thread.
QCoro::Task<> invokeWorker(korallo::MtpClient& client, int* left) {
    while (*left > 0) {
        --*left;
        co_await client.invoke(std::make_shared<korallo::tg::UpdatesGetStateRequest>());
    }
}

QCoro::Task<> invokeAll(korallo::MtpClient& client) {
    // Lives in this coroutine's frame, and every worker is awaited below, so the workers' pointers
    // to it stay valid.
    int left = kRequests;
    std::vector<kelpbox::SharedFuture<>> workers;
    // QCoro tasks run at once up to their first suspension, so this loop already puts the requests
    // in flight; the awaits after it only collect the ends.
    for (int i = 0; i < kInFlight; ++i)
        workers.push_back(kelpbox::SharedFuture<>::fromTask(invokeWorker(client, &left)));
    for (auto& w : workers)
        co_await w;
}

} // namespace

// 10,000 small requests, 64 in flight, through MtpClient::invoke.
void BM_InvokePipelined(benchmark::State& state) {
    korallo::testing::FakeDataCentre dc;
    dc.serveSessions([](korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        c.replyRpcResult(rpc.msgId, kelpbox::testing::le32(0x997275b5));
    });
    korallo::MtpClientOptions options;
    options.dcId = 2;
    options.timeout = std::chrono::seconds(60);
    korallo::MtpClient client(dc.serviceConfig(), QStringLiteral("bench"), 1, QString(), options);
    // One call before the timing, so that whatever the client sets up on first use is not counted.
    kelpbox::testing::runSync(client.invoke(std::make_shared<korallo::tg::UpdatesGetStateRequest>()));
    for (auto _ : state)
        kelpbox::testing::runSync(invokeAll(client), std::chrono::minutes(5));
    kelpbox::testing::runSync(client.close());
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_InvokePipelined)->Unit(benchmark::kMillisecond);

namespace {

struct Keyed {
    QByteArray key;
    std::int64_t salt = 0;
    std::int64_t session = 0x5e55;
    std::int64_t lastId = 0;
    // MTProto wants client message ids to rise and be divisible by 4. The id is the time in
    // seconds shifted up 32 bits, or the last one plus 4 if that is larger: within second S come
    // S<<32, then (S<<32) + 4 and so on. A clock set back still gives rising ids.
    std::int64_t nextId() {
        lastId = std::max(std::int64_t(QDateTime::currentSecsSinceEpoch()) << 32, lastId + 4);
        return lastId;
    }
};

QCoro::Task<korallo::AuthKeyResult> keyOver(korallo::TcpTransport& t, const korallo::ServiceConfig& config, Keyed* k) {
    // The handshake's unencrypted messages take their ids from the same counter as the encrypted
    // ones later, so ids keep rising on this connection. The function refers to t and k, which
    // must outlive the handshake.
    korallo::PlainSend send = [&t, k](QByteArray body) { return korallo::exchangePlaintext(t, std::move(body), k->nextId()); };
    co_return co_await korallo::performHandshake(config, 2, send);
}

// The same window of 64 messages, kept full by hand.
QCoro::Task<> envelopeAll(korallo::TcpTransport& t, Keyed& k) {
    int sent = 0;
    // Content messages carry odd sequence numbers in MTProto, so this starts at 1 and goes up by
    // 2.
    int seq = 1;
    for (; sent < kInFlight; ++sent, seq += 2) {
        const QByteArray packet = korallo::serializeEncrypted(k.key, smallRequest(), k.nextId(), seq, k.salt, k.session);
        co_await t.writeMsg(packet);
    }
    for (int received = 0; received < kRequests; ++received) {
        const QByteArray packet = co_await t.readMsg();
        const korallo::MtpMessage reply = korallo::deserializeEncrypted(packet, k.key, k.session);
        benchmark::DoNotOptimize(reply.body.constData());
        // Each answer makes room for one more request. Of the 10,000 answers the first 9,936
        // trigger a send; the last 64 only empty the window. Answers are counted, not matched to
        // requests, so the server must give exactly one for each message.
        if (sent < kRequests) {
            const QByteArray next =
                korallo::serializeEncrypted(k.key, smallRequest(), k.nextId(), seq, k.salt, k.session);
            co_await t.writeMsg(next);
            ++sent;
            seq += 2;
        }
    }
}

} // namespace


// One keyed connection to a loopback data centre that answers every message with `answer`.
struct KeyedLoopback {
    explicit KeyedLoopback(QByteArray answer)
        : transport(QStringLiteral("127.0.0.1"), dc.port(), std::chrono::seconds(60)) {
        dc.setRequestHandler(
            [answer](korallo::testing::FakeDcConnection& c, const korallo::testing::ClientMessage& m) {
                c.replyRpcResult(m.msgId, answer);
            });
        // Connecting comes first, as the handshake runs over this transport; only after it are key
        // and salt known for encrypted messages.
        kelpbox::testing::runSync(transport.connect());
        const korallo::AuthKeyResult key = kelpbox::testing::runSync(keyOver(transport, dc.serviceConfig(), &k));
        k.key = key.authKey;
        k.salt = key.serverSalt;
    }

    // Must stay ahead of transport: members are built in the order of declaration, and the
    // transport's initialiser reads dc.port().
    korallo::testing::FakeDataCentre dc;
    korallo::TcpTransport transport;
    Keyed k;
};

void BM_EnvelopeLoopback(benchmark::State& state) {
    KeyedLoopback link(kelpbox::testing::le32(0x997275b5));
    for (auto _ : state)
        kelpbox::testing::runSync(envelopeAll(link.transport, link.k), std::chrono::minutes(5));
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_EnvelopeLoopback)->Unit(benchmark::kMillisecond);

namespace {

constexpr std::int64_t kBulkChunk = 524288;
constexpr int kBulkMessages = 128; // 64 MiB

const QByteArray& bulkBytes() {
    static const QByteArray bytes = kelpbox::SecureRandom::instance().bytes(int(kBulkChunk));
    return bytes;
}

// 128 messages, 16 in flight; `up`: 512 KiB requests with small answers, else
// small requests answered with 512 KiB.
QCoro::Task<> bulkAll(korallo::TcpTransport& t, Keyed& k, bool up) {
    // Carries just the constructor id and the chunk; the handler in KeyedLoopback answers by
    // message id without reading the body.
    const QByteArray big = kelpbox::testing::le32(korallo::tg::UploadSaveFilePartRequest::kId) +
                           kelpbox::testing::tlBytes(bulkBytes());
    int sent = 0;
    int seq = 1;
    auto sendOne = [&]() -> QCoro::Task<> {
        const QByteArray packet =
            korallo::serializeEncrypted(k.key, up ? big : smallRequest(), k.nextId(), seq, k.salt, k.session);
        seq += 2;
        ++sent;
        co_await t.writeMsg(packet);
    };
    while (sent < 16)
        co_await sendOne();
    for (int received = 0; received < kBulkMessages; ++received) {
        const korallo::MtpMessage reply = korallo::deserializeEncrypted(co_await t.readMsg(), k.key, k.session);
        benchmark::DoNotOptimize(reply.body.constData());
        // With 16 sent up front, the first 112 answers each trigger a send and the last 16 are
        // only read.
        if (sent < kBulkMessages)
            co_await sendOne();
    }
}

} // namespace

// The limit of the transfer benchmarks (bench_transfers.cpp), 64 MiB as 512 KiB
// messages. Arg 1: upload-shaped; 0: download-shaped.
void BM_EnvelopeLoopbackBulk(benchmark::State& state) {
    const bool up = state.range(0) == 1;
    QByteArray answer = kelpbox::testing::le32(0x997275b5);
    if (!up) {
        // upload.file with an unknown file type, mtime 0 and the chunk
        answer = kelpbox::testing::le32(korallo::tg::UploadFileObj::kId) + kelpbox::testing::le32(0xaa963b05) +
                 kelpbox::testing::le32(0) + kelpbox::testing::tlBytes(bulkBytes());
    }
    KeyedLoopback link(answer);
    for (auto _ : state)
        kelpbox::testing::runSync(bulkAll(link.transport, link.k, up), std::chrono::minutes(5));
    // Counts only the chunks, 524,288 x 128 = 64 MiB a round, and leaves out headers and the small
    // messages going the other way.
    state.SetBytesProcessed(state.iterations() * kBulkChunk * kBulkMessages);
}
BENCHMARK(BM_EnvelopeLoopbackBulk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
