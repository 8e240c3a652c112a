// Uploads and downloads through the repository, into and out of a storage
// chat that keeps only the parts' lengths, against one plain copy of the same
// 256 MiB file in the same run. Each "of_copy" counter is the median over
// rounds of copy time / transfer time:
//   BM_UploadPlain >= 0.4, BM_UploadSealed >= 0.35, BM_DownloadJoin >= 0.5.
// Parts are the account back end's 256 MiB, so the file is one part.
//
//   kelpbox_bench --benchmark_filter='FileCopy|Upload|DownloadJoin'
// Memory stays bounded by the part, not the file (peak resident below 128 MiB):
//   /usr/bin/time -v kelpbox_bench --benchmark_filter='BM_Transfer2GiB/19'
//   /usr/bin/time -v kelpbox_bench --benchmark_filter='BM_Transfer2GiB/256'

#include "data/repository/telegram_file_repository.h"

#include "data/platform/fake_secure_store.h"
#include "support/run_sync.h"
#include "support/storage/fake_storage_backend.h"

#include "bench_files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace kelpbox;
using kelpbox::bench::copyFile;
using kelpbox::bench::MiB;
using kelpbox::bench::SourceFile;
using kelpbox::testing::FakeStorageBackend;
using kelpbox::testing::runSync;

constexpr std::int64_t kFileBytes = 256 * MiB;
constexpr auto kLong = std::chrono::minutes(10);

// A repository over a chat that discards what it is sent.
class Drive {
public:
    explicit Drive(std::int64_t partSize, bool sealed = false) {
        backend_->setDiscardParts(true);
        backend_->setPartSize(partSize);
        TelegramRepositoryEnvironment env;
        const QString support = dir_.filePath(QStringLiteral("support")), cache = dir_.filePath(QStringLiteral("cache"));
        env.supportDirectory = [support] { return support; };
        env.cacheDirectory = [cache] { return cache; };
        env.secureStore = std::make_shared<FakeSecureStore>();
        repo_ = TelegramFileRepository::create(backend_, -7, env);
        if (sealed)
            runSync(repo_->enableEncryption(QStringLiteral("bench")), kLong);
    }
    ~Drive() { runSync(repo_->dispose(), kLong); }

    FileItem upload(const QString& path) {
        return runSync(repo_->uploadFile(UploadSource::fromFile(path), std::nullopt, {}), kLong);
    }
    QString download(const QString& id) { return runSync(repo_->downloadFile(id, {}), kLong); }
    // Empties the cache, so that the next download joins the parts again.
    void forget() { runSync(repo_->clearCache({}), kLong); }

private:
    QTemporaryDir dir_;
    std::shared_ptr<FakeStorageBackend> backend_ = std::make_shared<FakeStorageBackend>();
    std::shared_ptr<TelegramFileRepository> repo_;
};

const SourceFile& source() {
    static const SourceFile file(kFileBytes);
    return file;
}

// Median over rounds of copy time / transfer time, run back to back;
// `prepare` runs untimed before each transfer.
double ofCopy(const std::function<void()>& transfer, const std::function<void()>& prepare) {
    using Clock = std::chrono::steady_clock;
    const QString copy = source().dir() + QStringLiteral("/ratio-copy");
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        QFile::remove(copy);
        auto start = Clock::now();
        copyFile(source().path(), copy);
        const double copySeconds = std::chrono::duration<double>(Clock::now() - start).count();
        prepare();
        start = Clock::now();
        transfer();
        ratios.push_back(copySeconds / std::chrono::duration<double>(Clock::now() - start).count());
    }
    QFile::remove(copy);
    std::nth_element(ratios.begin(), ratios.begin() + 1, ratios.end());
    return ratios[1];
}

void BM_FileCopy(benchmark::State& state) {
    SourceFile file(kFileBytes);
    for (auto _ : state)
        copyFile(file.path(), file.nextDestination(state));
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void upload(benchmark::State& state, bool sealed) {
    Drive drive(256 * MiB, sealed);
    for (auto _ : state) {
        state.PauseTiming();
        drive.forget();
        state.ResumeTiming();
        drive.upload(source().path());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["of_copy"] = ofCopy([&] { drive.upload(source().path()); }, [&] { drive.forget(); });
}

void BM_UploadPlain(benchmark::State& state) { upload(state, false); }
BENCHMARK(BM_UploadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadSealed(benchmark::State& state) { upload(state, true); }
BENCHMARK(BM_UploadSealed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadJoin(benchmark::State& state) {
    Drive drive(256 * MiB);
    const FileItem item = drive.upload(source().path());
    for (auto _ : state) {
        state.PauseTiming();
        drive.forget();
        state.ResumeTiming();
        drive.download(item.id);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["of_copy"] = ofCopy([&] { drive.download(item.id); }, [&] { drive.forget(); });
}
BENCHMARK(BM_DownloadJoin)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sparse 2 GiB file up and down again with parts of the given MiB; run it
// under /usr/bin/time -v for the peak resident size.
void BM_Transfer2GiB(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.resize(2048 * MiB);
    }
    Drive drive(state.range(0) * MiB);
    for (auto _ : state) {
        const FileItem item = drive.upload(path);
        drive.forget();
        benchmark::DoNotOptimize(drive.download(item.id));
        drive.forget();
    }
    state.SetBytesProcessed(state.iterations() * 2 * 2048 * MiB);
}
BENCHMARK(BM_Transfer2GiB)->Arg(19)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
