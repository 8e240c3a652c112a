#pragma once

// Real media made at test time: videos and songs by Debian's ffmpeg (none
// when it is missing or lacks the codec), PDFs by QPdfWriter, and a PNG far
// larger than memory would hold decoded.

#include "models/drive_records.h"
#include "providers/provider_container.h"

#include <QString>
#include <QStringList>

namespace kelpbox::testing {

// Why the media tools cannot make what a test needs; empty when they can.
QString mediaToolsMissing();

// An H.264 mp4 of `seconds` with moving colour bars and a tone.
QString makeVideo(const QString& dir, const QString& fileName, int seconds);
// An mp3 of `seconds` of a tone at `hertz`, tagged with artist and title.
QString makeSong(const QString& dir, const QString& fileName, int seconds, int hertz);

struct PdfLink {
    QString text;
    QString url;
};
// Pages of text: page n reads "Page n of N", then each of `lines`; the
// links stand on the first page.
QString makePdf(const QString& dir, const QString& fileName, int pages, const QStringList& lines = {},
                const QList<PdfLink>& links = {});

// A grey PNG of width × height with a white band across, written a row at a time.
QString makeHugePng(const QString& dir, const QString& fileName, int width, int height);

// Uploads a local file to the app's drive and waits until the drive lists it.
FileItem uploadToDrive(ProviderContainer& container, const QString& path, const QString& name = {},
                       std::optional<QString> folderId = std::nullopt);

} // namespace kelpbox::testing
