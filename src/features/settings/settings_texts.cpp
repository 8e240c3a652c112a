/*
 * Builds the texts of the settings pages from plain values. The functions keep no state and read
 * no provider; callers pass in what was loaded, and an empty optional or list stands for what is
 * unknown or absent. Most of them choose between a few fixed sentences, so the order of the checks
 * decides which one wins.
 */
#include "features/settings/settings_texts.h"

#include "state/offline/download_limit.h"

#include <QSet>

#include <algorithm>

namespace kelpbox {

// 0 gives "0 files", 1 "1 file" and 2 "2 files". Only words that take a plain "s" fit.
QString countedNoun(std::int64_t count, const QString& word) {
    return QString::number(count) + QLatin1Char(' ') + word + (count == 1 ? QString() : QStringLiteral("s"));
}

QString trashSubtitle(int count) {
    return count == 0 ? QStringLiteral("Empty") : countedNoun(count, QStringLiteral("item"));
}

QString storageSummary(std::int64_t cacheBytes, const QStringList& keptFolderIds, const QList<Folder>& folders) {
    QString text = formatBytes(cacheBytes) + QStringLiteral(" used");
    const QSet<QString> kept(keptFolderIds.begin(), keptFolderIds.end());
    // Counts folders, not ids: with kept ids a, b and c but only a and b in the list, the text
    // says 2 folders. While the folder list is empty, that part is left out.
    const auto count = std::count_if(folders.begin(), folders.end(), [&](const Folder& f) { return kept.contains(f.id); });
    if (count > 0)
        text += QStringLiteral(" · ") + countedNoun(count, QStringLiteral("folder")) + QStringLiteral(" kept offline");
    return text;
}

QString offlineStatusLine(const OfflineState& state) {
    // Nothing left to download outranks both flags, and waiting for Wi-Fi outranks being paused,
    // so a state with both set names Wi-Fi.
    const int n = state.remaining;
    if (n <= 0)
        return {};
    if (state.waitingForWifi)
        return QStringLiteral("Waiting for Wi-Fi, ") + countedNoun(n, QStringLiteral("file")) + QStringLiteral(" left.");
    if (state.paused)
        return QStringLiteral("Paused, %1 left. It continues when you're back online.").arg(n);
    return QStringLiteral("Downloading ") + countedNoun(n, QStringLiteral("file")) + QStringLiteral("…");
}

QString autoDownloadKindsLabel(const AutoDownloadKinds& kinds) {
    QStringList labels;
    for (AutoDownloadKind::Value kind : AutoDownloadKind::all)
        if (kinds.contains(kind))
            labels.append(AutoDownloadKind(kind).label());
    return labels.isEmpty() ? QStringLiteral("Nothing") : labels.join(QStringLiteral(", "));
}

QString sizeRowSubtitle(std::optional<std::int64_t> bytes, std::optional<std::int64_t> limit) {
    // No figure is different from 0 bytes, which is formatted like any other size.
    if (!bytes)
        return QStringLiteral("…");
    QString text = formatBytes(*bytes);
    if (limit)
        text += QStringLiteral(" of ") + downloadLimitLabel(limit);
    return text;
}

QList<KeptFolderRow> keptFolderRows(const QStringList& keptFolderIds, const QList<Folder>& folders,
                                    const QList<FileItem>& files) {
    QList<KeptFolderRow> rows;
    for (const QString& id : keptFolderIds) {
        const auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; });
        // A kept id whose folder is not in the list has no name to show, so it gets no row.
        if (it == folders.end())
            continue;
        // Each folder is counted by itself. A file in a kept folder inside another kept folder is
        // therefore in both rows, and the counts need not add up to the number of files.
        rows.append({id, it->name, int(filesKeptOffline({id}, folders, files).size())});
    }
    // Stable, so that names differing only in case, such as "Docs" and "docs", stay in the order
    // of the kept ids.
    std::stable_sort(rows.begin(), rows.end(), [](const KeptFolderRow& a, const KeptFolderRow& b) {
        return a.name.toLower() < b.name.toLower();
    });
    return rows;
}

QString fileKindLabel(FileKind kind) {
    // There is no default, so a compiler can warn when a new kind is not handled. Archives leaves
    // the switch and uses the return below it, which also gives every path a result.
    switch (kind) {
    case FileKind::photos: return QStringLiteral("Photos");
    case FileKind::videos: return QStringLiteral("Videos");
    case FileKind::documents: return QStringLiteral("Documents");
    case FileKind::audio: return QStringLiteral("Audio");
    case FileKind::archives: break;
    }
    return QStringLiteral("Archives");
}

QString fileKindIcon(FileKind kind) {
    switch (kind) {
    case FileKind::photos: return QStringLiteral("photo");
    case FileKind::videos: return QStringLiteral("movie");
    case FileKind::documents: return QStringLiteral("description");
    case FileKind::audio: return QStringLiteral("audiotrack");
    case FileKind::archives: break;
    }
    return QStringLiteral("folder_zip");
}

QString sortDestinationText(const SortRules& rules, FileKind kind, const QList<Folder>& folders) {
    // Three cases must stay apart: no entry means the kind is not sorted, an entry without a
    // folder id means Home, and an entry with an id means that folder, if it is still listed.
    const auto rule = rules.find(FileKind::Value(kind));
    if (rule == rules.end())
        return QStringLiteral("From Telegram (not sorted)");
    if (!rule->second)
        return QStringLiteral("Home");
    for (const Folder& f : folders)
        if (f.id == *rule->second)
            return f.name;
    return QStringLiteral("From Telegram (folder missing)");
}

QString sortRulesIntro(const std::optional<QString>& forwardTarget) {
    // Without a known forward target the sentence names the application itself.
    return QStringLiteral("Files you forward to ") + forwardTarget.value_or(QStringLiteral("Kelpbox")) +
           QStringLiteral(" in Telegram go straight to these folders. Everything else waits in \"From Telegram\".");
}

QString sortedSnackText(int moved) {
    return moved == 0 ? QStringLiteral("Nothing to sort in From Telegram")
                      : QStringLiteral("Sorted ") + countedNoun(moved, QStringLiteral("file"));
}

} // namespace kelpbox
