// The schedule's steps: edits, transfers and faults on the devices.

#include "run.h"

namespace kelpbox::faultrun {

// Runs an edit; confirmed edits enter the history, unconfirmed ones as attempts.
std::optional<Answer> Run::edit(Device& d, const QByteArray& command, const std::vector<std::pair<QString, QString>>& effects) {
    const auto a = d.call(command);
    const bool confirmed = a && a->ok;
    for (const auto& [key, value] : effects)
        history_[key].entries.append({d.number(), value, confirmed, epoch_, d.sentAt()});
    if (!a)
        throw Failure{QStringLiteral("device %1 hung on \"%2\"").arg(d.number()).arg(QString::fromUtf8(command))};
    log(QStringLiteral("d%1 %2 -> %3 %4").arg(d.number()).arg(QString::fromUtf8(command)).arg(a->ok ? "ok" : "err").arg(QString::fromUtf8(a->text)));
    return a;
}

void Run::noteAncestors(const QString& fileId, const Json& st, const QString& folder) {
    for (const QString& f : chain(st, folder))
        ancestors_[fileId].insert(f);
}

void Run::perform(const Step& s) {
    Device& d = device(s.device);
    log(QStringLiteral("%1 on d%2").arg(QLatin1String(kindName(s.kind))).arg(d.number()));
    if (s.kind == Kind::quiet)
        return quiet();
    if (!d.alive())
        restart(d);
    switch (s.kind) {
    case Kind::kill:
        log(QStringLiteral("kill d%1").arg(d.number()));
        return restart(d);
    case Kind::killDuring:
        return killDuring(d, s);
    case Kind::heldPublish:
        return heldPublish(d, s);
    case Kind::drop:
        return fault(pickFrom(road_->faultMethods(), s.a), QStringLiteral("close"), 1 + int(s.b % 3), 0);
    case Kind::late:
        return fault(pickFrom(road_->faultMethods(), s.a), QStringLiteral("late"), 1 + int(s.b % 3),
                            100 + int(s.c % (kMaxLateMs - 100)));
    case Kind::tooMany:
        return fault(pickFrom(road_->faultMethods(), s.a), QStringLiteral("429"), 1 + int(s.b % 2), 0);
    case Kind::refuse: {
        const QString method = pickFrom(road_->faultMethods(), s.a);
        // A refused delete counts as done: those messages may stay in the chat.
        refusedDeletes_ = refusedDeletes_ || method == QLatin1String("*") || method.endsWith(QLatin1String("deleteMessages"));
        return fault(method, QStringLiteral("refuse"), 1, 0);
    }
    case Kind::unreachable:
        return road_->outage(500 + int(s.b % 2500));
    case Kind::import:
        return importMedia(newName("media", s.a));
    case Kind::unpin:
        log(QStringLiteral("the owner unpins the index"));
        return indexGoes(false);
    case Kind::deleteIndex:
        log(QStringLiteral("the owner deletes the index message"));
        return indexGoes(true);
    case Kind::owner:
        return ownerActs(s);
    case Kind::clockJump: {
        // The device's wall clock steps ahead past ten minutes, as after a sleep.
        clockShift_[d.number()] += 660 + int(s.b % 3600);
        const auto a = d.call("clock " + QByteArray::number(clockShift_[d.number()]));
        log(QStringLiteral("d%1's clock runs %2 s ahead").arg(d.number()).arg(clockShift_[d.number()]));
        if (!a)
            throw Failure{QStringLiteral("device %1 hung on its clock").arg(d.number())};
        return;
    }
    case Kind::newDevice:
        return startOver(d);
    case Kind::parts: {
        // What that device does: it edits and deletes for good, and syncs.
        static const Kind kinds[] = {Kind::create,    Kind::renameFile,  Kind::renameFolder, Kind::moveFile,
                                     Kind::moveFolder, Kind::favourite,  Kind::trashFile,    Kind::trashFolder,
                                     Kind::restore,   Kind::forget,      Kind::emptyTrash,   Kind::sync};
        Step inner = s;
        inner.kind = kinds[s.c % std::size(kinds)];
        if (!parts_->alive())
            restart(*parts_);
        return operate(*parts_, inner);
    }
    default:
        return operate(d, s);
    }
}

// The user moves from `d` to a new device once it has put out what it
// holds. A publish that landed is not yet safe: another device's, built on
// a read from before it, may still land over it, and only `d` could put
// it out again. So every other device syncs first (its publish in hand
// lands), then `d` syncs again before it starts over. The device that
// keeps the written keys alone also puts out, later, what it last read
// (when it finds nothing pinned): it reads what `d` put out, even when
// down, or `d` is kept.
void Run::startOver(Device& d) {
    auto synced = [&](Device& dev) {
        if (!dev.alive())
            restart(dev);
        const auto a = dev.call("sync");
        return a && a->ok;
    };
    if (!synced(d)) {
        log(QStringLiteral("d%1 could not sync, and is kept").arg(d.number()));
        return;
    }
    // A device that is down has nothing on its way.
    for (auto& other : devices_)
        if (other.get() != &d && other->alive() && !synced(*other))
            log(QStringLiteral("d%1 could not sync before d%2 moved on").arg(other->number()).arg(d.number()));
    if (parts_ && !synced(*parts_)) {
        log(QStringLiteral("dp could not sync, and d%1 is kept").arg(d.number()));
        return;
    }
    if (!synced(d)) {
        log(QStringLiteral("d%1 could not sync again, and is kept").arg(d.number()));
        return;
    }
    // Its last publish may only be in the index message yet, or lost
    // under another's publish in hand: the user moves on once another
    // device holds it.
    const bool others = !othersAlive(d).isEmpty();
    for (int round = 0; others; ++round) {
        for (Device* other : othersAlive(d))
            synced(*other);
        if (recordedElsewhere(d))
            break;
        if (round == 3 || !synced(d)) {
            log(QStringLiteral("d%1 is not yet held elsewhere, and is kept").arg(d.number()));
            return;
        }
    }
    log(QStringLiteral("d%1 starts over as a new device").arg(d.number()));
    clockShift_[d.number()] = 0;
    wiped_ = true;
    d.wipe();
    restart(d);
}

void Run::fault(const QString& method, const QString& kind, int times, int value) {
    log(QStringLiteral("%1 on %2 x%3").arg(kind, method).arg(times));
    road_->fault(method, kind, times, value);
}

void Run::killDuring(Device& d, const Step& s) {
    // An upload most of the time: the kills that matter land between parts.
    Step inner = s;
    inner.kind = (s.b % 3) ? Kind::upload : ((s.b % 2) ? Kind::sync : Kind::renameFile);
    const int delay = int(s.c % 400);
    log(QStringLiteral("kill d%1 %2 ms into %3").arg(d.number()).arg(delay).arg(QLatin1String(kindName(inner.kind))));
    underKill(d, delay, false, [&] { operate(d, inner); });
}

// Runs `operation` on `d` with every call cut by a kill after `ms` (or,
// with `linger`, no sooner than `ms` even when the answer came first), then starts `d` again.
void Run::underKill(Device& d, int ms, bool linger, const std::function<void()>& operation) {
    killAfterMs_ = ms;
    lingerBeforeKill_ = linger;
    try {
        operation();
    } catch (const Failure& f) {
        // The device was killed under the operation: no answer is expected.
        log(QStringLiteral("killed: %1").arg(f.message));
    }
    killAfterMs_.reset();
    lingerBeforeKill_ = false;
    restart(d);
}

// The publish that follows an edit lands, its answer is held back, and the
// device is killed while it waits: the answer never comes.
void Run::heldPublish(Device& d, const Step& s) {
    for (const QString& method : road_->methodsFor(QStringLiteral("publish")))
        fault(method, QStringLiteral("held"), 1, kHeldMs);
    Step inner = s;
    inner.kind = s.b % 2 ? Kind::upload : Kind::renameFile;
    log(QStringLiteral("kill d%1 while its publish after %2 is held").arg(d.number()).arg(QLatin1String(kindName(inner.kind))));
    underKill(d, kKillWhileHeldMs, true, [&] { operate(d, inner); });
}

std::optional<Answer> Run::call(Device& d, const QByteArray& command) {
    if (!killAfterMs_)
        return d.call(command);
    QElapsedTimer timer;
    timer.start();
    const int seq = d.send(command);
    auto a = d.wait(seq, *killAfterMs_);
    // The answer may come before the publish it starts: the kill waits for that.
    if (lingerBeforeKill_ && timer.elapsed() < *killAfterMs_)
        d.wait(-1, int(*killAfterMs_ - timer.elapsed()));
    d.kill();
    return a;
}

void Run::operate(Device& d, const Step& s) {
    const Json st = state(d);
    auto live = [](const Json& j) { return !j.value("trashed", false); };
    const QList<Json> folders = items(st, "folders", live);
    const QList<Json> files = items(st, "files", live);
    const QList<Json> trashed = items(st, "files", [](const Json& j) { return j.value("trashed", false); }) +
                                items(st, "folders", [](const Json& j) { return j.value("trashed", false); });
    auto folderOrTop = [&](std::uint32_t r) {
        return folders.isEmpty() || r % 4 == 0 ? QString() : text(pickFrom(folders, r), "id");
    };
    auto arg = [](const QString& folder) { return folder.isEmpty() ? QByteArray("-") : folder.toUtf8(); };
    switch (s.kind) {
    case Kind::create: {
        const QString name = newName("dir", s.a);
        startedFolders_.insert(name);
        const QString parent = folderOrTop(s.b);
        const auto a = call(d, "create " + name.toUtf8() + ' ' + arg(parent));
        if (a && a->ok) {
            history_[QStringLiteral("name:") + QString::fromUtf8(a->text)].entries.append({d.number(), name, true, epoch_});
            log(QStringLiteral("d%1 created folder %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
        }
        return;
    }
    case Kind::renameFile:
    case Kind::renameFolder: {
        const bool isFile = s.kind == Kind::renameFile;
        const std::optional<QString> target = pickId(isFile ? files : folders, s.a);
        if (!target)
            return;
        const QString id = *target;
        const QString name = newName(isFile ? "file" : "dir", s.b, isFile ? QStringLiteral(".bin") : QString());
        if (killAfterMs_) {
            history_[QStringLiteral("name:") + id].entries.append({d.number(), name, false, epoch_});
            call(d, (isFile ? "renameFile " : "renameFolder ") + id.toUtf8() + ' ' + name.toUtf8());
            return;
        }
        edit(d, (isFile ? "renameFile " : "renameFolder ") + id.toUtf8() + ' ' + name.toUtf8(),
             {{QStringLiteral("name:") + id, name}});
        return;
    }
    case Kind::moveFile: {
        if (files.isEmpty())
            return;
        const QString id = text(pickFrom(files, s.a), "id");
        const QString to = folderOrTop(s.b);
        noteAncestors(id, st, to);
        edit(d, "moveFile " + id.toUtf8() + ' ' + arg(to), {});
        return;
    }
    case Kind::moveFolder: {
        if (folders.isEmpty())
            return;
        const QString id = text(pickFrom(folders, s.a), "id");
        const QString to = folderOrTop(s.b);
        // Files below the moved folder now sit below `to` as well.
        for (const Json& f : items(st, "files"))
            if (chain(st, text(f, "folder")).contains(id))
                noteAncestors(text(f, "id"), st, to);
        edit(d, "moveFolder " + id.toUtf8() + ' ' + arg(to), {});
        return;
    }
    case Kind::favourite: {
        const QList<Json> all = files + folders;
        if (all.isEmpty())
            return;
        const Json& item = pickFrom(all, s.a);
        const QString id = text(item, "id");
        const bool to = !item.value("fav", false);
        edit(d, "fav " + id.toUtf8() + (to ? " 1" : " 0"), {{QStringLiteral("fav:") + id, to ? "1" : "0"}});
        return;
    }
    case Kind::burst: {
        const QList<Json> all = files + folders;
        if (all.isEmpty())
            return;
        const QString id = text(pickFrom(all, s.a), "id");
        log(QStringLiteral("d%1 publishes %2 times").arg(d.number()).arg(kBurst));
        // Toggled on and off: on was set along the way, off stands at the end.
        history_[QStringLiteral("fav:") + id].entries.append({d.number(), QStringLiteral("1"), false, epoch_});
        edit(d, "burst " + QByteArray::number(kBurst) + ' ' + id.toUtf8(), {{QStringLiteral("fav:") + id, "0"}});
        return;
    }
    case Kind::trashFile:
    case Kind::trashFolder: {
        const bool isFile = s.kind == Kind::trashFile;
        if (const auto id = pickId(isFile ? files : folders, s.a))
            edit(d, (isFile ? "trashFile " : "trashFolder ") + id->toUtf8(), {});
        return;
    }
    case Kind::restore:
        if (!trashed.isEmpty())
            edit(d, "restore " + text(pickFrom(trashed, s.a), "id").toUtf8(), {});
        return;
    case Kind::forget: {
        if (trashed.isEmpty())
            return;
        const QString id = text(pickFrom(trashed, s.a), "id");
        // Attempted is enough to excuse a loss: a kill may land after the
        // delete was recorded. The files this device sees below a
        // forgotten folder go with it; what it never saw there stays.
        forgettingBelow(st, id);
        if (const auto a = edit(d, "forget " + id.toUtf8(), {}); a && a->ok)
            forgot(a->text, d);
        return;
    }
    case Kind::emptyTrash: {
        if (trashed.isEmpty())
            return;
        for (const Json& item : trashed)
            forgettingBelow(st, text(item, "id"));
        if (const auto a = edit(d, "emptyTrash", {}); a && a->ok)
            forgot(a->text, d);
        return;
    }
    case Kind::upload: {
        const QString path =
            writeSource(QStringLiteral("source%1_%2.bin").arg(index_).arg(s.c % 1000), sizeFor(s.a), s.b);
        const QString to = folderOrTop(s.c);
        const auto a = call(d, "upload " + path.toUtf8() + ' ' + arg(to));
        if (a && a->ok)
            confirmUpload(d, QString::fromUtf8(a->text.split(' ').value(0)), path, st, to);
        else if (a)
            log(QStringLiteral("d%1 upload failed: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
        return;
    }
    case Kind::download:
    case Kind::range: {
        QList<Json> known;
        for (const Json& f : files)
            if (uploads_.count(text(f, "id")))
                known << f;
        if (known.isEmpty())
            return;
        const QString id = text(pickFrom(known, s.a), "id");
        const Upload& u = uploads_[id];
        QByteArray command = "download " + id.toUtf8();
        QByteArray expected = u.sha;
        if (s.kind == Kind::range) {
            const std::int64_t start = u.size ? std::int64_t(s.b % std::uint32_t(u.size)) : 0;
            const std::int64_t end = start + std::int64_t(s.c % std::uint32_t(2 * kPartSize + 1));
            command = "range " + id.toUtf8() + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(end);
            expected = shortSha(u.bytes.mid(start, end - start));
        }
        const auto a = call(d, command);
        if (a && a->ok && a->text != expected)
            throw Failure{QStringLiteral("device %1 read wrong bytes with \"%2\"").arg(d.number()).arg(QString::fromUtf8(command))};
        return;
    }
    case Kind::sync:
        call(d, "sync");
        return;
    case Kind::encrypt:
        call(d, "encrypt");
        return;
    default:
        return;
    }
}

} // namespace kelpbox::faultrun
