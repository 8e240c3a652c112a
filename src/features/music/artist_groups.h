#pragma once

// The music library's artists: songs grouped by the artist in their file
// names, groups in name order (case-insensitive) with "Unknown artist" last.

#include <QList>
#include <QString>
#include <QStringList>

namespace kelpbox {

inline const QString kUnknownArtist = QStringLiteral("Unknown artist");

struct ArtistGroup {
    QString name;
    QList<int> songs; // indexes into the song list, in its order
};

QList<ArtistGroup> groupByArtist(const QStringList& fileNames);
// "1 song", "3 songs".
QString songCountLabel(int count);

} // namespace kelpbox
