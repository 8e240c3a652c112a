// Reading requests and ranges for the loopback stream server. Everything here
// is outside input, so sizes are capped and numbers are read with overflow checks.
#include "data/local/stream/local_stream_server.h"

#include <QUrl>

#include <algorithm>
#include <limits>

namespace kelpbox {

namespace streamhttp {

namespace {

constexpr int kMaxHeaderLines = 100;
constexpr int kMaxMethodLength = 20;

// Keeps to ASCII ranges, so the result does not depend on the locale and bytes from 0x80 up are
// refused.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Empty input is no token, which makes parseHead refuse " / HTTP/1.1", whose split gives an empty
// method.
bool isToken(QByteArrayView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

bool hasControlChars(QByteArrayView s, bool allowTab) {
    return std::any_of(s.begin(), s.end(), [allowTab](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && !(allowTab && u == '\t')) || u == 0x7F;
    });
}

QByteArrayView trimmed(QByteArrayView s) {
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
        s = s.sliced(1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
        s.chop(1);
    return s;
}

// Digits to a number; none when it does not fit a signed 64-bit integer.
std::optional<std::int64_t> parseDigits(QByteArrayView digits) {
    // No digits give 0; resolveRange relies on that, since it parses both sides before it looks at
    // which one is empty.
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = c - '0';
        // Tests before multiplying, because signed overflow is undefined. After 922337203685477580
        // a final 7 still fits and gives the maximum, while an 8 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps empty parts, so n separators give n + 1 parts and a doubled space in a request line breaks
// the count of three. The parts point into `s`, whose bytes must outlive them.
QList<QByteArrayView> splitView(QByteArrayView s, char sep) {
    QList<QByteArrayView> parts;
    qsizetype from = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == sep) {
            parts.append(s.sliced(from, i - from));
            from = i + 1;
        }
    }
    parts.append(s.sliced(from));
    return parts;
}

} // namespace

HeadResult parseHead(const QByteArray& buffer) {
    HeadResult result;
    // Blank lines before a request are allowed and skipped.
    qsizetype begin = 0;
    while (begin < buffer.size() && (buffer[begin] == '\r' || buffer[begin] == '\n'))
        ++begin;

    qsizetype end = -1;
    qsizetype after = 0;
    const qsizetype crlf = buffer.indexOf("\r\n\r\n", begin);
    const qsizetype lf = buffer.indexOf("\n\n", begin);
    // The terminator that comes first ends the head. With "\n\n" at 40 and "\r\n\r\n" at 90 the
    // head is 42 bytes long, and what follows stays in the buffer for the caller.
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        end = crlf;
        after = crlf + 4;
    } else if (lf >= 0) {
        end = lf;
        after = lf + 2;
    }
    if (end < 0) {
        // With 16384 bytes and no terminator, any later end would lie past the cap, so waiting for
        // more is pointless.
        result.status = buffer.size() >= kMaxHeadBytes ? HeadStatus::tooLarge : HeadStatus::incomplete;
        return result;
    }
    // A complete head can still be too long when it arrived in one large read. Skipped blank lines
    // count towards the cap, as `after` is measured from the start of the buffer.
    if (after > kMaxHeadBytes) {
        result.status = HeadStatus::tooLarge;
        return result;
    }
    result.consumed = after;
    // Set ahead of the checks, so that each plain `return result` below reports a malformed head;
    // `result.head` stays at its defaults until all of them pass.
    result.status = HeadStatus::malformed;

    const QList<QByteArrayView> lines = splitView(QByteArrayView(buffer).sliced(begin, end - begin), '\n');
    auto lineAt = [&](qsizetype i) {
        QByteArrayView line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };

    // Request line: METHOD SP target SP HTTP/1.x
    const QByteArrayView requestLine = lineAt(0);
    const QList<QByteArrayView> parts = splitView(requestLine, ' ');
    if (parts.size() != 3)
        return result;
    const QByteArrayView method = parts[0], target = parts[1], version = parts[2];
    if (!isToken(method) || method.size() > kMaxMethodLength)
        return result;
    if (!target.startsWith('/') || hasControlChars(target, false))
        return result;
    bool http10 = false;
    if (version == "HTTP/1.0")
        http10 = true;
    else if (version != "HTTP/1.1")
        return result;

    RequestHead head;
    head.method = method.toByteArray();
    head.target = target.toByteArray();
    head.keepAlive = !http10;

    // The request line is not counted: 100 header lines pass, 101 do not.
    if (lines.size() - 1 > kMaxHeaderLines) {
        result.status = HeadStatus::tooLarge;
        return result;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lineAt(i);
        // Folded continuation lines are obsolete and ambiguous.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return result;
        const qsizetype colon = line.indexOf(':');
        // Covers both a missing colon (-1) and an empty name (0). A space before the colon fails
        // the token check below.
        if (colon <= 0)
            return result;
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (!isToken(name) || hasControlChars(value, true))
            return result;
        const QByteArray lower = name.toByteArray().toLower();
        if (lower == "range") {
            if (!head.range)
                head.range = value.toByteArray();
        } else if (lower == "connection") {
            for (const QByteArray& option : value.toByteArray().toLower().split(',')) {
                const QByteArray o = option.trimmed();
                if (o == "close")
                    head.keepAlive = false;
                else if (o == "keep-alive" && http10)
                    head.keepAlive = true;
            }
        } else if (lower == "content-length") {
            // The digits are only compared with zero and never converted, so a length of any size
            // cannot overflow; "000" means no body.
            if (value.isEmpty() || !std::all_of(value.begin(), value.end(), isDigit))
                return result;
            if (!std::all_of(value.begin(), value.end(), [](char c) { return c == '0'; }))
                head.hasBody = true;
        } else if (lower == "transfer-encoding") {
            head.hasBody = true;
        }
    }
    result.head = std::move(head);
    result.status = HeadStatus::ok;
    return result;
}

QStringList pathSegments(const QByteArray& target) {
    QByteArrayView path = target;
    const qsizetype cut = path.indexOf('?') >= 0 ? path.indexOf('?') : path.indexOf('#');
    if (cut >= 0)
        path = path.first(cut);
    if (path.startsWith('/'))
        path = path.sliced(1);
    QStringList segments;
    // Splitting comes before decoding, so an escaped slash stays inside its segment: "/a/b%2Fc"
    // gives "a" and "b/c". A bare "/" gives one empty segment.
    for (QByteArrayView raw : splitView(path, '/'))
        segments.append(QUrl::fromPercentEncoding(raw.toByteArray()));
    return segments;
}

std::optional<Range> resolveRange(const std::optional<QByteArray>& header, std::int64_t size) {
    Range whole{0, size, false, true};
    if (!header)
        return whole;
    const QByteArray& h = *header;

    // The first match of bytes=(\d*)-(\d*) anywhere in the value.
    qsizetype from = 0;
    QByteArrayView first, second;
    bool matched = false;
    while (!matched) {
        // A "bytes=" without digits and a dash after it is passed over: in "bytes=x bytes=5-9" the
        // match is the second one. Of a list such as "bytes=0-9,20-29" only the first range is
        // served.
        const qsizetype at = h.indexOf("bytes=", from);
        if (at < 0)
            return whole;
        qsizetype i = at + 6;
        const qsizetype firstBegin = i;
        while (i < h.size() && isDigit(h[i]))
            ++i;
        if (i < h.size() && h[i] == '-') {
            first = QByteArrayView(h).sliced(firstBegin, i - firstBegin);
            const qsizetype secondBegin = ++i;
            while (i < h.size() && isDigit(h[i]))
                ++i;
            second = QByteArrayView(h).sliced(secondBegin, i - secondBegin);
            matched = true;
        } else {
            from = at + 1;
        }
    }

    const auto a = parseDigits(first);
    const auto b = parseDigits(second);
    if (!a || !b)
        return std::nullopt;

    Range r;
    r.partial = true;
    // For a size of 1000, "200-299" gives [200, 300), "200-" gives [200, 1000) and "-" gives the
    // whole file, all as partial answers. Only a lone second number, as in "-300", takes the other
    // branch and means the last 300 bytes, [700, 1000).
    if (!first.isEmpty() || second.isEmpty()) {
        r.start = *a;
        // The last byte in the header is inclusive, `end` is not. Comparing with `size` first
        // keeps `*b + 1` from overflowing at the largest 64-bit value.
        if (!second.isEmpty())
            r.end = *b >= size ? size : *b + 1;
        else
            // The rest of the file. (A shorter answer ends the media for GStreamer's HTTP
            // source, which takes the range's end for the file's size.)
            r.end = size;
    } else {
        // A suffix longer than the file means all of it: "-5000" of 1000 bytes starts at 0, not at
        // -4000.
        r.start = std::max<std::int64_t>(size - *b, 0);
        r.end = size;
    }
    // Fails for a start at or past the end of the file, for a reversed range ("300-200" gives
    // start 300, end 201), for "-0" and for any range of an empty file.
    r.satisfiable = r.start < size && r.start < r.end;
    return r;
}

QByteArray contentTypeFor(const QString& fileName) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    static const std::pair<const char*, const char*> table[] = {
        {"mp4", "video/mp4"},   {"m4v", "video/mp4"},  {"mov", "video/quicktime"}, {"webm", "video/webm"},
        {"mkv", "video/x-matroska"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
    };
    // A name without a dot has an empty extension, matches no entry and falls through to the
    // generic type.
    for (const auto& [e, type] : table)
        if (ext == QLatin1String(e))
            return type;
    return "application/octet-stream";
}

} // namespace streamhttp

} // namespace kelpbox
