/*
 * Turns a text into the lines, the indented JSON and the sizes that a reader needs to show it. The
 * JSON part is a recursive descent over one shared position: each method consumes its piece of the
 * input and appends it to the output, or returns false, which ends the whole run without a result.
 * Since tokens are copied rather than converted, long numbers and escapes come out unchanged. The
 * remaining functions are independent of each other and keep no state.
 */
#include "features/reader/text_document.h"

#include <algorithm>

namespace kelpbox {

// An empty text gives one empty line, not an empty list.
QStringList splitLines(const QString& text) {
    return text.split(QLatin1Char('\n'));
}

// Only one line feed is dropped: "a\n\n" becomes "a\n", which still counts as two lines.
QString withoutFinalLineFeed(const QString& text) {
    return text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text;
}

namespace {

// A strict JSON reader that copies each token's text as it stands and lays
// the structure out anew.
class JsonIndenter {
public:
    explicit JsonIndenter(const QString& text) : s_(text) {}

    std::optional<QString> run() {
        skipSpace();
        if (!value(0))
            return std::nullopt;
        skipSpace();
        // Anything left after the first value makes the text invalid, as in "{} x" or "01", where
        // number() stops after the zero.
        if (pos_ != s_.size())
            return std::nullopt;
        return out_;
    }

private:
    // Deeper nesting than any real document: refused rather than risking the stack.
    static constexpr int kMaxDepth = 512;

    // Dispatches on the first character, with pos_ already past any white space. The outermost
    // value has depth 0.
    bool value(int depth) {
        if (pos_ >= s_.size() || depth > kMaxDepth)
            return false;
        const QChar c = s_.at(pos_);
        if (c == QLatin1Char('{'))
            return container(depth, QLatin1Char('{'), QLatin1Char('}'), true);
        if (c == QLatin1Char('['))
            return container(depth, QLatin1Char('['), QLatin1Char(']'), false);
        if (c == QLatin1Char('"'))
            return string();
        // isDigit() also accepts digits of other scripts, but number() then refuses them because
        // digits() takes only 0 to 9.
        if (c == QLatin1Char('-') || c.isDigit())
            return number();
        for (const char* word : {"true", "false", "null"}) {
            const QLatin1String w(word);
            // Only the start is compared; in "truex" the word is taken and the stray "x" fails in
            // the caller.
            if (QStringView(s_).mid(pos_).startsWith(w)) {
                out_ += w;
                pos_ += w.size();
                return true;
            }
        }
        return false;
    }

    // An object (members are "key": value) or an array, one member a line.
    bool container(int depth, QChar open, QChar close, bool keyed) {
        ++pos_;
        skipSpace();
        // An empty container stays on one line as {} or [], whatever space stood inside.
        if (peek(close)) {
            ++pos_;
            out_ += open;
            out_ += close;
            return true;
        }
        out_ += open;
        // Each round writes one member: [1,2] becomes "[", "  1,", "  2" and "]" on lines of their
        // own. After a comma another member must follow, so "[1,]" fails when value() meets the
        // bracket.
        for (;;) {
            newline(depth + 1);
            skipSpace();
            if (keyed && !member())
                return false;
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (peek(QLatin1Char(','))) {
                ++pos_;
                out_ += QLatin1Char(',');
                continue;
            }
            if (!peek(close))
                return false;
            ++pos_;
            newline(depth);
            out_ += close;
            return true;
        }
    }

    // A member's key and its colon, up to its value.
    bool member() {
        if (!peek(QLatin1Char('"')) || !string())
            return false;
        skipSpace();
        if (!peek(QLatin1Char(':')))
            return false;
        ++pos_;
        out_ += QLatin1String(": ");
        skipSpace();
        return true;
    }

    bool string() {
        // start stays on the opening quote, so the copy below includes both quotes.
        const qsizetype start = pos_++;
        while (pos_ < s_.size()) {
            const QChar c = s_.at(pos_);
            if (c == QLatin1Char('"')) {
                ++pos_;
                out_ += QStringView(s_).mid(start, pos_ - start);
                return true;
            }
            // JSON wants control characters escaped, so a raw line feed or tab inside a string is
            // refused.
            if (c.unicode() < 0x20)
                return false;
            if (c == QLatin1Char('\\')) {
                if (++pos_ >= s_.size())
                    return false;
                const QChar e = s_.at(pos_);
                if (e == QLatin1Char('u')) {
                    for (int i = 1; i <= 4; ++i)
                        if (pos_ + i >= s_.size() || !isHex(s_.at(pos_ + i)))
                            return false;
                    // This stops on the last hex digit; the common step below moves past it.
                    pos_ += 4;
                } else if (!QStringLiteral("\"\\/bfnrt").contains(e)) {
                    return false;
                }
            }
            ++pos_;
        }
        return false;
    }

    bool number() {
        const qsizetype start = pos_;
        if (peek(QLatin1Char('-')))
            ++pos_;
        // A leading zero stands alone, so no digits are read after it except behind a point or an
        // exponent.
        if (peek(QLatin1Char('0'))) {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (peek(QLatin1Char('.'))) {
            ++pos_;
            if (!digits())
                return false;
        }
        if (peek(QLatin1Char('e')) || peek(QLatin1Char('E'))) {
            ++pos_;
            if (peek(QLatin1Char('+')) || peek(QLatin1Char('-')))
                ++pos_;
            if (!digits())
                return false;
        }
        out_ += QStringView(s_).mid(start, pos_ - start);
        return true;
    }

    // Reports whether at least one digit was consumed, which refuses "-", "1." and "1e".
    bool digits() {
        const qsizetype start = pos_;
        while (pos_ < s_.size() && s_.at(pos_) >= QLatin1Char('0') && s_.at(pos_) <= QLatin1Char('9'))
            ++pos_;
        return pos_ > start;
    }

    static bool isHex(QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    }

    bool peek(QChar c) const { return pos_ < s_.size() && s_.at(pos_) == c; }

    void skipSpace() {
        while (pos_ < s_.size()) {
            const QChar c = s_.at(pos_);
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
                break;
            ++pos_;
        }
    }

    void newline(int depth) {
        out_ += QLatin1Char('\n');
        out_ += QString(depth * 2, QLatin1Char(' '));
    }

    // A reference, not a copy: the text must outlive the indenter, as it does in prettyJson(),
    // where both last for one expression.
    const QString& s_;
    qsizetype pos_ = 0;
    QString out_;
};

// Expects n to be 0 or more: 0 gives 1 and 1234 gives 4.
int digitCount(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

} // namespace

std::optional<QString> prettyJson(const QString& text) {
    return JsonIndenter(text).run();
}

bool isJsonName(const QString& fileName) {
    return fileName.toLower().endsWith(QLatin1String(".json"));
}

bool wrapsByDefault(const QString& fileName) {
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".txt")) || lower.endsWith(QLatin1String(".md"));
}

TextMeasures measureText(int lineCount, int longestLine, double fontSize, double availableWidth) {
    TextMeasures m;
    // The widths are estimated from the font size, not measured. 120 lines at size 13 give 3 * 13
    // * 0.65 + 16 = 41.35.
    m.gutterWidth = digitCount(std::max(lineCount, 0)) * fontSize * 0.65 + 16;
    // With that gutter and a longest line of 100 characters the text needs 41.35 + 40 + 806 =
    // 887.35; a wider view wins.
    m.contentWidth = std::max(availableWidth, m.gutterWidth + 40 + longestLine * fontSize * 0.62);
    return m;
}

// Lengths are in UTF-16 units, so a character outside the basic plane counts as two; an empty list
// gives 0.
int longestLineLength(const QStringList& lines) {
    qsizetype longest = 0;
    for (const QString& line : lines)
        longest = std::max(longest, line.size());
    return int(longest);
}

QString lineCountLabel(int count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" line") : QStringLiteral(" lines"));
}

} // namespace kelpbox
