#pragma once

// The device-local store of a drive's contents: full copies, parts fetched
// whole, thumbnails and temporary files. The directory tree is the whole
// state; a file's last-modified time is its use time.
//
// File ids and display names come from the index, which is remote input, so
// they never reach a path raw: ids must be plain tokens, names are made safe,
// and every path is checked to lie under the cache root.
//
// Sizes are measured on disk once and then kept as a running total of what
// goes in through `place` and out through the removals. A file still being
// written (a name ending ".download" or ".partial") is not counted.

#include "base/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kelpbox {

class FileCache {
public:
    // Gives the directory under which "kelpbox" lives.
    using DirectoryResolver = std::function<QString()>;

    explicit FileCache(DirectoryResolver cacheDirectory = platformCacheDirectory,
                       const Clock& clock = SystemClock::instance());

    static QString platformCacheDirectory();

    // "<cache>/kelpbox"
    QString root() const;

    // Paths only; nothing is created. Fail with ArgumentError for an unsafe id.
    QString fileFor(const QString& fileId, const QString& name) const;
    // The full copy when it exists; none for an unsafe id, which can hold nothing.
    std::optional<QString> existing(const QString& fileId, const QString& name) const;
    QString partFor(const QString& fileId, int partIndex) const;
    QString thumbnailFor(const QString& fileId) const;

    // A fresh path under "tmp" (created when missing); the file itself is not created.
    // Unique within the process even for calls in the same microsecond.
    QString tempFile(const QString& tag) const;

    // Marks the file as just used; failures are ignored.
    void touch(const QString& file) const;

    // Moves a finished file from `from` onto `to` (a path of this cache),
    // replacing what is there, and counts it. On failure `from` is removed
    // and a FileSystemError names `to`.
    void place(const QString& from, const QString& to) const;

    // Deletes the id's full copy, parts and thumbnail; an unsafe id has none.
    [[nodiscard]] QCoro::Task<> remove(QString fileId) const;

    // Bytes below "files", "parts" and "thumbs".
    [[nodiscard]] QCoro::Task<std::int64_t> sizeBytes() const;
    // Bytes below "files" and "parts": what `clear` with nothing kept removes.
    [[nodiscard]] QCoro::Task<std::int64_t> clearableBytes() const;
    // Bytes of the ids' full copies and parts (thumbnails not counted).
    [[nodiscard]] QCoro::Task<std::int64_t> sizeOf(QSet<QString> fileIds) const;

    // Evicts whole ids, least recently used first, until "files" and "parts"
    // fit `limitBytes`. The most recently used id is never evicted; kept ids
    // are neither counted nor evicted.
    [[nodiscard]] QCoro::Task<> trim(std::int64_t limitBytes, QSet<QString> keep) const;
    // Empties "files" and "parts" except the kept ids.
    [[nodiscard]] QCoro::Task<> clear(QSet<QString> keep) const;
    [[nodiscard]] QCoro::Task<> clearTemp() const;
    [[nodiscard]] QCoro::Task<> clearAll() const;

    // True for ids made only of letters, digits, "_" and "-", that are not a
    // device name and not too long for a path component.
    static bool isSafeId(QStringView id);
    // The cache-side name of a display name: no separators, reserved or
    // control characters, no trailing dots or blanks, no device names, and
    // short enough to take a transfer suffix. The index keeps the full name.
    static QString safeName(const QString& displayName);

private:
    // What the cache holds, by id, as far as it has been counted.
    struct Tally {
        QHash<QString, std::int64_t> copies; // an id's full copy and parts
        QHash<QString, std::int64_t> thumbs;
        std::int64_t copyBytes = 0;
        std::int64_t thumbBytes = 0;
    };
    // Which entry of the tally a path of the cache counts in: none for a
    // temporary or unfinished file.
    struct Entry {
        bool thumb = false;
        QString id;
    };
    std::optional<Entry> entryOf(const QString& path) const;
    // The tally, measured on disk the first time.
    Tally& tally() const;
    void count(const Entry& entry, std::int64_t bytes) const;
    // Drops the id's copies (and its thumbnail when `thumb`) from the tally.
    void forget(const QString& id, bool thumb) const;

    QString dir(const char* name) const;
    QString idDir(const char* area, const QString& fileId) const;
    // Throws unless `path` lies strictly below the cache root.
    void ensureUnder(const QString& path) const;
    void removeTree(const QString& path) const;

    DirectoryResolver cacheDirectory_;
    const Clock* clock_;
    mutable std::optional<Tally> tally_;
};

} // namespace kelpbox
