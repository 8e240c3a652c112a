/*
 * Derives a song's placeholder artwork from its file name alone, so the same name gives the same
 * picture on every run. artworkName() picks the text, which artworkIndex() hashes into a colour
 * pair and artworkInitial() shortens to one character.
 */
#include "features/music/track_art.h"

#include "state/media/music_player.h"

#include <QTextBoundaryFinder>

#include <cstdint>

namespace kelpbox {

int artworkIndex(const QString& name) {
    // 64-bit: hash × 31 + c passes 2^32 long before the modulo would bring it back.
    std::int64_t hash = 0;
    // "AB" is hashed as "ab": 97, then 97 × 31 + 98 = 3105, and 3105 mod 8 picks pair 1. The hash
    // never turns negative, and an empty name gives 0.
    for (const QChar c : name.toLower())
        hash = (hash * 31 + c.unicode()) % (std::int64_t(1) << 31);
    return int(hash % 8);
}

ArtworkColors artworkColorsAt(int index) {
    static const quint32 pairs[8][2] = {
        {0xFF6C63FF, 0xFF2E2A7A}, {0xFFFF7A59, 0xFF8C2F39}, {0xFF2EC4B6, 0xFF155E63}, {0xFFF7B32B, 0xFFB0413E},
        {0xFF4EA8DE, 0xFF3A0CA3}, {0xFFE56B9F, 0xFF5A189A}, {0xFF52B788, 0xFF1B4332}, {0xFFADB5BD, 0xFF343A40},
    };
    // The remainder of a negative number is negative in C++, so 8 is added before the second
    // modulo: -1 becomes 7, and 8 becomes 0.
    const auto& p = pairs[((index % 8) + 8) % 8];
    return {QColor::fromRgba(p[0]), QColor::fromRgba(p[1])};
}

QString artworkName(const QString& fileName) {
    const TrackInfo info = TrackInfo::fromFileName(fileName);
    return info.artist.value_or(info.title);
}

ArtworkColors artworkColors(const QString& fileName) {
    return artworkColorsAt(artworkIndex(artworkName(fileName)));
}

QString artworkInitial(const QString& fileName) {
    const QString name = artworkName(fileName);
    if (name.isEmpty())
        return QStringLiteral("♪");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // Cutting at a grapheme boundary keeps a surrogate pair or a letter with combining accents
    // whole. Without a boundary the result is -1, and one unit is taken.
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

} // namespace kelpbox
