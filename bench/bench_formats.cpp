// Sealed-container throughput against raw AES-256-GCM on the same bytes in
// the same run, and the file form's memory bound.
//
//   kelpbox_bench --benchmark_filter='Kxe1|RawAesGcm'
//   /usr/bin/time -v kelpbox_bench --benchmark_filter='BM_Kxe1SealFile/1024'   # peak RSS
#include "data/crypto/aes_gcm.h"
#include "data/crypto/drive_crypto.h"

#include "support/run_sync.h"

#include "bench_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>

namespace {

using kelpbox::DriveCrypto;
using kelpbox::bench::copyFile;
using kelpbox::bench::MiB;
using kelpbox::bench::patterned;
using kelpbox::bench::SourceFile;
using kelpbox::testing::runSync;

constexpr std::int64_t kBufferSize = 256 * MiB;

QByteArray key() { return QByteArray(32, '\x5a'); }

// Built on first use, so a filtered run touches only what it measures.
const QByteArray& plainBuffer() {
    static const QByteArray plain = patterned(kBufferSize);
    return plain;
}

// Raw AES-256-GCM over the whole buffer. With `freshOutput` every call
// writes into a new buffer, as the container forms must; without it, into one
// buffer already in memory, so the kernel's page zeroing is not timed.
void rawAesGcm(benchmark::State& state, bool freshOutput) {
    const QByteArray& plain = plainBuffer();
    const QByteArray k = key();
    const unsigned char iv[12] = {};
    unsigned char tag[16];
    QByteArray reused;
    if (!freshOutput)
        reused = QByteArray(plain.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        QByteArray fresh;
        if (freshOutput)
            fresh = kelpbox::largeByteArray(plain.size());
        QByteArray& out = freshOutput ? fresh : reused;
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(k.constData()), iv);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * plain.size());
}

void BM_RawAesGcm(benchmark::State& state) { rawAesGcm(state, true); }
BENCHMARK(BM_RawAesGcm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawAesGcmReusedOutput(benchmark::State& state) { rawAesGcm(state, false); }
BENCHMARK(BM_RawAesGcmReusedOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kxe1Seal(benchmark::State& state) {
    const QByteArray& plain = plainBuffer();
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(key());
    for (auto _ : state) {
        QByteArray sealed = runSync(crypto.encryptBytes(plain));
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}
BENCHMARK(BM_Kxe1Seal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kxe1Open(benchmark::State& state) {
    const QByteArray& plain = plainBuffer();
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(key());
    const QByteArray sealed = runSync(crypto.encryptBytes(plain));
    for (auto _ : state) {
        QByteArray opened = runSync(crypto.decryptBytes(sealed));
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}
BENCHMARK(BM_Kxe1Open)->Unit(benchmark::kMillisecond)->UseRealTime();

// File to file with the source in the page cache; the argument is the size in MiB.
void BM_Kxe1SealFile(benchmark::State& state) {
    const std::int64_t size = state.range(0) * MiB;
    SourceFile source(size);
    const DriveCrypto crypto = DriveCrypto::fromKeyBytes(key());
    runSync(crypto.encryptFile(source.path(), source.path() + QStringLiteral(".warm")), std::chrono::minutes(5));
    for (auto _ : state)
        runSync(crypto.encryptFile(source.path(), source.nextDestination(state)), std::chrono::minutes(5));
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Kxe1SealFile)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read-write loop without the cipher: the floor the file form sits on.
void BM_PlainFileCopy(benchmark::State& state) {
    const std::int64_t size = state.range(0) * MiB;
    SourceFile source(size);
    for (auto _ : state)
        copyFile(source.path(), source.nextDestination(state));
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainFileCopy)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
