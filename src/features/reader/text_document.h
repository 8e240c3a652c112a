#pragma once

// The text reader's model of a text: its lines (split at line feeds only, a
// carriage return stays on its line), the pretty form of JSON that keeps the
// document's key order and number text, and the reader's measures.

#include <QString>
#include <QStringList>

#include <optional>

namespace kelpbox {

QStringList splitLines(const QString& text);
// The text as the reader lays it out: a line feed at its very end closes
// the last line and starts none, as editors count lines.
QString withoutFinalLineFeed(const QString& text);

// The JSON text re-indented by two spaces per level, every key, string and
// number written exactly as it stands; none when the text is not JSON.
std::optional<QString> prettyJson(const QString& text);

// Whether a file of this name may be shown pretty: names ending in ".json", any case.
bool isJsonName(const QString& fileName);
// Text and Markdown open wrapped, everything else on one line per line.
bool wrapsByDefault(const QString& fileName);

struct TextMeasures {
    double gutterWidth = 0;
    double contentWidth = 0; // unwrapped: the width the longest line needs
};
TextMeasures measureText(int lineCount, int longestLine, double fontSize, double availableWidth);

int longestLineLength(const QStringList& lines);
QString lineCountLabel(int count);

constexpr int kMinFontSize = 9;
constexpr int kMaxFontSize = 24;
constexpr int kDefaultFontSize = 13;

} // namespace kelpbox
