// The quiet point: every device settles, and the checker compares what each shows with what was confirmed.

#include "run.h"

namespace kelpbox::faultrun {

// Syncs every device until none has anything left to do, with no fault active.
void Run::settle() {
    for (int round = 0; round < 3; ++round)
        for (Device* dev : all()) {
            Device& d = *dev;
            if (!d.alive())
                restart(d);
            for (int attempt = 0;; ++attempt) {
                const auto a = d.call("sync");
                if (!a)
                    throw Failure{QStringLiteral("device %1 hung on a quiet sync").arg(d.number())};
                if (a->ok)
                    break;
                if (attempt == 3)
                    throw Failure{QStringLiteral("device %1 cannot sync with no fault active: %2")
                                      .arg(d.number())
                                      .arg(QString::fromUtf8(a->text))};
                log(QStringLiteral("quiet sync d%1: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
            }
        }
}

Json Run::comparable(const Json& st) {
    Json out = Json::object();
    out["folders"] = st["index"]["folders"];
    out["files"] = st["index"]["files"];
    return out;
}

// A fresh edit on one device reaches every other one with no explicit sync:
// the change check (or the pushed update) and the sync it starts carry it.
void Run::idle() {
    Device& d = *devices_[size_t(epoch_) % devices_.size()];
    const QString name = QStringLiteral("idle%1").arg(epoch_);
    startedFolders_.insert(name);
    const auto a = d.call("create " + name.toUtf8() + " -");
    if (!a || !a->ok)
        throw Failure{QStringLiteral("device %1 cannot create a folder with no fault active: %2")
                          .arg(d.number())
                          .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
    const QString id = QString::fromUtf8(a->text);
    history_[QStringLiteral("name:") + id].entries.append({d.number(), name, true, epoch_});
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        std::optional<int> behind;
        for (auto& dev : devices_) {
            const Json st = state(*dev);
            bool shows = false;
            for (const Json& f : st["index"]["folders"])
                shows = shows || text(f, "id") == id;
            if (!shows || st.value("pendingOps", 0) != 0)
                behind = dev->number();
        }
        if (!behind)
            break;
        if (timer.elapsed() > kIdleDeadlineMs)
            throw Failure{QStringLiteral("idle device %1 does not show folder %2 of device %3 after %4 ms")
                              .arg(*behind)
                              .arg(id)
                              .arg(d.number())
                              .arg(timer.elapsed())};
        QThread::msleep(200);
    }
    log(QStringLiteral("idle devices showed d%1's folder after %2 ms").arg(d.number()).arg(timer.elapsed()));
}

void Run::download(Device& d, const QString& id, const QByteArray& sha) {
    const auto a = d.call("download " + id.toUtf8());
    if (!a || !a->ok || a->text != sha)
        throw Failure{QStringLiteral("file %1 does not download byte-exact on device %2: %3")
                          .arg(id)
                          .arg(d.number())
                          .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
}

// A new device with the passphrase opens the same drive; one that never
// unlocked cannot read a sealed file, wherever it got the parts.
void Run::newDevices(const Json& reference, const QMap<QString, Json>& present, bool sealedDrive) {
    Device fresh(*road_, dir_.filePath(QStringLiteral("fresh%1").arg(epoch_)), int(devices_.size()));
    fresh.trace(verbose_);
    fresh.start();
    const auto synced = fresh.call("sync");
    if (!synced || !synced->ok)
        throw Failure{QStringLiteral("a new device cannot open the drive: %1")
                          .arg(synced ? QString::fromUtf8(synced->text) : QStringLiteral("no answer"))};
    if (comparable(state(fresh)) != reference)
        throw Failure{QStringLiteral("a new device with the passphrase lists a different drive")};
    fresh.kill();
    if (!sealedDrive)
        return;
    std::optional<QString> sealed;
    for (const auto& [id, u] : uploads_)
        if (present.contains(id) && present[id].value("enc", false) && u.size > 0)
            sealed = id;
    if (!sealed)
        return;
    Device outsider(*road_, dir_.filePath(QStringLiteral("outsider%1").arg(epoch_)), int(devices_.size()),
                    QStringLiteral("-"));
    outsider.trace(verbose_);
    outsider.start();
    const auto a = outsider.call("download " + sealed->toUtf8());
    if (!a)
        throw Failure{QStringLiteral("a device with no passphrase hung reading sealed file %1").arg(*sealed)};
    if (a->ok)
        throw Failure{QStringLiteral("a device that never unlocked read sealed file %1").arg(*sealed)};
    log(QStringLiteral("a device with no passphrase cannot read %1: %2").arg(*sealed, QString::fromUtf8(a->text)));
}

void Run::resumePaused(Device& d) {
    const Json st = state(d);
    for (const Json& p : st["paused"]) {
        const QString id = text(p, "id");
        const auto a = d.call("resume " + id.toUtf8());
        if (!a || !a->ok)
            throw Failure{QStringLiteral("device %1 cannot resume paused upload %2: %3")
                              .arg(d.number())
                              .arg(id)
                              .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
        const QList<QByteArray> words = a->text.split(' ');
        const QString path = QString::fromUtf8(words.value(2));
        if (!sources_.count(path))
            throw Failure{QStringLiteral("paused upload %1 resumed from an unknown source %2").arg(id, path)};
        confirmUpload(d, QString::fromUtf8(words.value(0)), path, st, {});
    }
}

void Run::quiet() {
    indexHistory_.reset();
    // No device called the service inside a wait it had been told of.
    if (const QStringList inWait = road_->callsDuringWaits(); !inWait.isEmpty())
        throw Failure{QStringLiteral("calls went out inside a wait Telegram asked for: %1")
                          .arg(inWait.join(QStringLiteral(", ")))};
    road_->clearFaults();
    settle();
    // Paused uploads resume and finish: none may be lost.
    for (auto& dev : devices_)
        resumePaused(*dev);
    settle();
    idle();

    QList<Json> states;
    for (auto& dev : devices_)
        states << state(*dev);
    const Json reference = comparable(states[0]);
    for (qsizetype i = 1; i < states.size(); ++i)
        if (comparable(states[i]) != reference)
            throw Failure{QStringLiteral("devices 0 and %1 list different drives (revisions %4 and %5):\n%2\n%3")
                              .arg(i)
                              .arg(QString::fromUtf8(jsonDump(reference)))
                              .arg(QString::fromUtf8(jsonDump(comparable(states[i]))))
                              .arg(QString::fromUtf8(jsonDump(states[0]["revision"]) + ' ' + jsonDump(states[0]["updatedAt"])))
                              .arg(QString::fromUtf8(jsonDump(states[i]["revision"]) + ' ' + jsonDump(states[i]["updatedAt"])))};
    checkParts(states[0], reference);
    partsLostUnder();
    settlePartsDeletes();
    std::set<std::int64_t> referenced;
    bool sealedNow = sealed_;
    for (qsizetype i = 0; i < states.size(); ++i) {
        const Json& st = states[i];
        if (!st.value("stateFileOk", false))
            throw Failure{QStringLiteral("device %1's state file does not read back").arg(i)};
        if (!st["deletes"].empty())
            throw Failure{QStringLiteral("device %1 still holds deletes after quiet syncs").arg(i)};
        if (st.value("pendingOps", 0) != 0)
            throw Failure{QStringLiteral("device %1 still holds unpublished edits after quiet syncs").arg(i)};
        if (sealed_ && !st.value("fetchedSealed", false))
            throw Failure{QStringLiteral("device %1 read an index that is not sealed after encryption was turned on").arg(i)};
        sealedNow = sealedNow || st.value("fetchedSealed", false);
        for (const char* key : {"refs", "held"})
            for (const Json& id : st[key])
                referenced.insert(id.get<std::int64_t>());
        if (st.contains("indexMessage"))
            referenced.insert(st["indexMessage"].get<std::int64_t>());
        // The running process may be saving in the background; an earlier one's leftovers go with its next save.
        const Device& dev = *devices_[size_t(i)];
        const QString live = QStringLiteral(".%1-").arg(dev.pid());
        for (const QString& f : QDir(dev.folder() + QStringLiteral("/support/kelpbox")).entryList(QDir::Files))
            if (f.endsWith(QLatin1String(".tmp")) && !f.contains(live))
                throw Failure{QStringLiteral("device %1 left a half-written %2").arg(i).arg(f)};
    }

    // Every item can be reached from the top level (or from Trash through its folder).
    for (const char* list : {"folders", "files"})
        for (const Json& item : states[0]["index"][list]) {
            const QString why = unreachable(states[0], text(item, list == std::string("files") ? "folder" : "parent"));
            if (!why.isEmpty())
                throw Failure{QStringLiteral("%1 %2 (\"%3\") cannot be reached: %4")
                                  .arg(QLatin1String(list), text(item, "id"), text(item, "name"), why)};
        }

    // Every confirmed upload is still in the drive unless it was deleted for good.
    QMap<QString, Json> present;
    for (const Json& f : states[0]["index"]["files"])
        present[text(f, "id")] = f;
    QSet<QString> listed;
    for (const Json& f : states[0]["files"])
        listed << text(f, "id");
    Device& reader = *devices_[size_t(epoch_) % devices_.size()];
    for (const auto& [id, u] : uploads_) {
        // Only a delete for good that named it, or saw it in a folder it named, takes a file.
        const bool excused = forgotten_.contains(id);
        if (!present.contains(id) && !excused) {
            if (const auto shape = raceTook(faultrun::Change{id, faultrun::Change::What::present, {}, 0})) {
                countRace(*shape, QStringLiteral("upload"), id);
                racedFiles_[id] = true;
                // Its messages stay: what its device knew of them went with the peer's index.
                for (std::int64_t m : indexHistory().messagesOf(id) + fileMessages_[id])
                    leftBehind_.insert(m);
                forgotten_.insert(id);
                continue;
            }
        }
        if (!present.contains(id)) {
            if (!excused && verbose_) {
                for (const Json& st : states)
                    std::printf("%s\n", jsonDump(st).constData());
                if (parts_)
                    std::printf("parts: %s\n", jsonDump(state(*parts_)).constData());
                std::printf("chat: %s\n", jsonDump(road_->chatDump()).constData());
            }
            if (!excused)
                throw Failure{QStringLiteral("confirmed upload %1 is gone from the drive (it sat below: %2)")
                                  .arg(id, QStringList(ancestors_[id].begin(), ancestors_[id].end()).join(QLatin1Char(' '))),
                              QStringLiteral("a confirmed upload gone")};
            forgotten_.insert(id); // gone with its folder for good: it stays gone
            continue;
        }
        if (present[id].value("size", std::int64_t(-1)) != u.size)
            throw Failure{QStringLiteral("file %1 lists %2 bytes, not %3").arg(id).arg(present[id].value("size", std::int64_t(-1))).arg(u.size)};
        // Started once every device knew the drive sealed: stored sealed.
        if (sealedEpoch_ && u.epoch > *sealedEpoch_ && !u.blind && !present[id].value("enc", false))
            throw Failure{QStringLiteral("file %1, uploaded after encryption was turned on, is not sealed").arg(id)};
        if (listed.contains(id) && !finalQuiet_ && !partsForgotten_.contains(id))
            download(reader, id, u.sha);
    }
    for (const auto& [id, f] : present.asKeyValueRange())
        if (const auto gone = deletedImports_.find(origin_.at(id).sha);
            gone != deletedImports_.end() && !gone->second.mayStay({id})) {
            // With the index message gone a new device builds the drive
            // from the chat: the owner's own post of the document is new
            // media there, and no device's record tells it from a new post.
            if (wiped_ && indexDeleted_ && id.startsWith(QLatin1String("tg-")) &&
                ownerCopies_.contains(id.mid(3).toLongLong())) {
                log(QStringLiteral("the owner's post of %1 is back as %2: the drive was built again from the chat")
                        .arg(gone->second.name, id));
                gone->second.rebuilt.insert(id);
                continue;
            }
            throw Failure{QStringLiteral("import %1, deleted for good, is back as file %2").arg(gone->second.name, id)};
        }
    // At the end every listed file, confirmed or not, on every device.
    if (finalQuiet_)
        for (const QString& id : listed)
            if (!partsForgotten_.contains(id))
                for (auto& dev : devices_)
                    download(*dev, id, origin_.at(id).sha);

    // Confirmed edits stand unless a later edit replaced them.
    QMap<QString, QString> finalValues;
    for (const char* list : {"files", "folders"})
        for (const Json& f : states[0]["index"][list]) {
            finalValues[QStringLiteral("name:") + text(f, "id")] = text(f, "name");
            finalValues[QStringLiteral("fav:") + text(f, "id")] = f.value("fav", false) ? QStringLiteral("1") : QStringLiteral("0");
        }
    for (const auto& [key, value] : finalValues.asKeyValueRange()) {
        const bool isName = key.startsWith(QLatin1String("name:"));
        // A new item carries the name it was made with, and no favourite
        // mark; one back after a delete for good that did not stand (its
        // index message went), any mark it had.
        QSet<QString> initial{QStringLiteral("0")};
        const auto settled = settled_.find(key);
        if (isName) {
            initial.clear();
            for (const auto& [name, u] : startedUploads_)
                initial << name;
        }
        if (isName || (settled == settled_.end() && forgotten_.contains(key.section(QLatin1Char(':'), 1))))
            for (const History::Entry& e : history_[key].entries)
                initial << e.value;
        const std::optional<QString> before =
            settled == settled_.end() ? std::nullopt : std::optional(settled->second);
        const QString problem = history_[key].check(value, epoch_, before, initial);
        if (!problem.isEmpty() && (racedOver(key, value, before, initial) || cameBack(key, value) ||
                                   peersOwnLost(key, value, before, initial)))
            continue;
        if (!problem.isEmpty()) {
            if (verbose_) {
                for (const History::Entry& e : history_[key].entries)
                    std::printf("history of %s: device %d \"%s\" %s epoch %d\n", qPrintable(key), e.device,
                                qPrintable(e.value), e.confirmed ? "confirmed" : "attempted", e.epoch);
                for (qsizetype i = 0; i < states.size(); ++i)
                    std::printf("device %lld revision %s\n", static_cast<long long>(i),
                                jsonDump(states[i]["revision"]).constData());
            }
            throw Failure{key + QLatin1Char(' ') + problem,
                          QStringLiteral("%1 of a %2")
                              .arg(isName ? QStringLiteral("the name") : QStringLiteral("the favourite mark"),
                                   present.contains(key.section(QLatin1Char(':'), 1)) ? QStringLiteral("file")
                                                                                      : QStringLiteral("folder"))};
        }
    }

    // Once deletes are flushed, every message in the chat is the index or a part something references.
    const Json chat = road_->chatDump();
    std::set<std::int64_t> inChat;
    for (const Json& m : chat)
        inChat.insert(m.value("id", std::int64_t(0)));
    auto showStates = [&] {
        if (verbose_)
            for (const Json& st : states)
                std::printf("%s\n", jsonDump(st).constData());
    };
    for (qsizetype i = 0; i < states.size(); ++i)
        for (const Json& id : states[i]["refs"])
            if (!inChat.count(id.get<std::int64_t>()) && !partsDeletedMessages_.contains(id.get<std::int64_t>())) {
                showStates();
                throw Failure{QStringLiteral("device %1 lists a file whose part message %2 is gone from the chat")
                                  .arg(i)
                                  .arg(id.get<std::int64_t>()),
                              QStringLiteral("a listed part gone")};
            }
    std::map<std::int64_t, Json> records;
    for (const Json& r : road_->records())
        records[r.value("message_id", std::int64_t(0))] = r;
    ownersMessagesUntouched(records);
    QList<UnansweredCall> unanswered = road_->readsHistory() ? QList<UnansweredCall>{} : unansweredCalls();
    for (const Json& m : chat) {
        const std::int64_t id = m.value("id", std::int64_t(0));
        if (!id || referenced.count(id) || leftBehind_.count(id) || foreign_.count(id) ||
            partsIndexMessages_.contains(id) || sentByParts(id))
            continue;
        // The owner's and the members' messages are theirs, whatever refers to them.
        const Json record = records.count(id) ? records.at(id) : Json::object();
        if (record.value("madeBy", std::string()) != toStd(road_->kelpbox()))
            continue;
        if (const auto call = answerLost(unanswered, record, text(m, "caption"))) {
            log(QStringLiteral("message %1 stays: its device's %2 call never got its answer").arg(id).arg(*call));
            leftBehind_.insert(id);
            continue;
        }
        // A part of an upload the peer race took, confirmed or not: its
        // messages stay (see the uploads above).
        if (const QString file = text(m, "caption").section(QLatin1String("id="), 1).section(QLatin1Char(';'), 0, 0);
            text(m, "caption").startsWith(QLatin1String("kx1;")) && !file.isEmpty()) {
            if (const auto shape = raceTook(faultrun::Change{file, faultrun::Change::What::present, {}, 0})) {
                if (!std::exchange(racedFiles_[file], true))
                    countRace(*shape, QStringLiteral("upload not yet confirmed"), file);
                for (std::int64_t part : indexHistory().messagesOf(file) + QSet<std::int64_t>{id})
                    leftBehind_.insert(part);
                continue;
            }
        }
        // The copy of an import the peer race took: what listed it went under.
        if (!text(m, "caption").startsWith(QLatin1String("kx1;"))) {
            bool raced = false;
            for (const QString& file : indexHistory().filesListing(id))
                if (const auto shape = raceTook(faultrun::Change{file, faultrun::Change::What::present, {}, 0})) {
                    if (!std::exchange(racedFiles_[file], true))
                        countRace(*shape, QStringLiteral("import"), file);
                    raced = true;
                }
            if (raced) {
                leftBehind_.insert(id);
                continue;
            }
        }
        if (refusedDeletes_ || wiped_) {
            log(QStringLiteral("message %1 stays after %2")
                    .arg(id)
                    .arg(refusedDeletes_ ? QStringLiteral("a refused delete")
                                         : QStringLiteral("a device started over with its deletes in hand")));
            leftBehind_.insert(id);
            continue;
        }
        showStates();
        const QString caption = text(m, "caption");
        throw Failure{QStringLiteral("message %1 (%2) is left in the chat with nothing referring to it")
                          .arg(id)
                          .arg(caption.section(QLatin1Char('\n'), 0, 0)),
                      QStringLiteral("a message left: ") +
                          (caption.startsWith(QLatin1String("kx1;"))             ? QStringLiteral("a part")
                           : caption.startsWith(QLatin1String("Kelpbox index")) ? QStringLiteral("an index")
                                                                                 : QStringLiteral("another"))};
    }
    importsAccountedFor(states);
    refusedDeletes_ = false;
    wiped_ = false;
    indexDeleted_ = false;

    if (finalQuiet_)
        newDevices(reference, present, sealedNow);
    // What this quiet point settled is what the next one starts from.
    settled_.clear();
    for (const auto& [key, value] : finalValues.asKeyValueRange())
        settled_[key] = value;
    ancestors_.clear();
    for (const Json& f : states[0]["index"]["files"])
        noteAncestors(text(f, "id"), states[0], text(f, "folder"));
    if (sealedNow && !sealed_)
        sealedEpoch_ = epoch_;
    sealed_ = sealedNow;
    blind_.clear();
    ++epoch_;
    log(QStringLiteral("quiet point held: %1 files, %2 confirmed uploads").arg(present.size()).arg(uploads_.size()));
}

// Every item the owner sent is one file of the drive, or shown as given up,
// with why, by a device; a delete for good, the owner's own delete of what
// they sent, or the peer race may take it. The bot never tells the owner
// that an item sent once is already in the drive.
void Run::importsAccountedFor(const QList<Json>& states) {
    for (const auto& [name, answer] : road_->answersToSent())
        if (answer == QLatin1String("Already in Kelpbox."))
            throw Failure{QStringLiteral("the bot answered %1, sent once, as already in Kelpbox").arg(name),
                          QStringLiteral("an item sent once answered as known")};
    int files = 0;
    int given = 0;
    for (const QString& name : imported_) {
        const QByteArray sha = startedUploads_.at(name).sha;
        auto ofIt = [&](const QString& id) { return origin_.count(id) && origin_.at(id).sha == sha; };
        QStringList ids;
        for (const Json& f : states[0]["index"]["files"])
            if (ofIt(text(f, "id")))
                ids << text(f, "id");
        bool excused = deletedImports_.count(sha) || sourceGone_.contains(name);
        for (const auto& [id, raced] : racedFiles_)
            excused = excused || ofIt(id);
        for (const QString& id : forgotten_)
            excused = excused || ofIt(id);
        if (ids.size() == 1) {
            ++files;
            continue;
        }
        if (excused)
            continue;
        // Its file, as a device published it, may have gone under the peer
        // race like any upload: the same excuse, counted the same way. No
        // device may have listed it to the checker: the index versions name
        // it as it was sent.
        if (ids.isEmpty()) {
            QSet<QString> published;
            for (const faultrun::IndexVersion& v : indexHistory().versions())
                if (v.items.is_object())
                    for (auto item = v.items.begin(); item != v.items.end(); ++item)
                        if (item->is_array() && !item->empty() && (*item)[0].is_string() &&
                            QString::fromStdString((*item)[0].get<std::string>()) == name)
                            published.insert(QString::fromStdString(item.key()));
            for (const auto& [id, from] : origin_)
                if (from.sha == sha)
                    published.insert(id);
            for (const QString& id : std::as_const(published))
                if (racedFiles_.count(id)) {
                    excused = true; // its copy's message was already found left by the race
                } else if (!excused) {
                    if (const auto shape = raceTook(faultrun::Change{id, faultrun::Change::What::present, {}, 0})) {
                        countRace(*shape, QStringLiteral("import"), id);
                        racedFiles_[id] = true;
                        for (std::int64_t m : indexHistory().messagesOf(id) + fileMessages_[id])
                            leftBehind_.insert(m);
                        forgotten_.insert(id);
                        excused = true;
                    }
                }
            if (excused)
                continue;
        }
        bool shown = false;
        for (const Json& st : states)
            for (const Json& item : st.value("givenUp", Json::array()))
                shown = shown || (text(item, "name") == name && !text(item, "reason").trimmed().isEmpty());
        if (ids.isEmpty() && shown) {
            ++given;
            continue;
        }
        throw Failure{ids.isEmpty() ? QStringLiteral("import %1 is neither on the drive nor shown as given up").arg(name)
                                    : QStringLiteral("import %1 is %2 files: %3")
                                          .arg(name)
                                          .arg(ids.size())
                                          .arg(ids.join(QLatin1Char(' '))),
                      ids.isEmpty() ? QStringLiteral("an import lost in silence") : QStringLiteral("an import twice")};
    }
    if (!imported_.isEmpty())
        log(QStringLiteral("%1 items sent: %2 imported once, %3 shown as given up")
                .arg(imported_.size())
                .arg(files)
                .arg(given));
}

} // namespace kelpbox::faultrun
