/*
 * Turns the watched file list into what a storage card shows: bytes used, capacity and bytes per
 * kind of file. The three providers watch the file list, the connection flag or both, so their
 * values are worked out again when these change. The functions after them keep no state:
 * totalsByKind groups and sorts, and breakdownWeights turns its result into bar shares.
 */
#include "state/storage/storage_provider.h"

#include "state/drive/file_providers.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelpbox {

namespace {
// The watch is made through the caller's ref, so the dependency belongs to the provider that asks.
// While the list has no value, the sums run over no files.
QList<FileItem> currentFiles(Ref ref) {
    const auto files = ref.watch(allFilesProvider);
    return files.valueOrNull() ? *files.valueOrNull() : QList<FileItem>();
}
} // namespace

const Provider<std::int64_t> storageUsedBytesProvider("storageUsedBytesProvider", [](Ref ref) {
    std::int64_t used = 0;
    for (const FileItem& f : currentFiles(ref))
        used += f.size;
    if (!ref.watch(isTelegramConnectedProvider))
        used += kDemoExtraBytes;
    return used;
});

const Provider<std::optional<std::int64_t>> storageCapacityBytesProvider(
    "storageCapacityBytesProvider", [](Ref ref) -> std::optional<std::int64_t> {
        if (ref.watch(isTelegramConnectedProvider))
            return std::nullopt;
        return kDemoCapacityBytes;
    });

KindTotals totalsByKind(const QList<FileItem>& files) {
    KindTotals totals; // in order of first appearance
    // Maps a kind to its index in totals, with -1 for a kind not met yet, so one pass over the
    // files is enough.
    std::array<int, FileKind::count> slot;
    slot.fill(-1);
    for (const FileItem& f : files) {
        const FileKind kind = FileKind::of(f.type());
        int& at = slot[size_t(FileKind::Value(kind))];
        if (at < 0) {
            at = int(totals.size());
            totals.append({kind, 0});
        }
        totals[at].second += f.size;
    }
    // Dropped only after summing, since a kind may start with empty files and gain bytes later.
    totals.removeIf([](const auto& t) { return t.second <= 0; });
    // Photos 5, audio 9, videos 5 become audio, photos, videos: a plain sort could swap the two
    // equal ones.
    std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return totals;
}

const Provider<KindTotals> storageByKindProvider("storageByKindProvider",
                                                 [](Ref ref) { return totalsByKind(currentFiles(ref)); });

StorageKindStyle storageKindStyle(FileKind kind) {
    switch (kind) {
    case FileKind::photos: return {QStringLiteral("Photos"), QColor::fromRgba(0xFF3B9BE0)};
    case FileKind::videos: return {QStringLiteral("Videos"), QColor::fromRgba(0xFFD9508F)};
    case FileKind::documents: return {QStringLiteral("Documents"), QColor::fromRgba(0xFFE09A36)};
    case FileKind::audio: return {QStringLiteral("Audio"), QColor::fromRgba(0xFF8B6CD9)};
    case FileKind::archives: return {QStringLiteral("Archives"), QColor::fromRgba(0xFF8A8A99)};
    }
    // Reached only for a value outside the cases above; gives an empty name and an invalid colour.
    return {};
}

std::pair<QString, QString> splitSizeLabel(const QString& label) {
    // "1.5 GB" gives "1.5" and "GB"; a label without a blank is returned whole with an empty unit.
    const qsizetype blank = label.lastIndexOf(QLatin1Char(' '));
    if (blank < 0)
        return {label, QString()};
    return {label.left(blank), label.mid(blank + 1)};
}

QList<int> breakdownWeights(const KindTotals& totals) {
    std::int64_t total = 0;
    for (const auto& t : totals)
        total += t.second;
    QList<int> weights;
    for (const auto& t : totals) {
        // bytes x 1000 overflows only above 9.2 PB; divide first when it would.
        const std::int64_t share = total <= 0 ? 0
                                   : t.second <= INT64_MAX / 1000 ? t.second * 1000 / total
                                                                  : t.second / (total / 1000);
        // Totals of 700, 299 and 1 give 700, 299 and 12: the floor keeps a tiny kind visible. The
        // weights may therefore add up to more than 1000 and are only relative to each other.
        weights.append(int(std::clamp<std::int64_t>(share, 12, 1000)));
    }
    return weights;
}

QString fileCountLabel(qsizetype count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

} // namespace kelpbox
