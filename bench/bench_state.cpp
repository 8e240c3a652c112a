// The application state on a large drive, each against a plain baseline on
// the same names in the same run:
//   sorting the open folder's 100,000 files     vs std::sort of the names alone
//   one search over 100,000 files, 5,000 folders vs a lower-case substring scan
//   one renamed file applied to a 100,000-row model by the keyed diff
//                                               vs reading every row's name through the model
//
//   kelpbox_bench --benchmark_filter='SortFiles|StdSortNames|Search|ScanNames|Model'
#include "core/bridge/drive_items_model.h"
#include "state/drive/derived_lists.h"
#include "state/search/search_providers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

using namespace kelpbox;

constexpr int kFiles = 100'000;
constexpr int kFolders = 5'000;

QString nameFor(std::mt19937& random, int i) {
    static const char* const words[] = {"Report", "holiday", "Invoice", "scan", "Notes", "track", "budget",
                                        "Photo", "draft", "Summary", "archive", "meeting"};
    static const char* const extensions[] = {"pdf", "jpg", "PNG", "mp3", "txt", "docx", "zip", "mp4", "cpp", "json"};
    return QStringLiteral("%1 %2 %3.%4")
        .arg(QLatin1String(words[random() % 12]))
        .arg(random() % 100000)
        .arg(i)
        .arg(QLatin1String(extensions[random() % 10]));
}

struct Listing {
    QList<FileItem> files;
    QList<Folder> folders;
    QStringList names; // of the files and then of the folders
};

// Built on first use, so a filtered run touches only what it measures.
const Listing& drive() {
    static const Listing d = [] {
        Listing d;
        std::mt19937 random(42);
        for (int i = 0; i < kFolders; ++i) {
            Folder f;
            f.id = QStringLiteral("folder-%1").arg(i);
            f.name = nameFor(random, i).section(QLatin1Char('.'), 0, 0);
            if (i > 0)
                f.parentId = QStringLiteral("folder-%1").arg(random() % i);
            d.folders.append(f);
        }
        for (int i = 0; i < kFiles; ++i) {
            FileItem f;
            f.id = QStringLiteral("file-%1").arg(i);
            f.name = nameFor(random, i);
            f.size = std::int64_t(random() % 1'000'000'000);
            f.modified = fromEpochMillis(1'700'000'000'000 + std::int64_t(random() % 1'000'000'000));
            d.files.append(f);
            d.names.append(f.name);
        }
        for (const Folder& f : d.folders)
            d.names.append(f.name);
        return d;
    }();
    return d;
}

void BM_SortFiles100k(benchmark::State& state) {
    const auto& files = drive().files; // all at the top level: the open folder holds 100,000
    for (auto _ : state) {
        auto sorted = folderFiles(files, std::nullopt, SortSpec{SortBy::name, true});
        benchmark::DoNotOptimize(sorted.constData());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_SortFiles100k)->Unit(benchmark::kMillisecond);

void BM_StdSortNames100k(benchmark::State& state) {
    const QStringList names = drive().names.mid(0, kFiles);
    for (auto _ : state) {
        QStringList copy = names;
        copy.detach();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.constData());
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_StdSortNames100k)->Unit(benchmark::kMillisecond);

std::shared_ptr<const SearchIndex> searchIndexOf(const Listing& d) {
    auto index = std::make_shared<SearchIndex>();
    index->folders = d.folders;
    index->files = d.files;
    for (const Folder& f : d.folders)
        index->folderNames.push_back(f.name.toLower());
    for (const FileItem& f : d.files) {
        index->fileNames.push_back(f.name.toLower());
        index->fileTypes.push_back(f.type());
    }
    return index;
}

// The index is made once per load of the lists; every keystroke searches it.
void BM_SearchQuery100k(benchmark::State& state) {
    const auto index = searchIndexOf(drive());
    qsizetype found = 0;
    for (auto _ : state) {
        const SearchResults r = searchDrive(*index, QStringLiteral("report 1"), SearchCategory::all);
        found = r.files.size() + r.folders.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
    state.SetItemsProcessed(state.iterations() * (kFiles + kFolders));
}
BENCHMARK(BM_SearchQuery100k)->Unit(benchmark::kMillisecond);

// What a list load costs the search once.
void BM_SearchIndex100k(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(searchIndexOf(drive()).get());
    state.SetItemsProcessed(state.iterations() * (kFiles + kFolders));
}
BENCHMARK(BM_SearchIndex100k)->Unit(benchmark::kMillisecond);

void BM_ScanNames100k(benchmark::State& state) {
    const QStringList& names = drive().names;
    const QString query = QStringLiteral("report 1");
    qsizetype found = 0;
    for (auto _ : state) {
        found = 0;
        for (const QString& name : names)
            found += name.toLower().contains(query) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
    state.SetItemsProcessed(state.iterations() * (kFiles + kFolders));
}
BENCHMARK(BM_ScanNames100k)->Unit(benchmark::kMillisecond);

std::vector<DriveRow> sortedRows() {
    std::vector<DriveRow> rows;
    for (const FileItem& f : sortedFiles(drive().files, SortSpec{SortBy::name, true}))
        rows.push_back(DriveRow::of(f));
    return rows;
}

// Each step renames one file: the first one, whose new name sorts it last,
// and back again; the model moves one row and changes its name.
void BM_ModelDiff100k(benchmark::State& state) {
    const std::vector<DriveRow> before = sortedRows();
    std::vector<DriveRow> after(before.begin() + 1, before.end());
    after.push_back(before.front());
    after.back().name = QStringLiteral("zzz renamed.txt");
    DriveItemsModel model;
    model.setRows(before);
    bool renamed = false;
    for (auto _ : state) {
        renamed = !renamed;
        model.setRows(renamed ? after : before);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ModelDiff100k)->Unit(benchmark::kMillisecond);

void BM_ModelRowRead100k(benchmark::State& state) {
    DriveItemsModel model;
    model.setRows(sortedRows());
    for (auto _ : state) {
        qsizetype total = 0;
        for (int i = 0; i < model.rowCount(); ++i)
            total += model.data(model.index(i), DriveItemsModel::NameRole).toString().size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ModelRowRead100k)->Unit(benchmark::kMillisecond);

} // namespace
