#pragma once

// The local drive state file of one storage chat:
// <support directory>/kelpbox/index_<chat id>.json. A save writes a
// temporary file of its own beside it, flushes it to disk and renames it
// over the old file in one step, so the file is always the old or the new
// complete text, and two saves never share a temporary file.

#include "data/index/local_drive_state.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kelpbox {

// The platform's per-user directory for application data that survives restarts.
QString defaultSupportDirectory();

class IndexStore {
public:
    using DirectoryResolver = std::function<QString()>;

    explicit IndexStore(std::int64_t chatId, DirectoryResolver supportDirectory = defaultSupportDirectory);

    QString path() const;

    // FileSystemError when the folder, the temporary file or the rename fails;
    // the old state file then stays as it was.
    void save(const LocalDriveState& state) const;
    // Writes an encoded state (`encode`). `stillWanted`, when given, is asked
    // just before the rename: false drops the temporary file and leaves the
    // state file as it was.
    void saveEncoded(const QByteArray& text, const std::function<bool()>& stillWanted = {}) const;
    static QByteArray encode(const LocalDriveState& state);
    // None when there is no file, and for text that is not JSON, a date that
    // does not parse or a foreign index. Type errors and file-system errors reach the caller.
    std::optional<LocalDriveState> load() const;
    // Deletes the file; a missing file is not an error.
    void remove() const;
    // Deletes the temporary files that saves cut short by a kill left beside it.
    void removeStaleTemporaries() const;

    // Runs after the temporary file is complete and before it replaces the
    // state file: a throwing hook stands for a crash at that point in tests.
    void setBeforeReplaceHook(std::function<void()> hook) { beforeReplace_ = std::move(hook); }

private:
    std::int64_t chatId_;
    DirectoryResolver supportDirectory_;
    std::function<void()> beforeReplace_;
};

} // namespace kelpbox
