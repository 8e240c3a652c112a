#pragma once

// The records that cross the repository and storage back-end interfaces.

#include "base/datetime.h"
#include "models/drive_records.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace kelpbox {

using ProgressCallback = std::function<void(double)>;
// Telegram asked a transfer to wait this long before it goes on, which it
// then does by itself; none once it goes on.
using WaitCallback = std::function<void(std::optional<std::chrono::seconds>)>;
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

// What the storage chat shows as its most recent pinned message.
struct PinnedMessage {
    enum class Kind {
        none,    // nothing pinned, or the pinned index is gone
        index,   // the drive's index document
        foreign, // a message that is not the index: it may hide the index below it
    };
    Kind kind = Kind::none;
    std::int64_t messageId = 0;
    QByteArray bytes; // the index document exactly as stored

    static PinnedMessage index(RemoteIndexFile file) { return {Kind::index, file.messageId, std::move(file.bytes)}; }
    static PinnedMessage foreign(std::int64_t id) { return {Kind::foreign, id, {}}; }
};

// A message of the drive itself found in the chat: a stored part or
// thumbnail (its caption starts with "kx1;") or an index message.
struct DriveMessage {
    std::int64_t messageId = 0;
    QString caption;

    bool operator==(const DriveMessage&) const = default;
};

// What a read-only look for the drive's own messages after an id found.
struct DriveListing {
    QList<DriveMessage> messages; // in id order
    // The look went only this far: later messages wait for the next one.
    // None: it reached the end of the chat.
    std::optional<std::int64_t> upTo{};
};

// What a look through the chat for the drive's index found, when nothing is
// pinned: the newest index message it reached, with the document it holds.
struct IndexLook {
    std::optional<std::int64_t> found;
    QByteArray bytes; // the document of `found`, exactly as stored
};

struct ForwardedMedia {
    std::int64_t messageId = 0;
    QString name;
    DateTime date;
    StoredPart part;
    std::optional<QString> source; // equal stamps are copies of one item
    std::optional<StoredPart> thumb;
    // For a copy the back end made of an item sent elsewhere ("chat:message"
    // of the item): every device that copies that item gives the same origin.
    std::optional<QString> origin{};
};

// The update that the last scans failed on for a reason of its own, and in
// how many of them: it is given up after a few, across restarts.
struct FailingImport {
    std::int64_t update = 0;
    int scans = 0;

    bool operator==(const FailingImport&) const = default;
};

// What the drive remembers of earlier scans, for the next one.
struct ScanMemory {
    // Items already imported ("chat:message" origins): one seen again, its
    // acknowledgement lost, is acknowledged in silence.
    QSet<QString> origins;
    std::optional<FailingImport> failing;
};

struct ForwardedScan {
    QList<ForwardedMedia> media;
    std::int64_t lastMessageId = 0;
    // Items too big to import, and items given up, each with its reason.
    QList<SkippedImport> skipped;
    // Given back to the back end once what the scan found is saved; none
    // when the back end has nothing to acknowledge.
    std::optional<std::int64_t> acknowledge{};
    bool more = false; // the scan stopped before the end of what is waiting
    // The scan stopped on a failure: a copy it made may be in the chat with
    // its answer lost.
    bool cutShort = false;
    // What the scan stopped on, when it still found something worth keeping:
    // the run keeps that and shows the failure.
    std::exception_ptr failure{};
    // To remember for the next scan.
    std::optional<FailingImport> failing{};
};

// The extension for a MIME type, "bin" when unknown.
QString extensionForMime(const QString& mimeType);
// "2024-03-05 07.08.09" in local time: names of imported media.
QString forwardedStamp(DateTime date);

} // namespace kelpbox
