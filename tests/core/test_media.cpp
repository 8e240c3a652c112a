/*
 * Makes media files for tests and puts them on the drive of the app under test. Videos and songs
 * come from a child ffmpeg process, PDFs from a painter on QPdfWriter, and the PNG is encoded by
 * hand with zlib, row by row. The ffmpeg and PNG makers return an empty path on failure, so check
 * the path before giving it to uploadToDrive.
 */
#include "core/test_media.h"

#include "state/actions/file_actions.h"
#include "state/drive/file_providers.h"
#include "support/run_sync.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>

#include <zlib.h>

namespace kelpbox::testing {

namespace {

bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    // waitForFinished is false when the program cannot start or runs past a minute. The exit code
    // means something only after a normal exit, so the status is tested first.
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

QString mediaToolsMissing() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return QStringLiteral("ffmpeg is not installed (Debian package ffmpeg)");
    return {};
}

// 25 frames a second with a key frame every 25 frames gives a seek point each second. faststart
// moves the index to the front, so a player need not read to the end to find it.
QString makeVideo(const QString& dir, const QString& fileName, int seconds) {
    const QString path = QDir(dir).filePath(fileName);
    const QString d = QString::number(seconds);
    // A steady 1 MB a second (the encoder pads to the rate): a seek far into it
    // needs bytes the player has not read yet.
    const bool ok = runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + d, "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset",
                               "ultrafast", "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-bufsize", "2M",
                               "-x264-params", "nal-hrd=cbr", "-g", "25", "-c:a", "aac", "-shortest", "-movflags",
                               "+faststart", path});
    return ok && QFile::exists(path) ? path : QString();
}

QString makeSong(const QString& dir, const QString& fileName, int seconds, int hertz) {
    const QString path = QDir(dir).filePath(fileName);
    // Cut at the first dot: "Band - Song.mp3" leaves "Band - Song", so artist "Band" and title
    // "Song". Without " - " the artist is empty and the title is the whole base.
    const QString base = fileName.section(QLatin1Char('.'), 0, 0);
    const QString artist = base.contains(QLatin1String(" - ")) ? base.section(QStringLiteral(" - "), 0, 0) : QString();
    const QString title = base.section(QStringLiteral(" - "), -1);
    const bool ok = runFfmpeg({"-f", "lavfi", "-i",
                               QStringLiteral("sine=frequency=%1:duration=%2").arg(hertz).arg(seconds), "-c:a",
                               "libmp3lame", "-b:a", "64k", "-metadata", "artist=" + artist, "-metadata", "title=" + title,
                               path});
    return ok && QFile::exists(path) ? path : QString();
}

QString makePdf(const QString& dir, const QString& fileName, int pages, const QStringList& lines,
                const QList<PdfLink>& links) {
    const QString path = QDir(dir).filePath(fileName);
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        // The writer already starts on a first page; calling newPage for page 1 too would leave a
        // blank sheet in front.
        if (page > 1)
            writer.newPage();
        QTextDocument doc;
        doc.setPageSize(QSizeF(writer.width(), writer.height()));
        QString html = QStringLiteral("<h1>Page %1 of %2</h1>").arg(page).arg(pages);
        for (const QString& line : lines)
            html += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
        if (page == 1)
            for (const PdfLink& link : links)
                html += QStringLiteral("<p><a href=\"%1\">%2</a></p>").arg(link.url.toHtmlEscaped(), link.text.toHtmlEscaped());
        doc.setHtml(html);
        doc.drawContents(&painter);
    }
    painter.end();
    return path;
}

QString makeHugePng(const QString& dir, const QString& fileName, int width, int height) {
    const QString path = QDir(dir).filePath(fileName);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    // A PNG chunk is length, type, data, checksum. The length counts the data alone, but the
    // checksum covers the type as well, so `body` joins the two.
    auto chunk = [&out](const char type[4], const QByteArray& data) {
        QByteArray body = QByteArray(type, 4) + data;
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
        auto be32 = [](quint32 v) {
            const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
            return QByteArray(bytes, 4);
        };
        out.write(be32(quint32(data.size())));
        out.write(body);
        out.write(be32(crc));
    };
    out.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    for (quint32 v : {quint32(width), quint32(height)}) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        header += QByteArray(bytes, 4);
    }
    header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8-bit grey, no interlace
    chunk("IHDR", header);
    // Rows of a diagonal band, deflated as they are made.
    z_stream z{};
    deflateInit(&z, 1);
    // Each PNG row starts with a filter byte, left at 0 for no filter, so pixel x sits at 1 + x.
    QByteArray row(width + 1, '\0');
    QByteArray compressed(1 << 16, Qt::Uninitialized);
    QByteArray idat;
    // Runs once past the last row: that pass adds no input and tells deflate to finish the stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (!last) {
            row.fill('\0');
            // With width 800 and height 400, row 100 is white from 200 to 299. The 64-bit product
            // keeps y * width from overflowing int.
            const int from = int(qint64(y) * width / height);
            for (int x = from; x < std::min(width, from + width / 8); ++x)
                row[1 + x] = char(0xff);
            z.next_in = reinterpret_cast<Bytef*>(row.data());
            z.avail_in = uInt(row.size());
        }
        // A full output buffer may mean that deflate holds more, so it is called until it leaves
        // room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(compressed.data());
            z.avail_out = uInt(compressed.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(compressed.constData(), compressed.size() - int(z.avail_out));
        } while (z.avail_out == 0);
        // Readers join the IDAT chunks into one stream, so it can be split anywhere; writing out
        // past 1 MiB keeps memory small.
        if (idat.size() > (1 << 20)) {
            chunk("IDAT", idat);
            idat.clear();
        }
    }
    deflateEnd(&z);
    if (!idat.isEmpty())
        chunk("IDAT", idat);
    chunk("IEND", {});
    return path;
}

FileItem uploadToDrive(ProviderContainer& container, const QString& path, const QString& name,
                       std::optional<QString> folderId) {
    RepositoryPtr repository = container.read(fileRepositoryProvider);
    const FileItem file = runSync(repository->uploadFile(UploadSource::fromFile(path, name), folderId, [](double) {}),
                                  std::chrono::seconds(60));
    // Drops the cached list so that the reads below can see a new one. Matching by id keeps
    // another file of the same name from ending the wait.
    container.invalidate(allFilesProvider);
    waitUntil([&] {
        const auto files = container.read(allFilesProvider);
        const auto* all = files.dataOrNull();
        return all && std::any_of(all->begin(), all->end(), [&](const FileItem& f) { return f.id == file.id; });
    }, std::chrono::seconds(20));
    return file;
}

} // namespace kelpbox::testing
