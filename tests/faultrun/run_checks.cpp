// The checks beside the peer: what the device that keeps the written keys alone may lose, the index history the peer race is judged from, and the chat's records.

#include "run.h"

namespace kelpbox::faultrun {

// A drive's lists as the other devices show them: an item whose folder is
// gone at the top level, a cycle of folders broken at its smallest id.
Json Run::walked(Json lists) {
    std::map<std::string, std::string> parent;
    for (const Json& f : lists["folders"])
        parent[f.value("id", std::string())] = f.value("parent", std::string());
    for (auto& [id, p] : parent)
        if (!p.empty() && !parent.count(p))
            p.clear();
    for (const auto& [start, unused] : parent) {
        std::vector<std::string> path;
        std::string at = start;
        while (!at.empty() && std::find(path.begin(), path.end(), at) == path.end()) {
            path.push_back(at);
            at = parent[at];
        }
        if (at.empty())
            continue;
        const auto cycle = std::find(path.begin(), path.end(), at);
        parent[*std::min_element(cycle, path.end())].clear();
    }
    for (Json& f : lists["folders"])
        f["parent"] = parent[f.value("id", std::string())];
    for (Json& f : lists["files"])
        if (!parent.count(f.value("folder", std::string())))
            f["folder"] = "";
    return lists;
}

// The device that keeps the written keys alone shows the drive as the
// others do, but for what its plain changes left in a folder that is
// gone. It takes only an index newer than its own: when a publish built
// on a read from before its own landed over that, it keeps its drive, and
// its changes since the last quiet point may be gone; a user of it starts
// it over from the pinned index.
void Run::checkParts(const Json& kelpbox, const Json& reference) {
    if (!parts_)
        return;
    // Nothing starts its sync but a change of its own: it reads the idle check's folder now.
    if (const auto a = parts_->call("sync"); !a || !a->ok)
        throw Failure{QStringLiteral("the device that keeps the written keys alone cannot sync with no fault active: %1")
                          .arg(a ? QString::fromUtf8(a->text) : QStringLiteral("no answer"))};
    Json st = state(*parts_);
    if (!st["deletes"].empty() || st.value("pendingOps", 0) != 0)
        throw Failure{QStringLiteral("the device that keeps the written keys alone still holds changes after quiet syncs")};
    if (walked(comparable(st)) == reference)
        return;
    if (st.value("revision", std::int64_t(0)) < kelpbox.value("revision", std::int64_t(0)))
        throw Failure{QStringLiteral("the device that keeps the written keys alone lists a different drive at "
                                     "revision %1, below the others' %2:\n%3")
                          .arg(st.value("revision", std::int64_t(0)))
                          .arg(kelpbox.value("revision", std::int64_t(0)))
                          .arg(QString::fromUtf8(jsonDump(comparable(st))))};
    log(QStringLiteral("the device that keeps the written keys alone kept its own drive over an older publish; it starts over"));
    unconfirmParts();
    partsLost_ = true;
    parts_->kill();
    QFile::remove(parts_->folder() + QStringLiteral("/support/kelpbox/parts_state.json"));
    restart(*parts_);
    if (const auto a = parts_->call("sync"); !a || !a->ok)
        throw Failure{QStringLiteral("the device that keeps the written keys alone cannot start over")};
    if (const Json listed = walked(comparable(state(*parts_))); listed != reference)
        throw Failure{QStringLiteral("the device that keeps the written keys alone, started over, lists a different "
                                     "drive:\n%1\nthe others:\n%2")
                          .arg(QString::fromUtf8(jsonDump(listed)), QString::fromUtf8(jsonDump(reference)))};
}

// Its changes of this stretch count as attempted only.
void Run::unconfirmParts() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto& [key, h] : history_)
        for (History::Entry& e : h.entries)
            if (e.device == parts_->number() && e.epoch == epoch_ && std::exchange(e.confirmed, false))
                e.writtenOffAt = now;
}

// Whether `final`, which the history of `key` does not allow, is a change
// of the device that keeps the written keys alone that was written off as
// only attempted, with nothing set since, and came back: its index
// message still stood in the chat, was pinned again and read.
bool Run::cameBack(const QString& key, const QString& final) {
    if (!parts_)
        return false;
    const std::optional<History::Entry> e = history_[key].writtenOff(final);
    if (!e || !indexHistory().peerReadAgain(
                  faultrun::Change{key.section(QLatin1Char(':'), 1),
                                   key.startsWith(QLatin1String("name:")) ? faultrun::Change::What::name
                                                                          : faultrun::Change::What::fav,
                                   final, e->at},
                  e->writtenOffAt))
        return false;
    log(QStringLiteral("%1 \"%2\" came back: that device's publish that held it was pinned again").arg(key, final));
    return true;
}

// Whether a publish of the device that keeps the written keys alone in
// this stretch was lost, judged from the index history: it went under one
// built on a read from before it, a new index message of its went over
// others' publishes it had not read (the others take it as another
// lineage), or the owner unpinned or deleted its index message before
// any other device read it. Its changes of this
// stretch are then only attempted; else they must stand, or go only as
// the race does.
void Run::partsLostUnder() {
    if (!parts_)
        return;
    for (Device* d : all())
        for (const QByteArray& line : d->takeEvents()) {
            const QList<QByteArray> w = line.split(' ');
            if (w.value(0) != "parts")
                continue;
            if (w.value(1) == "published") {
                // Pinned as it landed: read pinned there, or pinned by it.
                partsPinned_.insert({w.value(5).toLongLong(), w.value(7).toLongLong()});
                // Its index message: when another's pin goes over it, nothing of this system may delete it.
                partsIndexMessages_.insert(w.value(5).toLongLong());
            } else if (w.value(1) == "sent") {
                // Sent and never pinned (the pin was refused): it stays, the others cannot show they made it.
                partsIndexMessages_.insert(w.value(2).toLongLong());
            } else if (w.value(1) == "deleted") {
                for (const QByteArray& id : w.value(2).mid(1, w.value(2).size() - 2).split(','))
                    if (!id.isEmpty())
                        partsDeleting_.insert(id.toLongLong());
            }
        }
    const QList<OwnerTake> took = std::exchange(ownerTookPin_, {});
    ownerTakes_ += took;
    const faultrun::IndexHistory& history = indexHistory();
    const std::int64_t judged = partsJudged_;
    for (const faultrun::IndexVersion& v : history.versions())
        partsJudged_ = std::max(partsJudged_, v.n);
    for (const faultrun::IndexVersion& v : history.versions()) {
        if (!v.peer || v.n <= judged)
            continue;
        if (const std::optional<QString> over = history.wentUnderOlderRead(v.sha)) {
            foundNothingOver(v, *over);
            log(QStringLiteral("that device's publish %1 went under %2, built on a read from before it").arg(v.sha, *over));
            unconfirmParts();
            partsLost_ = true;
            return;
        }
        if (const std::optional<QString> over = history.wentOverUnread(v.sha)) {
            log(QStringLiteral("that device published in new index message %1, which went over %2, which it had not read: the others "
                               "take it as another lineage")
                    .arg(v.message)
                    .arg(*over));
            unconfirmParts();
            partsLost_ = true;
            return;
        }
        // Taken once it landed, at the latest when the call came back.
        for (const OwnerTake& t : took) {
            if (t.message != v.message || t.done < v.at || lastIn(history, t.message, t.done) != v.sha)
                continue;
            const auto read = firstReadByOthers_.find(v.sha);
            if (read != firstReadByOthers_.end() && read->second < t.sent)
                continue;
            log(QStringLiteral("the owner took that device's index message %1 from the pin before anyone read it").arg(t.message));
            unconfirmParts();
            partsLost_ = true;
            return;
        }
    }
}

// The last version `message` carried before `at`.
std::optional<QString> Run::lastIn(const faultrun::IndexHistory& history, std::int64_t message, qint64 at) {
    std::optional<QString> last;
    for (const faultrun::IndexVersion& v : history.versions())
        if (v.message == message && v.at < at)
            last = v.sha;
    return last;
}

// A device that found nothing pinned sent a new index over `v`, a
// publish of the device that keeps the written keys alone. That holds
// only when `v`'s message was not pinned then: not yet pinned, unpinned
// as the records have it, or taken from the pin by the owner since that
// device read it pinned.
void Run::foundNothingOver(const faultrun::IndexVersion& v, const QString& over) const {
    const auto nothing = foundNothingAt_.find(over);
    const auto mine = publishedAs_.find(v.sha);
    if (nothing == foundNothingAt_.end() || mine == publishedAs_.end() ||
        !partsPinned_.contains({v.message, mine->second.revision}) ||
        !faultrun::stoodPinnedAt(v, faultrun::pinTimes(road_->records(), v.message), nothing->second))
        return;
    // A take whose call was out while that device read, or after.
    for (const OwnerTake& t : ownerTakes_)
        if (t.done >= mine->second.readAt && t.sent <= nothing->second)
            return;
    throw Failure{QStringLiteral("a device found nothing pinned at %1 and sent index %2 over %3, the index that keeps "
                                 "the written keys alone published in message %4 at %5 and left pinned")
                      .arg(nothing->second)
                      .arg(over, v.sha)
                      .arg(v.message)
                      .arg(v.at)};
}

// What the device that keeps the written keys alone deleted for good in
// this stretch, and the messages it deleted, may stay listed, without
// them, only when a publish of its own was lost; else its deletes held.
void Run::settlePartsDeletes() {
    if (std::exchange(partsLost_, false)) {
        partsForgotten_ += partsForgetting_;
        partsDeletedMessages_ += partsDeleting_;
    }
    partsForgetting_.clear();
    partsDeleting_.clear();
}

// The index versions the chat took, what each held and the read its
// device built it on: the servers' records of the documents each message
// carried, beside the index.log of every device's folder. Read once a
// quiet point, when a loss beside the peer is found.
const faultrun::IndexHistory& Run::indexHistory() {
    if (indexHistory_)
        return *indexHistory_;
    std::map<QString, std::pair<QString, Json>> published; // by sha: the device and its line
    std::map<QString, QList<Json>> logs;                    // by device, in order
    for (const QFileInfo& folder : QDir(dir_.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString by = folder.fileName();
        by = by == QLatin1String("parts") ? QStringLiteral("dp") : by.replace(QLatin1String("device"), QLatin1String("d"));
        for (const QByteArray& line : readFile(folder.filePath() + QStringLiteral("/index.log")).split('\n')) {
            try {
                logs[by].append(jsonParse(line));
            } catch (const std::exception&) {
                // a kill may cut the last line short
            }
        }
    }
    std::map<QString, qint64> lastReadAt; // by sha: when a device last read it pinned
    for (const auto& [by, lines] : logs) {
        std::optional<qint64> readAt, nothingAt;
        for (const Json& j : lines) {
            if (j.contains("read")) {
                const qint64 at = j.value("at", qint64(0));
                readAt = at;
                if (!j["read"].is_string())
                    nothingAt = j.value("asked", at); // the answer may have left before a pin that landed since
                else {
                    lastReadAt[text(j, "read")] = std::max(lastReadAt[text(j, "read")], at);
                    if (by != QLatin1String("dp") && !firstReadByOthers_.count(text(j, "read")))
                        firstReadByOthers_[text(j, "read")] = at;
                }
                continue;
            }
            if (!j.contains("publish"))
                continue;
            published.emplace(text(j, "publish"), std::pair{by, j});
            publishedAs_.emplace(text(j, "publish"), Published{j.value("revision", std::int64_t(-1)), readAt.value_or(0)});
            if (j.value("pinGone", false) && nothingAt)
                foundNothingAt_.emplace(text(j, "publish"), *nothingAt);
        }
    }
    // What a device of this system held as it published: its own publish before.
    for (const auto& [by, lines] : logs)
        if (by != QLatin1String("dp"))
            for (const auto& [sha, held] : faultrun::ownPublishBefore(lines))
                published[sha].second["held"] = toStd(held);
    // What it took in besides the read it was built on.
    for (const auto& [by, lines] : logs)
        if (by != QLatin1String("dp"))
            for (const auto& [sha, reads] : faultrun::readsTakenIn(lines))
                for (const QString& read : reads)
                    published[sha].second["tookIn"].push_back(toStd(read));
    // A publish made once nothing was pinned goes out from what its device held.
    QSet<QString> landed;
    for (const Json& r : road_->records())
        for (const Json& v : r.value("versions", Json::array()))
            landed.insert(text(v, "sha"));
    for (auto& [by, lines] : logs)
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].value("pinGone", false))
                continue;
            Json& line = published[text(lines[i], "publish")].second;
            const std::optional<QString> on =
                faultrun::builtOnOnceUnpinned(lines, i, [&](const QString& sha) -> std::optional<std::int64_t> {
                    const auto known = published.find(sha);
                    if (known == published.end() || !landed.contains(sha) ||
                        !known->second.second.value("revision", Json()).is_number_integer())
                        return std::nullopt;
                    return known->second.second["revision"].get<std::int64_t>();
                });
            line["on"] = on ? Json(toStd(*on)) : Json();
        }
    QList<faultrun::IndexVersion> versions;
    for (const Json& r : road_->records())
        for (const Json& v : r.value("versions", Json::array())) {
            const auto p = published.find(text(v, "sha"));
            if (p == published.end())
                continue;
            const Json& line = p->second.second;
            faultrun::IndexVersion version;
            version.n = v.value("n", std::int64_t(0));
            version.at = v.value("at", qint64(0));
            version.message = r.value("message_id", std::int64_t(0));
            version.sha = p->first;
            version.by = p->second.first;
            version.peer = version.by == QLatin1String("dp");
            if (line.value("on", Json()).is_string())
                version.on = text(line, "on");
            if (line.value("held", Json()).is_string())
                version.held = text(line, "held");
            for (const Json& read : line.value("tookIn", Json::array()))
                if (const QString sha = QString::fromStdString(read.get<std::string>());
                    sha != version.on && sha != version.held)
                    version.tookIn.append(sha);
            version.items = line.value("items", Json());
            version.revision = line.value("revision", std::int64_t(-1));
            if (const auto read = lastReadAt.find(version.sha); read != lastReadAt.end())
                version.lastReadAt = read->second;
            versions.append(version);
        }
    for (const Json& m : road_->chatDump())
        if (m.contains("pinned"))
            pinnedNow_ = m["pinned"].is_number_integer() ? m["pinned"].get<std::int64_t>() : 0;
    indexHistory_.emplace(versions);
    return *indexHistory_;
}

// Whether the written-keys device sent `message` as an index of its own:
// the chat's first document there is one it published. Its send may have
// lost its answer, so that it never learned the message's id.
bool Run::sentByParts(std::int64_t message) {
    if (!parts_)
        return false;
    for (const faultrun::IndexVersion& v : indexHistory().versions())
        if (v.message == message)
            return v.peer; // the first the chat took there
    return false;
}

// How the peer race took `change`, when it did (see faultrun::IndexHistory::excuse).
std::optional<faultrun::RaceShape> Run::raceTook(const faultrun::Change& change) {
    if (!parts_)
        return std::nullopt;
    const faultrun::IndexHistory& history = indexHistory();
    const std::optional<QString> last = history.lastOf(pinnedNow_);
    return last ? history.excuse(change, *last) : std::nullopt;
}

// Whether `final`, which the history of `key` does not allow, is what is
// left once the peer race took confirmed changes of this system's devices
// that it lacks (see History::racedOver); those are counted.
bool Run::racedOver(const QString& key, const QString& final, const std::optional<QString>& settled,
               const QSet<QString>& initial) {
    if (!parts_)
        return false;
    const bool isName = key.startsWith(QLatin1String("name:"));
    const auto took = history_[key].racedOver(final, epoch_, settled, initial, parts_->number(),
                                              [&](const History::Entry& e) {
                                                  return raceTook(faultrun::Change{
                                                      key.section(QLatin1Char(':'), 1),
                                                      isName ? faultrun::Change::What::name
                                                             : faultrun::Change::What::fav,
                                                      e.value, e.at, QStringLiteral("d%1").arg(e.device)});
                                              });
    if (!took)
        return false;
    for (const History::Taken& t : *took)
        countRace(t.shape, isName ? QStringLiteral("name") : QStringLiteral("favourite mark"),
                  QStringLiteral("%1 \"%2\"").arg(key, t.value),
                  t.attempted ? QStringLiteral("a change only attempted that the last quiet point showed")
                              : QStringLiteral("the race"));
    return true;
}

// Whether `final`, which the history of `key` does not allow, is what is
// left once the peer's own publishes built on older reads took its
// confirmed changes (see IndexHistory::lostToPeersOwn); those are counted.
bool Run::peersOwnLost(const QString& key, const QString& final, const std::optional<QString>& settled,
                       const QSet<QString>& initial) {
    if (!parts_)
        return false;
    const bool isName = key.startsWith(QLatin1String("name:"));
    const faultrun::IndexHistory& history = indexHistory();
    const std::optional<QString> last = history.lastOf(pinnedNow_);
    if (!last)
        return false;
    const auto lost = history_[key].peersOwnLost(final, epoch_, settled, initial, parts_->number(),
                                                 [&](const History::Entry& e) {
                                                     return history.lostToPeersOwn(
                                                         faultrun::Change{key.section(QLatin1Char(':'), 1),
                                                                          isName ? faultrun::Change::What::name
                                                                                 : faultrun::Change::What::fav,
                                                                          e.value, e.at},
                                                         *last);
                                                 });
    if (!lost)
        return false;
    for (const QString& value : *lost)
        countRace(faultrun::RaceShape::peersOwn, isName ? QStringLiteral("name") : QStringLiteral("favourite mark"),
                  QStringLiteral("%1 \"%2\"").arg(key, value),
                  QStringLiteral("the peer's own change under its own older read"));
    return true;
}

void Run::countRace(faultrun::RaceShape shape, const QString& what, const QString& item, const QString& rule) {
    ++excused_.byWhat[what];
    ++excused_.byShape[QString::fromLatin1(faultrun::shapeName(shape))];
    ++excused_.byRule[rule];
    log(QStringLiteral("the peer race took %1 %2, under %3 publish").arg(what, item, QLatin1String(faultrun::shapeName(shape))));
}

QList<Run::UnansweredCall> Run::unansweredCalls() const {
    QList<UnansweredCall> out;
    QSet<QByteArray> running;
    for (const auto& dev : devices_)
        running.insert(QByteArray::number(dev->pid()));
    for (const auto& dev : devices_) {
        QFile log(dev->folder() + QStringLiteral("/calls.log"));
        if (!log.open(QIODevice::ReadOnly))
            continue;
        QMap<QByteArray, QList<qint64>> open; // by process and kind, oldest first
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() < 4)
                continue;
            const QByteArray key = w[3] + ' ' + w[1];
            if (w[0] == "begin") {
                open[key] << w[2].toLongLong();
            } else if (!open[key].isEmpty()) {
                const qint64 began = open[key].takeFirst();
                if (w[0] == "lost") {
                    out << UnansweredCall{QString::fromUtf8(w[1]), began, w[2].toLongLong()};
                } else if (!running.contains(w[3]) && w.size() > 4) {
                    UnansweredCall dead{QString::fromUtf8(w[1]), began, w[2].toLongLong()};
                    for (qsizetype i = 4; i < w.size(); ++i)
                        dead.answered.insert(w[i].toLongLong());
                    out << dead;
                }
            }
        }
        for (auto it = open.cbegin(); it != open.cend(); ++it)
            for (qint64 began : *it)
                out << UnansweredCall{QString::fromUtf8(it.key().mid(it.key().indexOf(' ') + 1)), began, std::nullopt};
    }
    return out;
}

// The kind of the unanswered call that left the Kelpbox message of
// `record` (whose caption is `caption`) in the chat, if there was one: a
// part, an index, a copy of the index, or the copy of an item a scan
// made (a scan may make many). Each other call left one message at most.
std::optional<QString> Run::answerLost(QList<UnansweredCall>& calls, const Json& record, const QString& caption) {
    const bool copied = record.value("madeWith", std::string()) == "copyMessage";
    QString kind;
    if (caption.startsWith(QLatin1String("kx1;")))
        kind = QStringLiteral("part");
    else if (caption.startsWith(QLatin1String("Kelpbox index")))
        kind = copied ? QStringLiteral("copy") : QStringLiteral("index");
    else if (copied)
        kind = QStringLiteral("scan");
    else
        return std::nullopt;
    // The server's clock and the devices' are the machine's; a call held
    // back or served late lands well after its device gave up on it.
    const qint64 made = record.value("madeAt", qint64(0));
    const std::int64_t id = record.value("message_id", std::int64_t(0));
    // A call whose answer named the message first: a call still open
    // whose time fits must not be spent on a message another call made.
    for (const UnansweredCall& c : calls)
        if (c.kind == kind && c.answered.contains(id))
            return kind + QStringLiteral(" (answered to a process that died)");
    for (UnansweredCall& c : calls) {
        if (c.kind != kind || !c.answered.isEmpty())
            continue;
        if (!(c.used && kind != QLatin1String("scan")) && made >= c.began - 2000 &&
            (!c.ended || made <= *c.ended + 15'000)) {
            c.used = true;
            return kind;
        }
    }
    return std::nullopt;
}

// No message of the owner's or a member's was deleted, edited, pinned or
// unpinned by a device, but a file's own message that a delete for good
// took (an item imported in place).
void Run::ownersMessagesUntouched(const std::map<std::int64_t, Json>& records) const {
    const std::string kelpbox = toStd(road_->kelpbox());
    QSet<std::int64_t> forgottenMessages;
    for (const QString& id : forgotten_)
        if (const auto it = fileMessages_.find(id); it != fileMessages_.end())
            forgottenMessages += it->second;
    for (const auto& [id, r] : records) {
        const std::string madeBy = r.value("madeBy", std::string());
        if (madeBy == kelpbox)
            continue;
        QString done;
        if (r.value("deletedBy", std::string()) == kelpbox && !forgottenMessages.contains(id))
            done = QStringLiteral("deleted");
        for (const char* key : {"editedBy", "pinnedBy", "unpinnedBy"})
            for (const Json& who : r.value(key, Json::array()))
                if (who == kelpbox)
                    done = QString::fromLatin1(key).chopped(2);
        if (!done.isEmpty())
            throw Failure{QStringLiteral("a device %1 message %2 of the %3").arg(done).arg(id).arg(QString::fromStdString(madeBy))};
    }
}

} // namespace kelpbox::faultrun
