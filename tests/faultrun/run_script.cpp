// A script's lines, and the owner's steps and the expectations both kinds of run share.

#include "run.h"

namespace kelpbox::faultrun {

// One line of a script:
//   dN VERB ARGS   device N runs a command; $NAME stands for the item made as NAME
//   dN@kill ...    ... and is killed while a held answer is on its way
//   dN& ...        ... without waiting for the answer; "dN join" waits
//   dN! ...        ... which must fail; dN= ... which must succeed
//   dN resume      device N resumes its paused uploads, as a quiet point does
//   dN publishLate MS  device N's next index publish waits MS once built ("dp": that device's)
//   hold WHAT      the next calls of a kind are carried out and answered late (Road::methodsFor)
//   fault KIND WHAT TIMES
//   foreignPin     someone pins a message of their own; unpin: the owner unpins all
//   import $NAME   a document reaches the chat from outside, to be imported (Road::importMedia)
//   webhook on|off another program of the bot sets its webhook or deletes it
//   ownerDeletesSent $NAME  the owner deletes, for both sides, the item sent to the bot as NAME
//   ownerSameAsImport R [$NAME]  a document reaches the chat (as NAME where given), and the
//                  owner posts it there as well (Road::ownerPostSameAsImport)
//   flood WHAT SECONDS      the next call of a kind asks for a wait that every call inside it meets
//   botRights off|kicked|on the owner takes the bot's rights in the chat, removes the bot, or gives them back
//   stop dN        device N is killed and stays down until a line names it
//   wipe dN        device N starts over as a new device, keeping only its sign-in
//   moveOn dN      ... as the run's own step does it, once what it holds is out
//   deleteIndex    the chat's owner deletes the pinned index message
//   wait MS, quiet
//   expect [dN] present|absent|gone|top|sealed $NAME, expect [dN] name $NAME NAME,
//   expect [dN] trashed $NAME [NAME]
//                  (absent: not listed, or in the trash; gone: not even there;
//                  trashed: in the trash, named NAME where given)
//                  ($NAME, or an item's own id such as from-telegram)
//                  on the drive of device N (0 unless named) as it stands
//   expect [dN] once   each item imported so far is one file there, or shown as given up by a device
//   expect [dN] given $NAME  device N shows the item sent as NAME as given up, with why
//   expect excused N   the checker has excused N losses to the peer race so far
void Run::scriptLine(const QString& line) {
    log(line);
    QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString head = w.takeFirst();
    if (head == QLatin1String("quiet"))
        return quiet();
    if (head == QLatin1String("wait"))
        return QThread::msleep(w.value(0).toULong());
    if (head == QLatin1String("hold") || head == QLatin1String("fault")) {
        const bool hold = head == QLatin1String("hold");
        for (const QString& method : road_->methodsFor(w.value(hold ? 0 : 1)))
            fault(method, hold ? QStringLiteral("held") : w.value(0), hold ? 1 : w.value(2).toInt(), kHeldMs);
        return;
    }
    if (head == QLatin1String("unpin"))
        return indexGoes(false);
    if (head == QLatin1String("deleteIndex"))
        return indexGoes(true);
    if (head == QLatin1String("ownerDeletesSent")) {
        const QString name = w.value(0).mid(1) + QStringLiteral(".bin");
        if (!road_->ownerDeletesSent(name))
            throw Failure{QStringLiteral("this road has no item %1 sent to a bot").arg(name)};
        sourceGone_.insert(name);
        return;
    }
    if (head == QLatin1String("flood")) {
        const QStringList methods = road_->methodsFor(w.value(0));
        if (methods.isEmpty() || !road_->flood(methods.first(), w.value(1).toInt()))
            throw Failure{QStringLiteral("this road has no flood control on %1").arg(w.value(0))};
        return;
    }
    if (head == QLatin1String("botRights")) {
        const QString access = w.value(0) == QLatin1String("off")      ? QStringLiteral("noRights")
                               : w.value(0) == QLatin1String("kicked") ? QStringLiteral("kicked")
                                                                       : QStringLiteral("full");
        if (!road_->botAccess(access))
            throw Failure{QStringLiteral("this road has no bot to take rights from")};
        return;
    }
    if (head.startsWith(QLatin1String("owner")))
        return ownerLine(head, w);
    if (head == QLatin1String("memberForwardsIndex")) {
        const auto forward = road_->memberForwardsIndex(w.value(0) == QLatin1String("pin"));
        if (!forward)
            throw Failure{QStringLiteral("this road has no group for a member to forward the index in")};
        return;
    }
    if (head == QLatin1String("fill"))
        return road_->fill(w.value(0).toInt());
    if (head == QLatin1String("wipe")) {
        wiped_ = true;
        return device(w.value(0).mid(1).toInt()).wipe();
    }
    if (head == QLatin1String("moveOn"))
        return startOver(device(w.value(0).mid(1).toInt()));
    if (head == QLatin1String("foreignPin")) {
        const auto id = road_->pinForeign();
        if (!id)
            throw Failure{QStringLiteral("this road cannot pin a foreign message")};
        foreign_.insert(*id);
        return;
    }
    if (head == QLatin1String("expect"))
        return expect(w);
    if (head == QLatin1String("webhook")) {
        if (!road_->webhook(w.value(0) == QLatin1String("on")))
            throw Failure{QStringLiteral("this road has no bot to set a webhook for")};
        return;
    }
    if (head == QLatin1String("stop"))
        return device(w.value(0).mid(1).toInt()).kill();
    if (head == QLatin1String("import"))
        return importMedia(w.value(0).mid(1));
    Device& d = named(head);
    const QString mode = head.mid(2);
    if (!d.alive())
        restart(d);
    if (w.value(0) == QLatin1String("resume") && w.size() == 1)
        return resumePaused(d);
    if (w.value(0) == QLatin1String("join")) {
        if (!d.wait(awaited_[d.number()], 120'000))
            throw Failure{QStringLiteral("device %1 gave no answer").arg(d.number())};
        return;
    }
    const QString verb = w.value(0);
    // Sign-out does not wait for the device's work in hand, and neither does the line.
    const Json st = verb == QLatin1String("signOut") ? Json::object() : state(d);
    for (QString& word : w)
        if (word.startsWith(QLatin1Char('$')))
            word = resolve(st, word).value_or(word);
    const QString target = w.value(1);
    std::vector<std::pair<QString, QString>> effects;
    if (verb == QLatin1String("upload")) {
        w[1] = writeSource(line.section(QLatin1Char('$'), 1, 1).section(QLatin1Char(' '), 0, 0) + QStringLiteral(".bin"),
                           2 * kPartSize + 5, std::uint32_t(qHash(line)));
        if (w.size() < 3)
            w << QStringLiteral("-");
    } else if (verb == QLatin1String("create")) {
        startedFolders_.insert(target);
        if (w.size() < 3)
            w << QStringLiteral("-");
    } else if (verb.startsWith(QLatin1String("rename"))) {
        effects.push_back({QStringLiteral("name:") + target, w.value(2)});
    } else if (verb == QLatin1String("fav")) {
        effects.push_back({QStringLiteral("fav:") + target, w.value(2)});
    } else if (verb == QLatin1String("moveFile")) {
        noteAncestors(target, st, w.value(2) == QLatin1String("-") ? QString() : w.value(2));
    } else if (verb == QLatin1String("forget")) {
        forgettingBelow(st, target);
    } else if (verb == QLatin1String("emptyTrash")) {
        for (const char* list : {"files", "folders"})
            for (const Json& item : items(st, list, [](const Json& j) { return j.value("trashed", false); }))
                forgettingBelow(st, text(item, "id"));
    } else if (verb == QLatin1String("burst")) {
        history_[QStringLiteral("fav:") + w.value(2)].entries.append({d.number(), QStringLiteral("1"), false, epoch_});
        effects.push_back({QStringLiteral("fav:") + w.value(2), QStringLiteral("0")});
    }
    const QByteArray command = w.join(QLatin1Char(' ')).toUtf8();
    std::optional<Answer> a;
    if (mode == QLatin1String("&")) {
        awaited_[d.number()] = d.send(command);
    } else if (mode == QLatin1String("@kill")) {
        underKill(d, kKillWhileHeldMs, true, [&] { a = call(d, command); });
    } else {
        a = d.call(command);
        if (!a)
            throw Failure{QStringLiteral("device %1 hung on \"%2\"").arg(d.number()).arg(QString::fromUtf8(command))};
    }
    for (const auto& [key, value] : effects)
        history_[key].entries.append({d.number(), value, a && a->ok, epoch_, d.sentAt()});
    log(QStringLiteral("d%1 %2 -> %3").arg(d.number()).arg(QString::fromUtf8(command), a ? QString::fromUtf8(a->text) : QStringLiteral("(none)")));
    if (mode == QLatin1String("!") && a && a->ok)
        throw Failure{QStringLiteral("device %1 reported success").arg(d.number())};
    if (mode == QLatin1String("=") && (!a || !a->ok))
        throw Failure{QStringLiteral("device %1 failed: %2")
                          .arg(d.number())
                          .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
    if (!a || !a->ok)
        return;
    const QString alias = line.section(QLatin1Char('$'), 1, 1).section(QLatin1Char(' '), 0, 0);
    if (verb == QLatin1String("upload")) {
        const QString id = QString::fromUtf8(a->text.split(' ').value(0));
        confirmUpload(d, id, w[1], st, w[2] == QLatin1String("-") ? QString() : w[2]);
        aliases_[alias] = id;
    } else if (verb == QLatin1String("create")) {
        const QString id = QString::fromUtf8(a->text);
        history_[QStringLiteral("name:") + id].entries.append({d.number(), target, true, epoch_});
        aliases_[alias] = id;
    } else if (verb == QLatin1String("forget") || verb == QLatin1String("emptyTrash")) {
        forgot(a->text, d);
    }
}

// An item a delete for good may take, and the files its device sees below it.
void Run::forgettingBelow(const Json& st, const QString& id) {
    forgetting(id);
    for (const Json& f : items(st, "files"))
        if (chain(st, text(f, "folder")).contains(id))
            forgetting(text(f, "id"));
}

// The owner deletes the pinned index message, or unpins it. An upload
// that no device keeps in its drive state any more (its device started
// over) had that message as its last record: it may go with it, and
// stays gone until the user pins that message again.
void Run::indexGoes(bool deleted) {
    indexDeleted_ = indexDeleted_ || deleted;
    QSet<QString> kept;
    for (const auto& dev : devices_) {
        bool sealedHere = false;
        for (const Json& st : driveStates(*dev)) {
            for (const Json& f : st["index"]["files"])
                kept << text(f, "id");
            sealedHere = sealedHere || st["index"].contains("crypto");
        }
        if (sealed_ && !sealedHere) {
            log(QStringLiteral("d%1 holds no sealed settings as the index goes").arg(dev->number()));
            blind_.insert(dev->number());
        }
    }
    for (const auto& [id, u] : uploads_)
        if (!kept.contains(id) && !forgotten_.contains(id)) {
            log(QStringLiteral("%1 had only the index message for its record").arg(id));
            forgetting(id);
        }
    // What the server took, not a look before it: a pin may land in between.
    const qint64 sent = QDateTime::currentMSecsSinceEpoch();
    const std::optional<std::int64_t> pinned = deleted ? road_->deleteIndex() : road_->unpin();
    if (pinned)
        ownerTookPin_.append({sent, QDateTime::currentMSecsSinceEpoch(), *pinned});
}

// What the device keeps of each drive on disk.
QList<Json> Run::driveStates(Device& dev) {
    QList<Json> states;
    const QDir support(dev.folder() + QStringLiteral("/support/kelpbox"));
    for (const QString& name : support.entryList({QStringLiteral("index_*.json")}, QDir::Files)) {
        QFile file(support.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            throw Failure{QStringLiteral("cannot read %1").arg(file.fileName())};
        states.append(jsonParse(file.readAll()));
    }
    return states;
}

// The running devices besides `d`.
QList<Device*> Run::othersAlive(const Device& d) const {
    QList<Device*> out;
    for (const auto& other : devices_)
        if (other.get() != &d && other->alive())
            out.append(other.get());
    return out;
}

// Whether a device other than `d` holds every publish `d` made.
bool Run::recordedElsewhere(Device& d) {
    QMap<QString, std::int64_t> made;
    for (const Json& st : driveStates(d))
        if (st.contains("publishSeq"))
            made.insert(text(st, "device"), st["publishSeq"].get<std::int64_t>());
    for (auto it = made.cbegin(); it != made.cend(); ++it) {
        bool held = false;
        for (Device* other : othersAlive(d))
            for (const Json& st : driveStates(*other)) {
                const Json& lineage = st["index"].value("lineage", Json::object());
                held = held || lineage.value(toStd(it.key()), std::int64_t(0)) >= it.value();
            }
        if (!held)
            return false;
    }
    return true;
}

// An item a delete for good may take. A "From Telegram" that a later
// import makes again is a new folder, with no favourite mark.
void Run::forgetting(const QString& id) {
    forgotten_.insert(id);
    if (id == QLatin1String("from-telegram"))
        history_[QStringLiteral("fav:from-telegram")].entries.append({-1, QStringLiteral("0"), false, epoch_});
}

// What a delete for good took as its device recorded it: those may go.
// Of the device that keeps the written keys alone, they may also stay,
// without their parts: it deletes them before its index lands.
void Run::forgot(const QByteArray& seen, const Device& by) {
    for (const QByteArray& word : seen.split(' ')) {
        if (word.isEmpty())
            continue;
        const QString id = QString::fromUtf8(word);
        forgetting(id);
        if (by.parts())
            partsForgetting_.insert(id);
        // Every copy of an imported item goes with the one deleted.
        if (origin_.count(id))
            for (const QString& name : imported_)
                if (startedUploads_.at(name).sha == origin_[id].sha) {
                    DeletedImport& gone = deletedImports_[origin_[id].sha];
                    gone.name = name;
                    gone.taken.insert(id);
                }
    }
}

// The id of the item made as $NAME: by the answer that made it, or, when a
// kill took the answer, by the source it was uploaded from.
std::optional<QString> Run::resolve(const Json& st, const QString& word) {
    if (!word.startsWith(QLatin1Char('$')))
        return word; // an item's own id, as "from-telegram"
    const QString alias = word.mid(1);
    if (aliases_.count(alias))
        return aliases_[alias];
    const auto source = startedUploads_.find(alias + QStringLiteral(".bin"));
    if (source == startedUploads_.end())
        return std::nullopt;
    for (const Json& f : st["index"]["files"])
        if (origin_.count(text(f, "id")) && origin_[text(f, "id")].sha == source->second.sha)
            return aliases_[alias] = text(f, "id");
    return std::nullopt;
}

// A document of seeded bytes, named NAME.bin, to be imported as NAME.
void Run::importMedia(const QString& alias) {
    const QString name = alias + QStringLiteral(".bin");
    const QString path = writeSource(name, 5000, std::uint32_t(qHash(name)));
    // Imports land in a folder the drive makes for them.
    startedFolders_.insert(QStringLiteral("From Telegram"));
    history_[QStringLiteral("name:from-telegram")].entries.append({-1, QStringLiteral("From Telegram"), false, epoch_});
    imported_.append(name);
    road_->importMedia(name, sources_[path].bytes);
}

// The chat's owner from their own app, as the schedule's step `s` picks:
// a text, a forward of one of their messages, a media item of their own,
// an item they send to the bot and post in the chat as well, or a delete
// of one of their texts. None of it is Kelpbox's to delete, edit, pin or
// unpin (see ownersMessagesUntouched).
void Run::ownerActs(const Step& s) {
    static const char* verbs[] = {"ownerPost", "ownerForward", "ownerPostMedia", "ownerSameAsImport", "ownerDelete"};
    ownerLine(QLatin1String(verbs[s.b % std::size(verbs)]), {QString::number(s.a)});
}

// One of the owner's steps; `w`: a number that picks among their messages.
void Run::ownerLine(const QString& verb, const QStringList& w) {
    const std::uint32_t r = w.value(0).toUInt();
    auto pick = [r](const QList<std::int64_t>& ids) { return ids.isEmpty() ? 0 : ids[qsizetype(r % ids.size())]; };
    std::int64_t made = 0;
    if (verb == QLatin1String("ownerPost")) {
        made = road_->ownerPostText(newName("note", r));
        ownerTexts_ << made;
    } else if (verb == QLatin1String("ownerForward")) {
        const std::int64_t text = pick(ownerTexts_);
        const std::int64_t media = pick(ownerMedia_);
        const bool ofText = media == 0 || (text != 0 && r % 2 == 0);
        if (const std::int64_t from = ofText ? text : media) {
            made = road_->ownerForward(from);
            if (made)
                (ofText ? ownerTexts_ : ownerMedia_) << made;
            // A forward of a media post is new media here, imported as a post is.
            if (made && !ofText) {
                startedFolders_.insert(QStringLiteral("From Telegram"));
                history_[QStringLiteral("name:from-telegram")].entries.append(
                    {-1, QStringLiteral("From Telegram"), false, epoch_});
            }
        }
    } else if (verb == QLatin1String("ownerPostMedia")) {
        // Imported in place: a photo on the bot road, a document on the account road.
        const QString name = newName("post", r, QStringLiteral(".bin"));
        const std::int64_t size = 2000 + index_ * 13 + r % 11;
        const QString path = writeSource(name, size, r);
        photos_[size] = sources_[path];
        startedFolders_.insert(QStringLiteral("From Telegram"));
        history_[QStringLiteral("name:from-telegram")].entries.append({-1, QStringLiteral("From Telegram"), false, epoch_});
        made = road_->ownerPostMedia(name, sources_[path].bytes);
        ownerMedia_ << made;
    } else if (verb == QLatin1String("ownerSameAsImport")) {
        importMedia(w.value(1).startsWith(QLatin1Char('$')) ? w.value(1).mid(1) : newName("media", r));
        made = road_->ownerPostSameAsImport();
        if (made)
            ownerCopies_.insert(made);
    } else if (verb == QLatin1String("ownerDelete")) {
        if (const std::int64_t gone = pick(ownerTexts_)) {
            road_->ownerDelete(gone);
            ownerTexts_.removeAll(gone);
            made = gone;
        }
    } else {
        throw Failure{QStringLiteral("no owner's step \"%1\"").arg(verb)};
    }
    log(QStringLiteral("the owner: %1 %2").arg(verb).arg(made));
}

// The device that shows `name` as given up, with a reason.
std::optional<int> Run::givenUpBy(const QString& name) {
    for (auto& dev : devices_) {
        if (!dev->alive())
            continue;
        for (const Json& item : state(*dev).value("givenUp", Json::array()))
            if (text(item, "name") == name && !text(item, "reason").trimmed().isEmpty())
                return dev->number();
    }
    return std::nullopt;
}

// Each item imported so far is one file of `st`, in the trash or not, or
// shown as given up, with why.
void Run::expectEachImportOnce(const Json& st) {
    for (const QString& name : imported_) {
        const QByteArray sha = startedUploads_.at(name).sha;
        QStringList ids;
        for (const Json& f : st["index"]["files"])
            if (origin_.count(text(f, "id")) && origin_[text(f, "id")].sha == sha)
                ids << text(f, "id");
        const auto gone = deletedImports_.find(sha);
        // One whose source the owner deleted may never have been copied;
        // one given up is shown with why.
        const bool fits =
            ids.size() == 1 || (ids.isEmpty() && (sourceGone_.contains(name) || givenUpBy(name)));
        if (gone == deletedImports_.end() ? !fits : !gone->second.mayStay(ids))
            throw Failure{QStringLiteral("import %1 is %2 files: %3").arg(name).arg(ids.size()).arg(ids.join(QLatin1Char(' ')))};
    }
}

void Run::expect(QStringList w) {
    const bool onDevice = w.value(0).size() == 2 && w.value(0).startsWith(QLatin1Char('d')) &&
                          (w.value(0)[1].isDigit() || (w.value(0)[1] == QLatin1Char('p') && parts_));
    Device& on = onDevice ? named(w.takeFirst()) : *devices_[0];
    if (!on.alive())
        restart(on);
    if (w.value(0) == QLatin1String("excused")) {
        if (excused_.total() != w.value(1).toInt())
            throw Failure{QStringLiteral("%1, not %2").arg(excused_.text(), w.value(1))};
        return;
    }
    const Json st = state(on);
    if (w.value(0) == QLatin1String("once"))
        return expectEachImportOnce(st);
    if (w.value(0) == QLatin1String("given")) {
        const QString name = w.value(1).mid(1) + QStringLiteral(".bin");
        for (const Json& item : st.value("givenUp", Json::array()))
            if (text(item, "name") == name) {
                if (text(item, "reason").trimmed().isEmpty())
                    throw Failure{QStringLiteral("%1 is shown as given up with no reason").arg(name)};
                log(QStringLiteral("d%1 shows %2 given up: %3").arg(on.number()).arg(name, text(item, "reason")));
                return;
            }
        throw Failure{QStringLiteral("%1 is not shown as given up on device %2").arg(name).arg(on.number())};
    }
    const std::optional<QString> id = resolve(st, w.value(1));
    std::optional<Json> item;
    for (const char* list : {"files", "folders"})
        for (const Json& j : st["index"][list])
            if (id && text(j, "id") == *id)
                item = j;
    const QString what = w.value(0);
    const bool live = item && !item->value("trashed", false);
    QString problem;
    if (what == QLatin1String("trashed")) {
        if (!item || !item->value("trashed", false))
            problem = item ? QStringLiteral("is not in the trash") : QStringLiteral("is not on the drive");
        else if (!w.value(2).isEmpty() && text(*item, "name") != w.value(2))
            problem = QStringLiteral("is named \"%1\"").arg(text(*item, "name"));
    } else if (what == QLatin1String("absent") && live)
        problem = QStringLiteral("is listed");
    else if (what == QLatin1String("gone") && item)
        problem = QStringLiteral("is still on the drive");
    else if (what == QLatin1String("gone"))
        return;
    else if (what != QLatin1String("absent") && !live)
        problem = QStringLiteral("is not listed");
    else if (what == QLatin1String("top") && !text(*item, "folder").isEmpty())
        problem = QStringLiteral("sits in folder ") + text(*item, "folder");
    else if (what == QLatin1String("sealed") && !item->value("enc", false))
        problem = QStringLiteral("is not sealed");
    else if (what == QLatin1String("name") && text(*item, "name") != w.value(2))
        problem = QStringLiteral("is named \"%1\"").arg(text(*item, "name"));
    if (!problem.isEmpty())
        throw Failure{QStringLiteral("%1 (%2) %3").arg(w.value(1), id.value_or(QStringLiteral("never made")), problem)};
}

} // namespace kelpbox::faultrun
