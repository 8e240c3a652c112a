#pragma once

// How much the drive holds, by kind of file. The demo drive shows made-up
// figures against a fixed capacity; a connected drive has no limit.

#include "models/drive_records.h"
#include "providers/provider_container.h"

#include <QColor>
#include <QList>

#include <optional>
#include <utility>

namespace kelpbox {

inline constexpr std::int64_t kDemoExtraBytes = 69793218560;   // 65 GiB
inline constexpr std::int64_t kDemoCapacityBytes = 107374182400; // 100 GiB

using KindTotals = QList<std::pair<FileKind, std::int64_t>>;

extern const Provider<std::int64_t> storageUsedBytesProvider;
// None: no storage limit.
extern const Provider<std::optional<std::int64_t>> storageCapacityBytesProvider;
// Kinds holding more than 0 bytes, largest first; ties keep the order in
// which their first files appear.
extern const Provider<KindTotals> storageByKindProvider;

KindTotals totalsByKind(const QList<FileItem>& files);

// What the storage card draws.
struct StorageKindStyle {
    QString name;
    QColor color;
};
StorageKindStyle storageKindStyle(FileKind kind);
// formatBytes text split at its last blank into number and unit.
std::pair<QString, QString> splitSizeLabel(const QString& label);
// Each kind's share of the breakdown bar: bytes x 1000 / total, kept within 12..1000.
QList<int> breakdownWeights(const KindTotals& totals);
// "0 files", "1 file", "12 files".
QString fileCountLabel(qsizetype count);

} // namespace kelpbox
