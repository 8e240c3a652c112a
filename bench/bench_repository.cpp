// The drive index at 100,000 files and 5,000 folders against the JSON library
// alone on the same bytes, and one sync run against one load plus one save.
// Each subject's ratio counter comes from the same run: subject and floor
// alternate, a round each, and the counter is the median of the rounds.
//   of_parse  BM_IndexLoad100k / BM_JsonParse100k      (limit 0.5)
//   of_dump   BM_IndexSave100k / BM_JsonDump100k       (limit 0.5)
//   of_trip   BM_SyncOneEdit100k / BM_IndexRoundTrip100k (limit 0.3)
// An index whose lineage names 100,000 devices against the library's parse of
// the same bytes into its own (sorted, unordered) objects:
//   of_parse  BM_IndexLoadWideLineage / BM_JsonParseWideLineage (limit 0.5)
//
//   kelpbox_bench --benchmark_filter='100k|WideLineage'
// Pinned documents that hold what no reader keeps, with the resident peak of
// a read (below):
//   kelpbox_bench --benchmark_filter=BM_PinnedIndex
// Indexes whose sort rules name 100,000 and 1,000,000 kinds (all kept) or
// whose removed ids number as many (10,000 kept), against the library's
// parse of the same bytes, with the resident peak of a read beside the size
// of what it kept: time goes with the document, memory with what is kept.
//   of_parse  BM_IndexLoadSortRules / BM_JsonParseSortRules     (limit 0.15)
//   of_parse  BM_IndexLoadRemovedIds / BM_JsonParseRemovedIds   (limit 0.5)
//   kelpbox_bench --benchmark_filter='SortRules|RemovedIds'

#include "data/repository/drive_keyring.h"
#include "data/repository/telegram_file_repository.h"

#include "data/platform/fake_secure_store.h"
#include "support/run_sync.h"
#include "support/storage/fake_storage_backend.h"
#include "support/storage/large_index.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kelpbox;
using kelpbox::testing::FakeMessage;
using kelpbox::testing::FakeStorageChat;
using kelpbox::testing::runSync;
using Call = kelpbox::testing::FakeStorageBackend::Call;

const DriveIndex& index100k() {
    static const DriveIndex index = kelpbox::testing::largeIndex();
    return index;
}

const QByteArray& document100k() {
    static const QByteArray bytes = index100k().toDocument();
    return bytes;
}

const Json& json100k() {
    static const Json json = Json::parse(document100k().constBegin(), document100k().constEnd());
    return json;
}

DriveIndex load(const QByteArray& bytes) { return DriveIndex::fromDocument(bytes); }

// Median over rounds of floor time / subject time, the two run back to back.
// `prepare`, when given, runs untimed before each subject.
double medianRatio(const std::function<void()>& floor, const std::function<void()>& subject,
                   const std::function<void()>& prepare = {}, int rounds = 5) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        if (prepare)
            prepare();
        auto start = Clock::now();
        floor();
        const double floorSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        subject();
        const double subjectSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        ratios.push_back(floorSeconds / subjectSeconds);
    }
    std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
    return ratios[rounds / 2];
}

void parseOnly() { benchmark::DoNotOptimize(Json::parse(document100k().constBegin(), document100k().constEnd())); }
void loadIndex() { benchmark::DoNotOptimize(load(document100k())); }
void dumpOnly() { benchmark::DoNotOptimize(jsonDump(json100k())); }
void saveIndex() { benchmark::DoNotOptimize(index100k().toDocument()); }
void roundTrip() { benchmark::DoNotOptimize(load(document100k()).toDocument()); }

void BM_JsonParse100k(benchmark::State& state) {
    for (auto _ : state)
        parseOnly();
    state.SetBytesProcessed(state.iterations() * document100k().size());
}
BENCHMARK(BM_JsonParse100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexLoad100k(benchmark::State& state) {
    for (auto _ : state)
        loadIndex();
    state.SetBytesProcessed(state.iterations() * document100k().size());
    state.counters["of_parse"] = medianRatio(parseOnly, loadIndex);
}
BENCHMARK(BM_IndexLoad100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonDump100k(benchmark::State& state) {
    json100k();
    for (auto _ : state)
        dumpOnly();
    state.SetBytesProcessed(state.iterations() * document100k().size());
}
BENCHMARK(BM_JsonDump100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexSave100k(benchmark::State& state) {
    json100k();
    for (auto _ : state)
        saveIndex();
    state.SetBytesProcessed(state.iterations() * document100k().size());
    state.counters["of_dump"] = medianRatio(dumpOnly, saveIndex);
}
BENCHMARK(BM_IndexSave100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexRoundTrip100k(benchmark::State& state) {
    for (auto _ : state)
        roundTrip();
    state.SetBytesProcessed(state.iterations() * document100k().size());
}
BENCHMARK(BM_IndexRoundTrip100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small drive whose pinned index names 100,000 devices in its lineage,
// written as text (an index holds no such lineage to write).
const QByteArray& wideLineageDocument() {
    static const QByteArray bytes = [] {
        QByteArray lineage = "\"lineage\":{";
        for (int i = 0; i < 100'000; ++i)
            lineage += (i ? "," : "") + QStringLiteral("\"device%1\":%2").arg(i, 6, 10, QLatin1Char('0')).arg(i + 1).toLatin1();
        lineage += "},";
        QByteArray document = kelpbox::testing::largeIndex(100, 10).toDocument();
        return document.insert(document.indexOf("\"folders\":"), lineage);
    }();
    return bytes;
}

void parseWideLineage() {
    const QByteArray& bytes = wideLineageDocument();
    benchmark::DoNotOptimize(nlohmann::json::parse(bytes.constBegin(), bytes.constEnd()));
}
void loadWideLineage() { benchmark::DoNotOptimize(load(wideLineageDocument())); }

void BM_JsonParseWideLineage(benchmark::State& state) {
    wideLineageDocument();
    for (auto _ : state)
        parseWideLineage();
    state.SetBytesProcessed(state.iterations() * wideLineageDocument().size());
}
BENCHMARK(BM_JsonParseWideLineage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexLoadWideLineage(benchmark::State& state) {
    wideLineageDocument();
    for (auto _ : state)
        loadWideLineage();
    state.SetBytesProcessed(state.iterations() * wideLineageDocument().size());
    state.counters["of_parse"] = medianRatio(parseWideLineage, loadWideLineage);
}
BENCHMARK(BM_IndexLoadWideLineage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pinned documents within the size the readers take that hold what no reader
// keeps: the largest index the account road downloads, whose unknown key
// holds 22 million empty lists, and 20 MB of empty lists nested 60 deep under
// an unknown key. Each reports the resident peak of its read above what the
// process held before it (read_peak_MiB; the document is built beforehand).
QByteArray indexAround(const QByteArray& unit, qsizetype size) {
    const QByteArray head = R"({"app":"kelpbox","version":2,"revision":7,"updatedAt":"2024-01-01T00:00:00.000Z","junk":[)";
    const QByteArray tail = R"(],"folders":[],"files":[]})";
    QByteArray out = head;
    out.reserve(size);
    while (out.size() + unit.size() + 1 + tail.size() <= size)
        out += (out.size() > head.size() ? "," : "") + unit;
    out += tail;
    return out;
}

const QByteArray& emptyListsDocument() {
    static const QByteArray bytes = indexAround("[]", qsizetype(64) << 20);
    return bytes;
}

const QByteArray& nestedListsDocument() {
    static const QByteArray bytes = indexAround(QByteArray(60, '[') + QByteArray(60, ']'), 20'000'000);
    return bytes;
}

// A line of /proc/self/status, in KiB.
double statusKiB(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qsizetype(std::strlen(name))).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// The resident peak of `read` above what the process held before it, in MiB.
double residentPeakMiB(const std::function<void()>& read) {
    malloc_trim(0); // what earlier work freed goes back, so the read's own pages count
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) // resets the peak to what is resident now
        return -1;
    clear.close();
    const double before = statusKiB("VmRSS:");
    read();
    return (statusKiB("VmHWM:") - before) / 1024;
}

// The peak is taken first, before the heap holds what earlier reads freed.
void readPinned(benchmark::State& state, const QByteArray& document) {
    state.counters["read_peak_MiB"] = residentPeakMiB([&] { benchmark::DoNotOptimize(readIndexDocument(document)); });
    for (auto _ : state)
        benchmark::DoNotOptimize(readIndexDocument(document));
    state.SetBytesProcessed(state.iterations() * document.size());
}

void BM_PinnedIndexOfEmptyLists64MiB(benchmark::State& state) { readPinned(state, emptyListsDocument()); }
BENCHMARK(BM_PinnedIndexOfEmptyLists64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PinnedIndexOfNestedLists20MB(benchmark::State& state) { readPinned(state, nestedListsDocument()); }
BENCHMARK(BM_PinnedIndexOfNestedLists20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A small index whose sort rules name `count` kinds, or whose removed ids
// number `count`, written as text (an index writes a few kinds and keeps
// 10,000 ids; a document from outside may hold any number).
QByteArray indexWithMany(const char* key, int count) {
    QByteArray many = "\"" + QByteArray(key) + (key == QByteArrayView("sortRules") ? "\":{" : "\":[");
    many.reserve(qsizetype(count) * 24);
    for (int i = 0; i < count; ++i) {
        many += i ? "," : "";
        many += key == QByteArrayView("sortRules") ? "\"kind" + QByteArray::number(i) + "\":\"folder" + QByteArray::number(i) + "\""
                                                  : "\"removed-" + QByteArray::number(i) + "\"";
    }
    many += key == QByteArrayView("sortRules") ? "}," : "],";
    QByteArray document = kelpbox::testing::largeIndex(100, 10).toDocument();
    return document.insert(document.indexOf("\"folders\":"), many);
}

const QByteArray& manyOf(const char* key, int count) {
    static std::map<std::pair<std::string, int>, QByteArray> documents;
    QByteArray& bytes = documents[{key, count}];
    if (bytes.isEmpty())
        bytes = indexWithMany(key, count);
    return bytes;
}

void parseWhole(const QByteArray& bytes) { benchmark::DoNotOptimize(nlohmann::json::parse(bytes.constBegin(), bytes.constEnd())); }

void jsonParseMany(benchmark::State& state, const char* key) {
    const QByteArray& bytes = manyOf(key, int(state.range(0)));
    for (auto _ : state)
        parseWhole(bytes);
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The resident peak of one read first, then its time; the counters give
// what it kept and its time against the library's parse of the same bytes.
void indexLoadMany(benchmark::State& state, const char* key) {
    const QByteArray& bytes = manyOf(key, int(state.range(0)));
    state.counters["read_peak_MiB"] = residentPeakMiB([&] { benchmark::DoNotOptimize(load(bytes)); });
    for (auto _ : state)
        benchmark::DoNotOptimize(load(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    const DriveIndex kept = load(bytes);
    state.counters["kept_entries"] = double(kept.sortRules.size() + kept.removed.size());
    state.counters["kept_MiB"] = double(kept.toDocument().size()) / (1 << 20);
    state.counters["of_parse"] = medianRatio([&] { parseWhole(bytes); }, [&] { benchmark::DoNotOptimize(load(bytes)); });
}

void BM_JsonParseSortRules(benchmark::State& state) { jsonParseMany(state, "sortRules"); }
BENCHMARK(BM_JsonParseSortRules)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexLoadSortRules(benchmark::State& state) { indexLoadMany(state, "sortRules"); }
BENCHMARK(BM_IndexLoadSortRules)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonParseRemovedIds(benchmark::State& state) { jsonParseMany(state, "removed"); }
BENCHMARK(BM_JsonParseRemovedIds)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexLoadRemovedIds(benchmark::State& state) { indexLoadMany(state, "removed"); }
BENCHMARK(BM_IndexLoadRemovedIds)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A repository whose device and chat both hold the 100k index, in step.
class SyncBench {
public:
    SyncBench() {
        LocalDriveState state;
        state.index = index100k();
        FakeMessage message;
        message.kind = FakeMessage::index;
        message.bytes = document100k();
        state.indexMessageId = chat_->post(message);
        chat_->pinned = state.indexMessageId;
        const QString support = dir_.filePath(QStringLiteral("support"));
        IndexStore(-1, [support] { return support; }).save(state);

        TelegramRepositoryEnvironment env;
        const QString cache = dir_.filePath(QStringLiteral("cache"));
        env.supportDirectory = [support] { return support; };
        env.cacheDirectory = [cache] { return cache; };
        env.secureStore = std::make_shared<FakeSecureStore>();
        repo_ = TelegramFileRepository::create(backend_, -1, env);
        runSync(repo_->sync(), std::chrono::minutes(2));
        runSync(repo_->sync(), std::chrono::minutes(2));
    }
    ~SyncBench() { runSync(repo_->dispose(), std::chrono::minutes(2)); }

    // Records one rename; its own sync run waits at its first call to the chat.
    void edit() {
        backend_->hold(Call::scanForwarded);
        runSync(repo_->renameFile(index100k().files[50'001].id, QStringLiteral("renamed %1.jpg").arg(++edits_)),
                std::chrono::minutes(2));
    }
    // The run that replays the rename over the pinned index and publishes it.
    void sync() {
        backend_->release(Call::scanForwarded);
        runSync(repo_->sync(), std::chrono::minutes(2));
    }

private:
    QTemporaryDir dir_;
    std::shared_ptr<FakeStorageChat> chat_ = std::make_shared<FakeStorageChat>();
    std::shared_ptr<kelpbox::testing::FakeStorageBackend> backend_ =
        std::make_shared<kelpbox::testing::FakeStorageBackend>(chat_);
    std::shared_ptr<TelegramFileRepository> repo_;
    int edits_ = 0;
};

void BM_SyncOneEdit100k(benchmark::State& state) {
    SyncBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.edit();
        state.ResumeTiming();
        bench.sync();
    }
    state.counters["of_trip"] = medianRatio(roundTrip, [&] { bench.sync(); }, [&] { bench.edit(); });
}
BENCHMARK(BM_SyncOneEdit100k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
