#pragma once

// What the preview does with a downloaded file's bytes: reads a text file
// for the reader and copies a file to where the user saves it.

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace kelpbox {

// The text of a local file; fails with "Binary file" when it holds a zero
// byte and refuses a file far above the reader's limit.
QString readTextFile(const QString& path);

// Copies `from` to `to` a slice at a time, so that neither memory nor the
// window's responsiveness depends on the file's size. `to` appears only
// once complete; an existing file there is replaced.
[[nodiscard]] QCoro::Task<> copyFileInSlices(QString from, QString to);

constexpr std::int64_t kCopySliceBytes = 1 << 20;

// Why a copy of `from` to `to` failed, as the end of the sentence "Couldn't
// save: ...": no path and no system message, which go to the log.
QString describeSaveFailure(const QString& from, const QString& to);

} // namespace kelpbox
