#pragma once

// The wording of the settings pages, kept apart from the pages so that each
// rule is checked on its own.

#include "data/repository/file_repository.h"
#include "models/drive_records.h"
#include "models/file_type.h"
#include "state/offline/download_policy.h"
#include "state/offline/offline_folders.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kelpbox {

// "<n> <word>" with an "s" unless n is 1.
QString countedNoun(std::int64_t count, const QString& word);

// "Empty", "1 item", "3 items".
QString trashSubtitle(int count);

// "1.2 GB used", then " · 2 folders kept offline" when kept ids name listed folders.
QString storageSummary(std::int64_t cacheBytes, const QStringList& keptFolderIds, const QList<Folder>& folders);

// The line under "Download on Wi-Fi only"; empty when nothing is left to download.
QString offlineStatusLine(const OfflineState& state);

// The labels of the kinds in their fixed order joined by ", ", or "Nothing".
QString autoDownloadKindsLabel(const AutoDownloadKinds& kinds);

// The subtitle of a size row: "…" while loading, else the size and " of <limit>" when a limit is given.
QString sizeRowSubtitle(std::optional<std::int64_t> bytes, std::optional<std::int64_t> limit);

struct KeptFolderRow {
    QString id;
    QString name;
    int files = 0;
};
// The kept folders that are listed, sorted by name ignoring case, with the
// files each holds in it and below it.
QList<KeptFolderRow> keptFolderRows(const QStringList& keptFolderIds, const QList<Folder>& folders,
                                    const QList<FileItem>& files);

// The sort kinds' page texts.
QString fileKindLabel(FileKind kind);
QString fileKindIcon(FileKind kind);
QString sortDestinationText(const SortRules& rules, FileKind kind, const QList<Folder>& folders);
QString sortRulesIntro(const std::optional<QString>& forwardTarget);
QString sortedSnackText(int moved);

} // namespace kelpbox
