#pragma once

// The records that cross the repository and storage back-end interfaces.

#include "base/datetime.h"
#include "models/drive_records.h"

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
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

// What a look for the drive's own messages after an id found.
struct DriveListing {
    QList<DriveMessage> messages; // in id order
    // Messages the look itself made, or found left by an earlier look cut
    // short: copies of what it read. They go.
    QList<std::int64_t> leftovers{};
    // The look went only this far: later messages wait for the next one.
    // None: it reached the end of the chat.
    std::optional<std::int64_t> upTo{};
    // Set when the chat refused to let the look go on, with its answer: what
    // it read before stands (`upTo`).
    std::optional<QString> refused{};
    // Other media the look read, by source stamp: an import scan that died
    // may have left copies among them. Only a look that reads each message
    // fills these.
    QList<std::pair<std::int64_t, QString>> media{};
    // Forwards of another message of the chat, with that message's id: what
    // such a scan read and could not delete.
    QList<std::pair<std::int64_t, std::int64_t>> forwards{};
};

// What a look back through the chat for the drive's index found, when
// nothing is pinned: the newest index message below where it began, with
// the document it holds.
struct IndexLook {
    std::optional<std::int64_t> found;
    QByteArray bytes; // the document of `found`, exactly as stored
    // Where a look goes on, when it stopped short; none: it reached the
    // chat's first message, or found one.
    std::optional<std::int64_t> below{};
    // Messages the look itself made: they go.
    QList<std::int64_t> leftovers{};
    // Set when a forward made to read may have landed without its answer:
    // it is somewhere above this message.
    std::optional<std::int64_t> strayForwardsAbove{};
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

struct ForwardedScan {
    QList<ForwardedMedia> media;
    std::int64_t lastMessageId = 0;
    QList<SkippedImport> skipped;
    // Given back to the back end once what the scan found is saved; none
    // when the back end has nothing to acknowledge.
    std::optional<std::int64_t> acknowledge{};
    bool more = false; // the scan stopped before the end of what is waiting
    // Messages that go: a new copy of an item whose earlier copy was found,
    // the forwards made to find it, and forwards that earlier looks left.
    QList<std::int64_t> leftovers;
    // A forward made to find such a copy lost its answer: it may be in the
    // chat above this message.
    std::optional<std::int64_t> strayForwardsAbove{};
    // Other copies of an item met on the way to the one kept, by the item's
    // origin: a process that died before letting its copy go left them.
    QList<std::pair<QString, std::int64_t>> spareCopies{};
    // The scan stopped on a failure: a copy or a forward it made may be in
    // the chat unrecorded.
    bool cutShort = false;
};

// What an import scan is about to copy, written down before the first copy
// goes out: a process that dies before the scan's result is saved leaves
// messages only this record can find. `after`: where the scan began; what
// it reads lies above it. `items`: the origins and source stamps of the
// items it may copy.
struct ImportJournal {
    std::int64_t after = 0;
    QList<std::pair<QString, QString>> items;
};
using ImportJournalWriter = std::function<QCoro::Task<>(ImportJournal)>;

// The extension for a MIME type, "bin" when unknown.
QString extensionForMime(const QString& mimeType);
// "2024-03-05 07.08.09" in local time: names of imported media.
QString forwardedStamp(DateTime date);

} // namespace kelpbox
