#include "data/repository/drive_import.h"

#include <algorithm>

namespace kelpbox {

namespace {

QList<SkippedImport> withTooBig(QList<SkippedImport> list, const QList<SkippedImport>& skipped) {
    for (const SkippedImport& item : skipped) {
        const bool seen =
            std::any_of(list.begin(), list.end(), [&](const SkippedImport& s) { return s.id == item.id; });
        if (!seen)
            list.append(item);
    }
    if (list.size() > kMaxSkippedImports)
        list = list.mid(list.size() - kMaxSkippedImports);
    return list;
}

} // namespace

std::optional<QString> importDestination(const DriveIndex& index, const QSet<QString>& hidden, FileKind kind,
                                         const std::optional<QString>& fallback) {
    const std::optional<QString> rule = index.sortRules.value(kind.name());
    if (!rule)
        return fallback;
    if (rule->isEmpty())
        return std::nullopt; // the top level
    if (index.folder(*rule) && !hidden.contains(*rule))
        return rule;
    return fallback;
}

QSet<QString> originsIn(const DriveIndex& index) {
    QSet<QString> origins;
    for (const StoredFile& file : index.files)
        if (file.origin)
            origins.insert(*file.origin);
    return origins;
}

QSet<QString> importedOrigins(const DriveIndex& index) {
    QSet<QString> origins = originsIn(index);
    // A copy deleted for good is known by its origin among the removed.
    for (const QString& id : index.removed)
        if (id.contains(QLatin1Char(':')))
            origins.insert(id);
    return origins;
}

QSet<QString> sourceStampsIn(const DriveIndex& index) {
    QSet<QString> stamps;
    for (const StoredFile& file : index.files)
        if (file.src && !file.trashed)
            stamps.insert(*file.src);
    return stamps;
}

SingleImports withSingleImports(const DriveIndex& index, const DriveIndex& base, const Clock& clock) {
    QSet<QString> inBase;
    for (const StoredFile& file : base.files)
        if (file.origin)
            inBase.insert(file.id);
    auto firstMessage = [](const StoredFile& file) {
        return file.parts.isEmpty() ? std::int64_t(0) : file.parts.first().messageId;
    };
    // Every device picks alike: the copy already published, else the one the chat stored first.
    auto better = [&](const StoredFile& a, const StoredFile& b) {
        if (inBase.contains(a.id) != inBase.contains(b.id))
            return inBase.contains(a.id);
        return firstMessage(a) < firstMessage(b);
    };
    QHash<QString, StoredFile> keeper;
    for (const StoredFile& file : index.files) {
        if (!file.origin)
            continue;
        const auto it = keeper.constFind(*file.origin);
        if (it == keeper.cend() || better(file, *it))
            keeper.insert(*file.origin, file);
    }
    const QSet<QString> removed(index.removed.begin(), index.removed.end());
    SingleImports out{index, {}};
    QList<StoredFile> files;
    QList<QString> dropped;
    for (const StoredFile& file : index.files) {
        if (file.origin && (keeper.value(*file.origin).id != file.id || removed.contains(*file.origin))) {
            out.dropped.append(RemovedFile{file.id, file.messageIds()});
            dropped.append(file.id);
            continue;
        }
        files.append(file);
    }
    // Of media with one stamp only the first comes in: two devices that
    // each took one in (a document the owner posted in the chat and sent
    // the bot as well) keep the one the chat stored first, as one device
    // would have. Imports listed together already (one came in while the
    // other was in the trash) stay. A post dropped stays in the chat; only
    // a copy's messages go.
    QHash<QString, QList<const StoredFile*>> bySource;
    for (const StoredFile& file : files)
        if (file.src && !file.trashed)
            bySource[*file.src].append(&file);
    QSet<QString> listed;
    QSet<QString> second;
    for (const QList<const StoredFile*>& same : std::as_const(bySource)) {
        if (same.size() < 2)
            continue;
        if (listed.isEmpty())
            for (const StoredFile& file : base.files)
                listed.insert(file.id);
        if (std::all_of(same.begin(), same.end(), [&](const StoredFile* f) { return listed.contains(f->id); }))
            continue;
        const StoredFile* kept = *std::min_element(same.begin(), same.end(), [&](const StoredFile* a, const StoredFile* b) {
            return firstMessage(*a) < firstMessage(*b);
        });
        for (const StoredFile* f : same)
            if (f != kept)
                second.insert(f->id);
    }
    files.removeIf([&](const StoredFile& file) {
        if (!second.contains(file.id))
            return false;
        out.dropped.append(RemovedFile{file.id, file.origin ? file.messageIds() : QList<std::int64_t>{}});
        dropped.append(file.id);
        return true;
    });
    if (!dropped.isEmpty())
        out.index = index.copyWith({.files = files, .removed = index.removedWith(dropped)}, clock);
    return out;
}

bool holdsCopiesOfOneItem(const DriveIndex& index) {
    QSet<QString> items;
    for (const StoredFile& file : index.files) {
        if (!file.origin)
            continue;
        if (items.contains(*file.origin) || index.isRemoved(*file.origin))
            return true;
        items.insert(*file.origin);
    }
    return false;
}

LocalDriveState withImported(const LocalDriveState& state, const ForwardedScan& scan, const Clock& clock) {
    LocalDriveState next = state;
    next.failingImport = scan.failing;
    if (!scan.skipped.isEmpty())
        next.skippedImports = withTooBig(state.skippedImports, scan.skipped);
    const DriveIndex& index = state.index;
    if (index.importedUpTo >= scan.lastMessageId)
        return next;

    QSet<std::int64_t> known = state.accountedMessages();

    // Of several media with one stamp only the first comes in, and nothing is
    // imported twice while an earlier import of it is out of the trash. A copy
    // of an item the drive already holds (another device copied it first, or
    // this one before its scan was acknowledged) or deleted for good goes, as
    // does any copy left out: the back end made it, by its answer. Media
    // posted in the chat stay where they are, imported or not.
    QSet<QString> stamps = sourceStampsIn(index);
    const QSet<QString> origins = originsIn(index);
    QList<ForwardedMedia> kept;
    auto keep = [&](const ForwardedMedia& media) {
        if (known.contains(media.messageId))
            return false;
        if (media.origin && (origins.contains(*media.origin) || index.isRemoved(*media.origin)))
            return false;
        if (media.source) {
            if (stamps.contains(*media.source))
                return false;
            stamps.insert(*media.source);
        }
        return true;
    };
    QList<std::int64_t> leftOut;
    for (const ForwardedMedia& media : scan.media) {
        if (keep(media)) {
            kept.append(media);
            known.insert(media.messageId);
        } else if (media.origin) {
            leftOut.append(media.messageId);
        }
    }
    for (std::int64_t id : leftOut)
        if (!known.contains(id))
            next.deleteLater(id);

    const QSet<QString> hidden = index.hiddenFolderIds();
    const auto inbox = index.folder(kFromTelegramId);
    // A trashed "From Telegram" is not brought back: imports go to the top level instead.
    const std::optional<QString> fallback =
        inbox && hidden.contains(kFromTelegramId) ? std::nullopt : std::optional<QString>(kFromTelegramId);

    QList<IndexOp> files;
    bool needsInbox = false;
    for (const ForwardedMedia& media : kept) {
        const FileKind kind = FileKind::of(FileType::fromFileName(media.name));
        const std::optional<QString> destination = importDestination(index, hidden, kind, fallback);
        needsInbox = needsInbox || destination == kFromTelegramId;
        StoredFile file;
        file.id = QStringLiteral("tg-") + QString::number(media.messageId);
        file.name = media.name;
        file.folderId = destination;
        file.size = media.part.size;
        file.modified = media.date;
        file.parts = {media.part};
        file.thumb = media.thumb;
        file.src = media.source;
        file.origin = media.origin;
        files.append(IndexOp::addFileIfAbsent(file));
    }
    QList<IndexOp> ops;
    // Made again after a delete for good that this device has seen: an
    // import that had not seen the delete leaves its files at the top level.
    if (needsInbox)
        ops.append(IndexOp::addFolderIfAbsent(
            StoredFolder{kFromTelegramId, kFromTelegramName, std::nullopt, clock.now(), std::nullopt, false},
            index.isRemoved(kFromTelegramId)));
    ops += files;
    ops.append(IndexOp::importedUpTo(scan.lastMessageId));

    DriveIndex imported = index;
    for (const IndexOp& op : ops)
        imported = op.apply(imported, clock);
    next.index = imported;
    next.pendingOps += ops;
    return next;
}

} // namespace kelpbox
