/*
 * Reads a downloaded file as text, copies one to a place the user chose, and words the reason when
 * a copy failed. Reading and copying throw on failure, while describeSaveFailure() inspects the
 * disk afterwards and works from the paths alone.
 */
#include "features/preview/file_content.h"

#include "base/async.h"
#include "base/errors.h"
#include "features/preview/preview_rules.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

namespace kelpbox {

QString readTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Can't read the file: ") + file.errorString(), path);
    // The reader takes files up to the text limit; a local copy far beyond
    // what the drive listed is not read whole.
    if (file.size() > 4 * kTextSizeLimit)
        throw FormatError(QStringLiteral("Too large to show"));
    return decodeText(file.readAll());
}

QCoro::Task<> copyFileInSlices(QString from, QString to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw FileSystemError(source.errorString(), from);
    // Writes go to a temporary file that replaces `to` only on commit(). A throw before then
    // discards it and leaves an existing file as it was.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw FileSystemError(target.errorString(), to);
    QByteArray slice(kCopySliceBytes, Qt::Uninitialized);
    for (;;) {
        // A file of 2.5 MiB arrives as slices of 1, 1 and 0.5 MiB, and the next read returns 0 to
        // end the loop.
        const qint64 n = source.read(slice.data(), slice.size());
        if (n < 0)
            throw FileSystemError(source.errorString(), from);
        if (n == 0)
            break;
        if (target.write(slice.constData(), n) != n)
            throw FileSystemError(target.errorString(), to);
        // Lets the event loop run between slices, so the window can repaint and take input.
        co_await nextTurn();
    }
    if (!target.commit())
        throw FileSystemError(target.errorString(), to);
}

// The first check that matches gives the answer, so the order matters: a missing folder is named
// before its permissions or free space are looked at.
QString describeSaveFailure(const QString& from, const QString& to) {
    const QFileInfo source(from);
    const QFileInfo target(to);
    const QFileInfo folder(target.absolutePath());
    if (!source.isFile() || !source.isReadable())
        return QStringLiteral("the file on this device couldn't be read.");
    if (!folder.isDir())
        return QStringLiteral("that folder isn't there any more.");
    if (target.isDir())
        return QStringLiteral("a folder of that name is already there.");
    if (!folder.isWritable() || (target.exists() && !target.isWritable()))
        return QStringLiteral("Kelpbox may not write to that folder.");
    const QStorageInfo disk(folder.absoluteFilePath());
    // Compares with the full source size, since the new copy is written beside an existing target
    // before replacing it.
    if (disk.isValid() && disk.bytesAvailable() < source.size())
        return QStringLiteral("there isn't enough free space there.");
    return QStringLiteral("the copy couldn't be written there.");
}

} // namespace kelpbox
