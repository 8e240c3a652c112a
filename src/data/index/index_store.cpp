/*
 * Reads, writes and deletes the state file of one chat so that a reader finds either the previous
 * text or the next one. A save encodes the state, writes and syncs a temporary file, runs the
 * optional hook, asks the caller whether the save is still wanted, and then renames the file over
 * the target. While a save runs, its temporary path sits in a process-wide set behind a mutex, and
 * the sweep that follows a completed save consults this set before deleting leftovers. Loading
 * parses the text back and treats a FormatError like a missing file.
 */
#include "data/index/index_store.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kelpbox {

namespace {

// flush() only hands Qt's buffer to the operating system; _commit or fsync then makes the system
// write its cache to the device. Both must succeed before the rename, or a power loss could leave
// the final name on incomplete contents.
void syncToDisk(QFile& file) {
    if (!file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file: ") + file.errorString(), file.fileName());
#ifdef Q_OS_WIN
    const bool synced = ::_commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    if (!synced)
        throw FileSystemError(QStringLiteral("Cannot flush file to disk"), file.fileName());
}

// Renames `from` over `to` in one step; the old file is never removed first.
void replaceFile(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Without the replace flag the move fails as soon as a state file exists. Write-through makes
    // the call return only after the move has reached the disk.
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileSystemError(QStringLiteral("Cannot replace file (error %1)").arg(::GetLastError()), to);
#else
    std::error_code error;
    // The error_code overload does not throw std::filesystem_error, so a failed rename reaches the
    // caller as the same FileSystemError as on Windows.
    std::filesystem::rename(std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), error);
    if (error)
        throw FileSystemError(QStringLiteral("Cannot replace file: ") + QString::fromStdString(error.message()), to);
#endif
}

// The temporary files saves of this process are writing now: never stale.
struct InFlight {
    QMutex mutex;
    // Absolute paths, because the sweep looks names up by their absolute path.
    QSet<QString> paths;

    static InFlight& instance() {
        static InFlight all;
        return all;
    }
};

// Keeps one path registered for as long as the object lives, also when a save ends by an
// exception. It cannot be copied: the first copy to be destroyed would unregister the path while
// the other still stands for a running save.
class Writing {
public:
    explicit Writing(QString path) : path_(std::move(path)) {
        QMutexLocker lock(&InFlight::instance().mutex);
        InFlight::instance().paths.insert(path_);
    }
    ~Writing() {
        QMutexLocker lock(&InFlight::instance().mutex);
        InFlight::instance().paths.remove(path_);
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

private:
    QString path_;
};

} // namespace

QString defaultSupportDirectory() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

IndexStore::IndexStore(std::int64_t chatId, DirectoryResolver supportDirectory)
    : chatId_(chatId), supportDirectory_(std::move(supportDirectory)) {}

QString IndexStore::path() const {
    const QString support = supportDirectory_();
    // Never fall back to a path relative to the file-system root.
    if (support.isEmpty())
        throw FileSystemError(QStringLiteral("No application data directory"), support);
    return support + QStringLiteral("/kelpbox/index_") + QString::number(chatId_) +
           QStringLiteral(".json");
}

QByteArray IndexStore::encode(const LocalDriveState& state) { return state.toDocument(); }

void IndexStore::save(const LocalDriveState& state) const { saveEncoded(encode(state)); }

void IndexStore::saveEncoded(const QByteArray& text, const std::function<bool()>& stillWanted) const {
    const QString target = path();
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create directory"), folder);

    // A name of its own: an abandoned save of a closed drive never touches the file of a newer one.
    static std::atomic<std::uint64_t> saves{0};
    // The process id separates processes and the counter separates saves within one. The first
    // save of process 900 for chat 42 writes index_42.json.900-1.tmp, a form that the pattern in
    // removeStaleTemporaries must keep matching.
    const QString temporary = target + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) +
                              QLatin1Char('-') + QString::number(++saves) + QStringLiteral(".tmp");
    // Registered before the file exists, so a sweep on another thread never meets it unlisted. If
    // the save throws, the destructor unregisters the path and a later sweep can collect the file.
    const Writing writing(QFileInfo(temporary).absoluteFilePath());
    {
        // The inner scope closes the file before the rename; Windows refuses to move a file that
        // QFile still holds open.
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), temporary);
        if (file.write(text) != text.size())
            throw FileSystemError(QStringLiteral("Cannot write file: ") + file.errorString(), temporary);
        syncToDisk(file);
    }
    if (beforeReplace_)
        beforeReplace_();
    // Asked after the slow write, so a save that became outdated meanwhile does not overwrite the
    // target. A refusal is a normal return, not an error.
    if (stillWanted && !stillWanted()) {
        QFile::remove(temporary);
        return;
    }
    replaceFile(temporary, target);
    // What saves cut short left behind goes with the next one that completes.
    removeStaleTemporaries();
}

std::optional<LocalDriveState> IndexStore::load() const {
    const QString source = path();
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a file that is really absent counts as no state. One that exists but cannot be
        // opened is an error, so it is not mistaken for a fresh start.
        if (!file.exists())
            return std::nullopt;
        throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), source);
    }
    const QByteArray text = file.readAll();
    // readAll returns whatever it got before a failure. Without this check a shortened text would
    // fail to parse and pass for a missing file.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file: ") + file.errorString(), source);
    try {
        return LocalDriveState::fromJson(jsonParseObject(text));
    } catch (const FormatError&) {
        // Not UTF-8, not JSON, a bad date or a foreign index: as if there were no file.
        return std::nullopt;
    }
}

void IndexStore::removeStaleTemporaries() const {
    const QFileInfo target(path());
    QDir folder = target.absoluteDir();
    // Held across both the listing and the deletions: a new save has to wait to register, so its
    // file cannot show up in the list before its path is in the set.
    QMutexLocker lock(&InFlight::instance().mutex);
    for (const QString& name : folder.entryList({target.fileName() + QStringLiteral(".*.tmp")}, QDir::Files))
        if (!InFlight::instance().paths.contains(folder.absoluteFilePath(name)))
            folder.remove(name);
}

// Only the state file goes; temporary files beside it are left to removeStaleTemporaries.
void IndexStore::remove() const {
    const QString target = path();
    QFile file(target);
    if (file.exists() && !file.remove())
        throw FileSystemError(QStringLiteral("Cannot delete file: ") + file.errorString(), target);
}

} // namespace kelpbox
