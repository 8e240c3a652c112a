// Media that land in the storage chat from outside the drive become files,
// sorted by kind into folders; items too big to import are remembered.

#include "data/repository/telegram_file_repository.h"

#include "base/errors.h"

namespace kelpbox {

// Reads a kind's rule in three ways: no rule gives `fallback`, an empty string gives null (the top
// level), and a folder id gives that folder. Null in the result therefore means the top level,
// also when `fallback` itself is null.
std::optional<QString> TelegramFileRepository::destinationFor(const DriveIndex& index, const QSet<QString>& hidden,
                                                              FileKind kind, const std::optional<QString>& fallback) {
    const std::optional<QString> rule = index.sortRules.value(kind.name());
    if (!rule)
        return fallback;
    if (rule->isEmpty())
        return std::nullopt; // the top level
    // A rule pointing at a missing or hidden folder is passed over, not removed, so it applies
    // again once the folder is back.
    if (index.folder(*rule) && !hidden.contains(*rule))
        return rule;
    return fallback;
}

// Trashed files are left out, so media whose earlier import is in the trash can come in again.
QSet<QString> TelegramFileRepository::sourcesIn(const DriveIndex& index) {
    QSet<QString> stamps;
    for (const StoredFile& file : index.files)
        if (file.src && !file.trashed)
            stamps.insert(*file.src);
    return stamps;
}

// Runs inside a sync run, before that run copies the state it publishes, so the operations
// appended here go out in the same run.
QCoro::Task<> TelegramFileRepository::importForwarded() {
    auto self = shared_from_this();
    const DriveIndex scanned = current_->index;
    const ForwardedScan scan = co_await backend_->scanForwarded(scanned.importedUpTo, sourcesIn(scanned));
    // Saved before the import mark moves. If a later step fails, the next scan starts from the old
    // mark and meets the same items again, which the check by id in `rememberTooBig` absorbs.
    co_await rememberTooBig(scan.skipped);

    // Read again after the awaits: the save below writes a copy of this state, and the older one
    // would drop the skipped items just recorded.
    const LocalDriveState state = *current_;
    const DriveIndex& index = state.index;
    if (index.importedUpTo >= scan.lastMessageId)
        co_return;

    // Messages the drive already accounts for: its index, its parts and
    // thumbnails (trash included), unfinished uploads and pending deletes.
    QSet<std::int64_t> known;
    if (state.indexMessageId)
        known.insert(*state.indexMessageId);
    for (const StoredFile& file : index.files)
        for (std::int64_t id : file.messageIds())
            known.insert(id);
    // Parts of an unfinished upload are already messages in the chat; without this they would be
    // imported as files of their own.
    for (const PendingUpload& upload : state.pendingUploads) {
        for (const StoredPart& part : upload.parts)
            known.insert(part.messageId);
        if (upload.thumb)
            known.insert(upload.thumb->messageId);
    }
    for (std::int64_t id : state.pendingDeletes)
        known.insert(id);

    // Of several media with one stamp only the first comes in, and nothing is
    // imported twice while an earlier import of it is out of the trash.
    QSet<QString> stamps = sourcesIn(index);
    QList<ForwardedMedia> kept;
    for (const ForwardedMedia& media : scan.media) {
        // Checked before the stamp, so a message the drive already knows doesn't claim a stamp in
        // this scan.
        if (known.contains(media.messageId))
            continue;
        if (media.source) {
            if (stamps.contains(*media.source))
                continue;
            stamps.insert(*media.source);
        }
        kept.append(media);
    }

    const QSet<QString> hidden = index.hiddenFolderIds();
    // A folder that doesn't exist yet is not the same as a trashed one: its id stays the fallback,
    // and the folder is added below if a file needs it.
    const auto inbox = index.folder(kFromTelegramId);
    // A trashed "From Telegram" is not brought back: imports go to the top level instead.
    const std::optional<QString> fallback =
        inbox && hidden.contains(kFromTelegramId) ? std::nullopt : std::optional<QString>(kFromTelegramId);

    QList<IndexOp> files;
    bool needsInbox = false;
    for (const ForwardedMedia& media : kept) {
        const FileKind kind = FileKind::of(FileType::fromFileName(media.name));
        const std::optional<QString> destination = destinationFor(index, hidden, kind, fallback);
        needsInbox = needsInbox || destination == kFromTelegramId;
        StoredFile file;
        // Derived from the message, so message 812 becomes "tg-812" on every device and a repeated
        // import meets the same id.
        file.id = QString::fromUtf8("tg-") + QString::number(media.messageId);
        file.name = media.name;
        file.folderId = destination;
        file.size = media.part.size;
        file.modified = media.date;
        file.parts = {media.part};
        file.thumb = media.thumb;
        file.src = media.source;
        files.append(IndexOp::addFileIfAbsent(file));
    }
    QList<IndexOp> ops;
    // Comes ahead of the files, so that the folder is there when the operations that refer to it
    // are replayed.
    if (needsInbox)
        ops.append(IndexOp::addFolderIfAbsent(
            StoredFolder{kFromTelegramId, kFromTelegramName, std::nullopt, env_.clock->now(), std::nullopt, false}));
    ops += files;
    // The mark is saved together with the files. It also moves when nothing was kept, so the same
    // messages aren't scanned again.
    ops.append(IndexOp::importedUpTo(scan.lastMessageId));

    // The operations are applied here for the local view and also logged, because the sync replays
    // the log over the fetched index.
    DriveIndex imported = index;
    for (const IndexOp& op : ops)
        imported = op.apply(imported, *env_.clock);
    const LocalDriveState next = state.copyWith({.index = imported, .pendingOps = state.pendingOps + ops});
    co_await saveState(next);
}

QCoro::Task<> TelegramFileRepository::rememberTooBig(QList<SkippedImport> skipped) {
    auto self = shared_from_this();
    if (skipped.isEmpty())
        co_return;
    QList<SkippedImport> list = current_->skippedImports;
    for (const SkippedImport& item : skipped) {
        // `list` grows during the loop, so a duplicate within one batch is caught as well.
        const bool seen = std::any_of(list.begin(), list.end(), [&](const SkippedImport& s) { return s.id == item.id; });
        if (!seen)
            list.append(item);
    }
    // Drops from the front, where the oldest entries are: three over the limit removes the first
    // three.
    if (list.size() > kMaxSkippedImports)
        list = list.mid(list.size() - kMaxSkippedImports);
    const LocalDriveState next = current_->copyWith({.skippedImports = list});
    co_await saveState(next);
}

QCoro::Task<SortRules> TelegramFileRepository::getSortRules() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await ensureLoaded();
    SortRules rules;
    for (int k = 0; k < FileKind::count; ++k) {
        const FileKind kind(static_cast<FileKind::Value>(k));
        // A kind without a rule gets no entry, while a rule for the top level gets an entry
        // holding null.
        if (const auto rule = state.index.sortRules.value(kind.name()))
            rules[kind] = rule->isEmpty() ? std::nullopt : rule;
    }
    co_return rules;
}

QCoro::Task<> TelegramFileRepository::setSortRule(FileKind kind, std::optional<QString> folderId, bool toHome) {
    auto self = shared_from_this();
    // `toHome` wins over `folderId`. The empty string stands for the top level, since null is
    // already taken by "no folder given".
    const std::optional<QString> folder = toHome ? std::optional<QString>(QString()) : folderId;
    const QString name = kind.name();
    BuildOps build = [name, folder](const DriveIndex&) { return QList<IndexOp>{IndexOp::setSortRule(name, folder)}; };
    co_await apply(std::move(build));
}

// The count travels through shared memory because the build function runs later, inside `apply`;
// it is valid only once that has completed.
QCoro::Task<int> TelegramFileRepository::sortForwardedNow() {
    auto self = shared_from_this();
    auto moved = std::make_shared<int>(0);
    BuildOps build = [moved](const DriveIndex& index) {
        const QSet<QString> hidden = index.hiddenFolderIds();
        QList<IndexOp> ops;
        for (const StoredFile& file : index.files) {
            if (file.folderId != kFromTelegramId || file.trashed)
                continue;
            const FileKind kind = FileKind::of(FileType::fromFileName(file.name));
            // With the inbox itself as fallback, a file without a usable rule resolves to where it
            // already is and is skipped. Of five files, two with a usable rule for another folder
            // give two patches and a result of 2.
            const std::optional<QString> destination = destinationFor(index, hidden, kind, kFromTelegramId);
            if (destination == kFromTelegramId)
                continue;
            Json fields = Json::object();
            // The key is written even for the top level, as an explicit null.
            fields["folderId"] = jsonOrNull(destination);
            ops.append(IndexOp::patchFile(file.id, fields));
        }
        *moved = int(ops.size());
        return ops;
    };
    co_await apply(std::move(build));
    co_return *moved;
}

// Goes through the job chain because sync runs write the same list; a save from outside could
// overwrite theirs.
QCoro::Task<> TelegramFileRepository::dismissSkippedImports() {
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> job = [self] { return self->dismissSkippedJob(); };
    co_await serialized<void>(std::move(job));
}

QCoro::Task<> TelegramFileRepository::dismissSkippedJob() {
    auto self = shared_from_this();
    const LocalDriveState state = co_await stateForJob();
    if (state.skippedImports.isEmpty())
        co_return;
    const LocalDriveState next = state.copyWith({.skippedImports = QList<SkippedImport>{}});
    co_await saveState(next);
}

} // namespace kelpbox
