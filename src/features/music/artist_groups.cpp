/*
 * Sorts a list of songs into artists by parsing each file name, keeping positions in the list
 * instead of the songs themselves. Groups are collected in a map, ordered by name, and the songs
 * without an artist are added at the end.
 */
#include "features/music/artist_groups.h"

#include "state/media/music_player.h"

#include <QMap>

#include <algorithm>

namespace kelpbox {

QList<ArtistGroup> groupByArtist(const QStringList& fileNames) {
    QMap<QString, QList<int>> byName;
    QList<int> unknown;
    for (int i = 0; i < fileNames.size(); ++i) {
        const TrackInfo info = TrackInfo::fromFileName(fileNames.at(i));
        if (info.artist)
            byName[*info.artist].append(i);
        else
            unknown.append(i);
    }
    QList<ArtistGroup> groups;
    for (auto it = byName.begin(); it != byName.end(); ++it)
        groups.append({it.key(), it.value()});
    // The map's order is case-sensitive, so the groups are sorted again. Spellings that differ
    // only in case stay separate groups, and the second comparison fixes their order: "ABBA"
    // before "Abba".
    std::stable_sort(groups.begin(), groups.end(), [](const ArtistGroup& a, const ArtistGroup& b) {
        const QString la = a.name.toLower(), lb = b.name.toLower();
        return la != lb ? la < lb : a.name < b.name;
    });
    if (!unknown.isEmpty()) {
        // An artist who is really called so shares the group.
        auto named = std::find_if(groups.begin(), groups.end(), [](const ArtistGroup& g) { return g.name == kUnknownArtist; });
        if (named != groups.end()) {
            // Sorting restores list order after the merge: unknown songs 0 and 3 plus a named song
            // 1 give 0, 3, 1, then 0, 1, 3.
            unknown.append(named->songs);
            std::sort(unknown.begin(), unknown.end());
            groups.erase(named);
        }
        groups.append({kUnknownArtist, unknown});
    }
    return groups;
}

QString songCountLabel(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" song") : QStringLiteral(" songs"));
}

} // namespace kelpbox
