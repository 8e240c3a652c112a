#pragma once

// The generated artwork of a song: a colour pair chosen by a hash of its
// artist (or title) and the first character of that name.

#include <QColor>
#include <QString>

namespace kelpbox {

struct ArtworkColors {
    QColor first;
    QColor second;
};

// The pair's index for a name: (hash × 31 + c) mod 2^31 over its lower-cased
// UTF-16 units, then mod 8.
int artworkIndex(const QString& name);
ArtworkColors artworkColorsAt(int index);
// By the artist of a file name, or its title when it has none.
ArtworkColors artworkColors(const QString& fileName);
// The name artwork is drawn from: the artist, else the title.
QString artworkName(const QString& fileName);
// The first character (grapheme cluster) of the name in upper case; "♪" for none.
QString artworkInitial(const QString& fileName);

} // namespace kelpbox
