/*
 * Maps a file's type, size and connection state to what the preview shows, and turns errors,
 * times, folders and file names into text. The functions keep no state beyond constant tables, so
 * they can be called in any order. One decision picks the view, another the panel of a stored
 * file, and both are enums with a function that gives their string. They share the same type tests
 * and text limit, so the panel, the flags and the reading rule agree on what counts as text.
 */
#include "features/preview/preview_rules.h"

#include "base/errors.h"
#include "models/telegram_exceptions.h"

#include <QSet>

#include <algorithm>

namespace kelpbox {

namespace {

bool isImage(FileType type) { return type == FileType::png || type == FileType::jpg; }

bool isTextType(FileType type) {
    return type == FileType::txt || type == FileType::json || type == FileType::code;
}

} // namespace

// The order of the tests decides. Images come before the connection check, so they get the gallery
// with or without a connection, while an mp3 is a song only when connected and otherwise ends as
// unsupported. The switch is reached only when not connected.
PreviewKind previewKindFor(std::optional<FileType> type, bool connected) {
    if (!type)
        return PreviewKind::notFound;
    if (*type == FileType::mp3 && connected)
        return PreviewKind::song;
    if (isImage(*type))
        return PreviewKind::gallery;
    if (connected)
        return PreviewKind::stored;
    switch (*type) {
    case FileType::pdf: return PreviewKind::demoPdf;
    case FileType::mp4: return PreviewKind::demoVideo;
    default: return PreviewKind::unsupported;
    }
}

QString previewKindName(PreviewKind kind) {
    switch (kind) {
    case PreviewKind::notFound: return QStringLiteral("notFound");
    case PreviewKind::song: return QStringLiteral("song");
    case PreviewKind::gallery: return QStringLiteral("gallery");
    case PreviewKind::stored: return QStringLiteral("stored");
    case PreviewKind::demoPdf: return QStringLiteral("demoPdf");
    case PreviewKind::demoVideo: return QStringLiteral("demoVideo");
    case PreviewKind::demoImage: return QStringLiteral("demoImage");
    case PreviewKind::unsupported: break;
    }
    return QStringLiteral("unsupported");
}

bool readsInApp(FileType type, std::int64_t size) {
    return type == FileType::pdf || (isTextType(type) && size <= kTextSizeLimit);
}

StoredPanel storedPanelFor(FileType type, std::int64_t size) {
    // A text file of exactly 524288 bytes still gets the text panel; one byte more falls past the
    // other tests to open.
    if (isTextType(type) && size <= kTextSizeLimit)
        return StoredPanel::text;
    if (type == FileType::pdf)
        return StoredPanel::pdf;
    if (type == FileType::mp4)
        return StoredPanel::video;
    return StoredPanel::open;
}

QString storedPanelName(StoredPanel panel) {
    switch (panel) {
    case StoredPanel::text: return QStringLiteral("text");
    case StoredPanel::pdf: return QStringLiteral("pdf");
    case StoredPanel::video: return QStringLiteral("video");
    case StoredPanel::open: break;
    }
    return QStringLiteral("open");
}

PreviewFlags previewFlags(FileType type, std::int64_t size, bool connected) {
    PreviewFlags f;
    f.image = isImage(type);
    f.mediaMode = f.image || (type == FileType::mp4 && connected);
    // Media mode brings the button by itself; other types need both a connection and a reader in
    // the app. An mp4 without a connection gets none of the three flags.
    f.detailsButton = f.mediaMode || (connected && readsInApp(type, size));
    return f;
}

QString describeTransferError(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type held by an exception_ptr is learnt. An UnsupportedError is
        // answered with its own message before failures are sorted by kind.
        if (error)
            std::rethrow_exception(error);
    } catch (const UnsupportedError& e) {
        return e.message().isEmpty() ? QStringLiteral("Not available for demo files.") : e.message();
    } catch (...) {
        // Every other failure is described by its kind, below.
    }
    const FailureKind kind = failureKind(error);
    if (kind == FailureKind::offline || kind == FailureKind::replyLost)
        return QStringLiteral("You're offline. Connect to download this file.");
    const QString prefix = QStringLiteral("Couldn't download the file. ");
    try {
        // Thrown a second time so that an Exception can give its full text, while other types fall
        // back to failureText.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return prefix + e.toString(); // in full: "Telegram error 400: ..."
    } catch (...) {
        return prefix + failureText(error);
    }
}

QString formatModifiedTime(const QDateTime& time) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = time.date();
    const QTime t = time.time();
    // Hours 0 and 12 both leave remainder 0 and must read 12; 15 gives 3.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    // An invalid date has month 0, which the clamp raises to 1 so the table is not read before its
    // start.
    return QStringLiteral("%1 %2, %3 · %4:%5 %6")
        .arg(QLatin1String(months[std::clamp(d.month(), 1, 12) - 1]))
        .arg(d.day())
        .arg(d.year())
        .arg(hour12)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.hour() >= 12 ? QStringLiteral("PM") : QStringLiteral("AM"));
}

QString locationText(const QStringList& folderNames) {
    QStringList parts{QStringLiteral("Home")};
    parts.append(folderNames);
    return parts.join(QStringLiteral(" / "));
}

bool opensAsProgram(const QString& fileName) {
    // What a desktop runs, installs or follows when the file is opened:
    // programs, installers, scripts and their hosts, shortcuts and registry files.
    static const QSet<QString> kinds{
        // Windows programs, installers and packages
        "exe", "com", "scr", "pif", "cpl", "msc", "msi", "msp", "mst", "msix", "msixbundle", "appx", "appxbundle",
        "application", "appref-ms", "gadget", "hta", "chm",
        // scripts and their hosts
        "bat", "cmd", "ps1", "psm1", "psd1", "ps1xml", "psc1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "ws", "wsc",
        "sct", "jar", "py", "pyw", "pyc", "pl", "rb", "sh", "bash", "zsh", "csh", "command", "tool", "run",
        // shortcuts, links and settings that point elsewhere or change the system
        "lnk", "url", "scf", "reg", "inf", "settingcontent-ms", "library-ms", "desktop", "webloc",
        // other platforms' programs and installers
        "app", "appimage", "deb", "rpm", "apk", "pkg", "mpkg", "dmg"};
    // What follows the last dot counts, so photo.jpg.exe is a program and setup.exe.txt is not.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    // Windows ignores trailing dots and spaces: "setup.exe. " still runs.
    QString ext = fileName.mid(dot + 1).toLower();
    QString name = fileName;
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // One further call is enough, since the trimmed name no longer ends in a dot or space. A name
    // of dots alone becomes empty and returns false for want of a dot.
    if (name != fileName)
        return opensAsProgram(name);
    return kinds.contains(ext);
}

// The steps depend on their order: characters are replaced before the ends are trimmed, the device
// test sees the trimmed name, and the length cut comes last so that an added underscore counts
// towards it.
QString safeFileName(const QString& name) {
    static const QString reserved = QStringLiteral("<>:\"/\\|?*");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out.append(c.unicode() < 0x20 || c.unicode() == 0x7f || reserved.contains(c) ? QLatin1Char('_') : c);
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    while (out.startsWith(QLatin1Char(' ')))
        out.remove(0, 1);
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("file");
    // CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices, whatever follows the first dot.
    const QString stem = out.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QSet<QString> devices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    const bool numbered = stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
                          && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
    // The name con.txt has the stem CON and becomes _con.txt; COM10 has five characters and passes
    // unchanged.
    if (devices.contains(stem) || numbered)
        out.prepend(QLatin1Char('_'));
    // Most file systems stop at 255 bytes; keep the extension.
    constexpr int kMaxUtf8 = 240;
    if (out.toUtf8().size() > kMaxUtf8) {
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot > 0 && out.size() - dot <= 16 ? out.mid(dot) : QString();
        QString stemPart = out.left(out.size() - ext.size());
        // The limit is in bytes but the cut goes by characters, and a surrogate pair goes as a
        // whole so no half is left behind. 300 letters a with .pdf end as 236 plus the extension,
        // 240 bytes.
        while (!stemPart.isEmpty() && (stemPart + ext).toUtf8().size() > kMaxUtf8)
            stemPart.chop(stemPart.size() >= 2 && stemPart.at(stemPart.size() - 1).isLowSurrogate() ? 2 : 1);
        out = stemPart + ext;
    }
    return out;
}

QString decodeText(const QByteArray& bytes) {
    if (bytes.contains('\0'))
        throw FormatError(QStringLiteral("Binary file"));
    // Malformed UTF-8 does not fail here: Qt puts replacement characters in its place.
    return QString::fromUtf8(bytes);
}

} // namespace kelpbox
