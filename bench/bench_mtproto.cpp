// MTProto message crypto against the limit of a chained AES mode on this CPU:
// raw OpenSSL AES-256-CBC encryption of the same 1 MiB.
#include "base/clock.h"
#include "korallo/crypto/hashes.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/message_crypto.h"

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
    QByteArray plain(32, '\0');
    qToLittleEndian<std::int64_t>(0x6500000000000001, plain.data() + 16);
    qToLittleEndian<std::uint32_t>(kPayload, plain.data() + 28);
    plain.append(payload());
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
        EVP_EncryptInit_ex2(ctx, cbc, reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(iv.constData()), nullptr);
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
