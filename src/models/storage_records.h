#pragma once

// The records that cross the repository and storage back-end interfaces.

#include "base/datetime.h"
#include "models/drive_records.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kelpbox {

using ProgressCallback = std::function<void(double)>;
using ByteStream = QCoro::AsyncGenerator<QByteArray>;

// The bytes of a file from `from` up to `to` (its end when none), in chunks.
ByteStream readFileRange(QString path, std::int64_t from = 0, std::optional<std::int64_t> to = std::nullopt);

// What an upload reads. `openRead` opens a fresh stream from the first byte
// and may be called again for a later attempt.
struct UploadSource {
    QString name;
    std::int64_t size = 0;
    std::function<ByteStream()> openRead;
    std::optional<QString> path; // kept with a pending upload so that it can resume

    // A source over a file on disk.
    static UploadSource fromFile(const QString& path, const QString& name = {});
};

enum class EncryptionState { off, on, locked, unsupported };

// One stored message of a file, as the index records it.
struct StoredPart {
    std::int64_t messageId = 0;
    std::int64_t size = 0;                 // plain size, before sealing
    std::optional<QString> fileId;         // the bot's file id; none for parts stored by an account
    bool isPhoto = false;                  // imported images stored as a photo
    std::optional<QString> sizeType;       // preview size to fetch in place of the whole media

    bool operator==(const StoredPart&) const = default;
};

struct RemoteIndexFile {
    QByteArray bytes; // exactly as stored
    std::int64_t messageId = 0;
};

struct ForwardedMedia {
    std::int64_t messageId = 0;
    QString name;
    DateTime date;
    StoredPart part;
    std::optional<QString> source; // equal stamps are copies of one item
    std::optional<StoredPart> thumb;
};

struct ForwardedScan {
    QList<ForwardedMedia> media;
    std::int64_t lastMessageId = 0;
    QList<SkippedImport> skipped;
};

// The extension for a MIME type, "bin" when unknown.
QString extensionForMime(const QString& mimeType);
// "2024-03-05 07.08.09" in local time: names of imported media.
QString forwardedStamp(DateTime date);

} // namespace kelpbox
