#pragma once

// The one loss the fault run excuses beside a device that keeps the written
// keys alone. That device edits the index message in place and keeps no
// lineage, so a change of this system's whose landed publish went under a
// publish built on a read from before it, once that device has published
// on that line from a read that lacked the change, cannot be told from that
// device's own delete. Judged from what the chat took (each index version
// a message carried, in order) and what the devices wrote down (what each
// version held, and the read it was built on); so is whether that device's
// own publish went under one built on a read from before it.

#include "base/json.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace kelpbox::faultrun {

// One index document a message carried.
struct IndexVersion {
    std::int64_t n = 0;       // the chat's order among them
    qint64 at = 0;            // when the chat took it, ms since the epoch
    std::int64_t message = 0;
    QString sha;              // of its bytes
    QString by;               // the device that published it ("d0", "dp")
    bool peer = false;        // by the device that keeps the written keys alone
    std::optional<QString> on; // the sha of the index its device read last before it
    // The sha of its device's own publish before it: what that device held,
    // which a publish over another history is merged with.
    std::optional<QString> held;
    // The other reads its device took in since its publish before, oldest
    // first: a read is merged into what the device holds whether or not a
    // publish follows it at once.
    QList<QString> tookIn;
    // What it held, by item id: [name, fav, trashed, folder, a file's messages, ...]; null when unknown.
    Json items;
    qint64 lastReadAt = 0; // when a device last read it pinned; 0: never
    std::int64_t revision = -1; // -1: unknown

};

// A change a device confirmed: a name or a favourite mark set, or an upload (present).
struct Change {
    enum class What { name, fav, present };
    QString item;
    What what = What::present;
    QString value; // the name, or "1"/"0"
    qint64 madeAt = 0; // when its command went out
    QString by; // the device that made it ("d2"); empty where unknown
};

// How the change's publish went under: the peer's own publish built on an
// older read, or another device's that the peer then published over.
enum class RaceShape { peersOwn, another };

inline const char* shapeName(RaceShape s) { return s == RaceShape::peersOwn ? "the peer's own" : "another device's"; }

// When a message was pinned and when it was taken from the pin, as the
// chat's records (who made, edited, pinned... each message) have them.
struct PinTimes {
    QList<qint64> pinned;
    QList<qint64> unpinned;
};

// Whether `v`'s message stood pinned with `v` at `at`: from `v` on where its
// message was pinned before it was edited in, else from when the first pin
// after it landed (a new message is pinned after it is sent). `pins` are the
// times its message was pinned; none where the chat keeps no such times,
// and `v` then counts as pinned as it was taken. An unpin that landed by
// `at` after the last pin before it leaves the message unpinned then; one in
// the same millisecond as that pin counts as after it.
inline bool stoodPinnedAt(const IndexVersion& v, const std::optional<PinTimes>& pins, qint64 at) {
    if (!pins)
        return at > v.at;
    std::optional<qint64> from;
    std::optional<qint64> lastPin;
    for (const qint64 pin : pins->pinned) {
        if (pin <= v.at)
            from = v.at;
        else if (!from || pin < *from)
            from = pin;
        if (pin < at && (!lastPin || pin > *lastPin))
            lastPin = pin;
    }
    for (const qint64 unpin : pins->unpinned)
        if (lastPin && unpin <= at && unpin >= *lastPin)
            return false;
    return from && at > *from;
}

// When the chat's records say `message` was pinned and unpinned; none where
// they keep no such times.
inline std::optional<PinTimes> pinTimes(const Json& records, std::int64_t message) {
    const auto times = [](const Json& list) {
        QList<qint64> at;
        if (list.is_array())
            for (const Json& t : list)
                at.append(t.get<qint64>());
        return at;
    };
    for (const Json& r : records)
        if (r.value("message_id", std::int64_t(0)) == message && r.value("pinnedAt", Json()).is_array())
            return PinTimes{times(r["pinnedAt"]), times(r.value("unpinnedAt", Json()))};
    return std::nullopt;
}

// What a publish made once nothing was pinned was built on: what its device
// held, the index one revision below it that the device last read or
// published. A device that took its last read in with a change of its own
// that never went out held one revision more: then the newest it read or
// published below it. A read below it since its last publish was taken in,
// whatever its revision (a bare index of another message is merged, and the
// publish goes one above the larger); one above it never was. `lines` are
// that device's index.log, `i` the publish's line; `revisionOf` gives the
// revision of a publish the chat took, none for one it never took (that
// device held what it was built on, with changes of its own). A device the
// run started over holds nothing from before. None when nothing fits.
inline std::optional<QString> builtOnOnceUnpinned(
    const QList<Json>& lines, qsizetype i, const std::function<std::optional<std::int64_t>(const QString&)>& revisionOf) {
    const std::int64_t revision = lines[i].value("revision", std::int64_t(0));
    std::optional<QString> newestBelow;
    bool publishedSince = false;
    for (qsizetype b = i - 1; b >= 0; --b) {
        if (lines[b].contains("wiped"))
            break; // a new device: nothing from before
        const bool publish = lines[b].contains("publish");
        const char* key = publish ? "publish" : "read";
        if (!lines[b].value(key, Json()).is_string())
            continue;
        const QString sha = QString::fromStdString(lines[b][key].get<std::string>());
        const std::optional<std::int64_t> known = revisionOf(sha);
        if (!publish && !publishedSince && known && *known < revision)
            return sha;
        publishedSince = publishedSince || publish;
        if (known && *known + 1 == revision)
            return sha;
        if (known && *known < revision && !newestBelow)
            newestBelow = sha;
    }
    return newestBelow;
}

// What each publish of a device of this system held as it went out, by
// sha: its own publish before. A device the run started over holds nothing
// it published before. `lines` are that device's index.log.
inline std::map<QString, QString> ownPublishBefore(const QList<Json>& lines) {
    std::map<QString, QString> held;
    std::optional<QString> before;
    for (const Json& j : lines) {
        if (j.contains("wiped"))
            before.reset();
        if (!j.contains("publish") || !j["publish"].is_string())
            continue;
        const QString sha = QString::fromStdString(j["publish"].get<std::string>());
        if (before && *before != sha)
            held[sha] = *before;
        before = sha;
    }
    return held;
}

// The reads each publish of a device of this system took in besides the
// one it was built on, by sha: those since its own publish before (or
// since the run started it over), oldest first. `lines` are that
// device's index.log; a publish's "on" is its last read.
inline std::map<QString, QList<QString>> readsTakenIn(const QList<Json>& lines) {
    std::map<QString, QList<QString>> out;
    QList<QString> since;
    for (const Json& j : lines) {
        if (j.contains("wiped")) {
            since.clear();
            continue;
        }
        if (j.contains("read") && j["read"].is_string()) {
            const QString sha = QString::fromStdString(j["read"].get<std::string>());
            since.removeAll(sha);
            since.append(sha);
            continue;
        }
        if (!j.contains("publish") || !j["publish"].is_string())
            continue;
        if (j.value("on", Json()).is_string())
            since.removeAll(QString::fromStdString(j["on"].get<std::string>()));
        if (!since.isEmpty())
            out[QString::fromStdString(j["publish"].get<std::string>())] = since;
        since.clear();
    }
    return out;
}

class IndexHistory {
public:
    // `versions` in any order; sorted by the chat's order here.
    explicit IndexHistory(QList<IndexVersion> versions) : versions_(std::move(versions)) {
        std::sort(versions_.begin(), versions_.end(),
                  [](const IndexVersion& a, const IndexVersion& b) { return a.n < b.n; });
        for (qsizetype i = 0; i < versions_.size(); ++i)
            if (!bySha_.contains(versions_[i].sha))
                bySha_.insert(versions_[i].sha, i);
    }

    const QList<IndexVersion>& versions() const { return versions_; }

    // The messages any version listed for file `id`.
    QSet<std::int64_t> messagesOf(const QString& id) const {
        QSet<std::int64_t> out;
        for (const IndexVersion& v : versions_)
            if (v.items.is_object())
                if (const auto item = v.items.find(id.toStdString());
                    item != v.items.end() && item->size() > 4 && (*item)[4].is_array())
                    for (const Json& m : (*item)[4])
                        out.insert(m.get<std::int64_t>());
        return out;
    }

    // The files any version listed `message` for.
    QSet<QString> filesListing(std::int64_t message) const {
        QSet<QString> out;
        for (const IndexVersion& v : versions_)
            if (v.items.is_object())
                for (auto item = v.items.begin(); item != v.items.end(); ++item)
                    if (item->is_array() && item->size() > 4 && (*item)[4].is_array())
                        for (const Json& m : (*item)[4])
                            if (m.get<std::int64_t>() == message)
                                out.insert(QString::fromStdString(item.key()));
        return out;
    }

    // The last version `message` carried; none when no device's publish is known there.
    std::optional<QString> lastOf(std::int64_t message) const {
        std::optional<QString> last;
        for (const IndexVersion& v : versions_)
            if (v.message == message)
                last = v.sha;
        return last;
    }

    // Whether the loss of `change` from the index `finalSha` is the peer race,
    // and its shape: some landed publish of this system held the change and
    // went under a version built on a read from before it, or on none (a
    // later one in its message, or a new message's first, pinned over it);
    // the drive goes on from that version to `finalSha` on a line that also
    // runs through a publish of the peer made after the lost one's read
    // (taken after it, or before it and gone under it) and built on a read
    // that lacked the change (before that version, or after it),
    // and nothing it goes on from holds the change or read it and left it
    // out. A device of this system that held the change in a publish of its
    // own and went on without it did so reading a bare index, or one built
    // on a bare index, of a revision above that publish: the peer could have
    // read it there, and its index cannot say it did not. A device's own
    // publish that went under one of the peer's built on an older read is
    // gone with the line it was on: the device's next publish took the
    // peer's index, not what that one left out; and where that version is
    // the peer's, such a device, reading what went under sent again, keeps
    // it out.
    std::optional<RaceShape> excuse(const Change& asSent, const QString& finalSha) const {
        if (!bySha_.contains(finalSha))
            return std::nullopt;
        const Change change = firmed(asSent);
        const qsizetype last = bySha_.value(finalSha);
        const QSet<qsizetype> gone = underThePeer();
        for (qsizetype j = last; j >= 0; --j) {
            // A publish from no read at all goes over all before it only as a new index message.
            const std::optional<qsizetype> builtOn = builtOnRead(j);
            if (!builtOn || (*builtOn < 0 && !firstIn(j)))
                continue;
            const QList<qsizetype> under = wentUnder(j, *builtOn);
            std::optional<qsizetype> lost;
            for (const qsizetype u : under)
                if (!versions_[u].peer && holds(versions_[u], change) == true && (!lost || u < *lost))
                    lost = u;
            if (!lost)
                continue;
            // A publish of the peer's made before the lost one was taken
            // cannot have read over it; one the lost publish itself went
            // over, made after its read, can: its revision says so.
            const std::optional<qsizetype> lostRead = builtOnRead(*lost);
            auto peerAt = [&](qsizetype k) {
                return versions_[k].peer && parentOf(k).has_value() &&
                       (k > *lost || (lostRead && *lostRead >= 0 && k > *lostRead));
            };
            const std::optional<qsizetype> peer = versions_[j].peer ? std::optional(j) : std::nullopt;
            const std::optional<QList<qsizetype>> goesOnFrom = lacking(last, change, gone, peer);
            if (!goesOnFrom || !goesOnFrom->contains(j))
                continue;
            const QList<qsizetype> below = lacking(j, change, gone, peer).value_or(QList<qsizetype>{});
            const bool peerOnLine =
                std::any_of(below.begin(), below.end(), peerAt) ||
                std::any_of(goesOnFrom->begin(), goesOnFrom->end(), [&](qsizetype k) {
                    return k > j && peerAt(k) && lacking(k, change, gone, peer).value_or(QList<qsizetype>{}).contains(j);
                });
            if (peerOnLine && droppedOnlyOverBare(change, *goesOnFrom + below))
                return versions_[j].peer ? RaceShape::peersOwn : RaceShape::another;
        }
        return std::nullopt;
    }

    // The version that `sha`, a publish of the peer, went under: one built
    // on a read from before it, or on none (a new drive, or what its device
    // held once nothing was pinned), later in its message or as a new
    // message's first pinned over it. A new message is pinned after it is
    // sent: one sent before `sha` and read pinned after it was pinned over
    // it too. Its changes are then only attempted; none when
    // nothing went over it.
    std::optional<QString> wentUnderOlderRead(const QString& sha) const {
        if (!bySha_.contains(sha))
            return std::nullopt;
        const qsizetype i = bySha_.value(sha);
        for (qsizetype k = 0; k < versions_.size(); ++k) {
            if (k == i || versions_[k].sha == sha)
                continue; // the same document again, sent anew when its edit failed
            if (k < i && !(versions_[k].message != versions_[i].message && firstIn(k) && readPinnedAfter(k, versions_[i].at)))
                continue;
            const std::optional<qsizetype> builtOn = builtOnRead(k);
            if (!builtOn)
                continue;
            if (*builtOn < i && (k < i || wentUnder(k, *builtOn).contains(i)))
                return versions_[k].sha;
        }
        return std::nullopt;
    }

    // The first publish of another device that `sha`, a publish of the peer
    // in a new index message (sent once nothing was pinned, its own or
    // another device's), went over without having read it: the message,
    // pinned, covered it, and nothing `sha` was built on read it. The
    // others, holding later revisions, take such an index as another
    // lineage, which cannot carry what the peer deleted: its changes are
    // then only attempted. None when it read all there was, or went over
    // its own only.
    std::optional<QString> wentOverUnread(const QString& sha) const {
        if (!bySha_.contains(sha))
            return std::nullopt;
        const qsizetype i = bySha_.value(sha);
        if (!versions_[i].peer)
            return std::nullopt;
        qsizetype first = 0;
        while (versions_[first].message != versions_[i].message)
            ++first;
        const std::optional<qsizetype> builtOn = parentOf(first);
        if (!builtOn)
            return std::nullopt;
        const QSet<qsizetype> read = cameFrom(i);
        for (const qsizetype k : wentUnder(first, *builtOn))
            if (!versions_[k].peer && !read.contains(k))
                return versions_[k].sha;
        return std::nullopt;
    }

    // What version `k` came down from: its read, what its device held, and
    // the reads it took in before its last (none for one not among the versions).
    QList<std::optional<qsizetype>> sourcesOf(qsizetype k) const {
        QList<std::optional<qsizetype>> from{parentOf(k), before(k, versions_[k].held)};
        for (const QString& sha : versions_[k].tookIn)
            from.append(before(k, sha));
        return from;
    }

    // Version `i` and every version it came down from: the reads, what its
    // devices held and took in.
    QSet<qsizetype> cameFrom(qsizetype i) const {
        QSet<qsizetype> seen{i};
        QList<qsizetype> toWalk{i};
        while (!toWalk.isEmpty()) {
            const qsizetype at = toWalk.takeLast();
            for (const std::optional<qsizetype> from : sourcesOf(at))
                if (from && !seen.contains(*from)) {
                    seen.insert(*from);
                    toWalk.append(*from);
                }
        }
        return seen;
    }

    // Whether `change`, a change of the peer, is lost to the peer's own
    // later publish built on a read that lacked it: the race with the peer
    // as its victim. Some publish of the peer held the change; a later one
    // of the peer's, built on a read from before that (which lacks the
    // change), is on the line the drive goes on from to `finalSha`, and
    // nothing on that line holds the change or read it and left it out.
    bool lostToPeersOwn(const Change& change, const QString& finalSha) const {
        if (!bySha_.contains(finalSha))
            return false;
        const std::optional<QList<qsizetype>> line = lacking(bySha_.value(finalSha), change);
        if (!line)
            return false;
        for (qsizetype held = 0; held < versions_.size(); ++held) {
            if (!versions_[held].peer || holds(versions_[held], change) != true)
                continue;
            for (const qsizetype k : *line) {
                const std::optional<qsizetype> read = parentOf(k);
                if (versions_[k].peer && k > held && read && *read < held)
                    return true;
            }
        }
        return false;
    }

    // Whether a publish of the peer that holds `change` was read pinned after
    // `at`: its message still stood in the chat and was pinned again, so
    // that a change of the peer written off as only attempted may come back.
    bool peerReadAgain(const Change& change, qint64 at) const {
        return std::any_of(versions_.begin(), versions_.end(), [&](const IndexVersion& v) {
            return v.peer && v.lastReadAt > at && holds(v, change) == true;
        });
    }

private:
    // Whether each version of `line` by the device that made the change
    // (the first to publish it), whose own publish before it held the
    // change, and which lacks it, was built on a bare index (or one
    // standing on a bare index) of a revision above the first publish of
    // that device that held it: only there may it take its own change as
    // the peer's delete. Another device's change is never its own to carry;
    // an item taken in from the chat is every device's that took it in, and
    // a delete of it by one that took it in is every such device's too.
    bool droppedOnlyOverBare(const Change& change, const QList<qsizetype>& line) const {
        const auto first = std::find_if(versions_.begin(), versions_.end(), [&](const IndexVersion& v) {
            return !v.peer && holds(v, change) == true;
        });
        if (first == versions_.end())
            return true;
        const bool everyones = isImport(change);
        auto ownOf = [&](const IndexVersion& v, qsizetype k) {
            return !v.peer && (everyones || v.by == versions_[k].by);
        };
        for (const qsizetype k : line) {
            const std::optional<qsizetype> held = before(k, versions_[k].held);
            if (versions_[k].peer || (!everyones && versions_[k].by != first->by) || !held ||
                holds(versions_[*held], change) != true)
                continue;
            std::optional<std::int64_t> own;
            for (qsizetype v = 0; v < k; ++v)
                if (ownOf(versions_[v], k) && holds(versions_[v], change) == true &&
                    (!own || versions_[v].revision < *own))
                    own = versions_[v].revision;
            std::optional<std::int64_t> bare = bareBase(k);
            // A bare index it took in before its last read dropped it as well.
            for (const QString& sha : versions_[k].tookIn)
                if (const std::optional<qsizetype> t = before(k, sha); t && holds(versions_[*t], change) == false)
                    if (const std::optional<std::int64_t> b =
                            versions_[*t].peer ? std::optional(versions_[*t].revision) : bareBase(*t);
                        b && (!bare || *b > *bare))
                        bare = b;
            if (!own || !bare || *bare <= *own)
                return false;
        }
        return true;
    }

    // The revision of the bare index version `k` was built on, directly or
    // through the reads of indexes built on it; none when it stands on none.
    std::optional<std::int64_t> bareBase(qsizetype k) const {
        for (std::optional<qsizetype> at = parentOf(k); at; at = parentOf(*at))
            if (versions_[*at].peer)
                return versions_[*at].revision;
        return std::nullopt;
    }

    // Whether `v` holds the change; none when what it held is unknown. A
    // version from before the change was made cannot hold it.
    static std::optional<bool> holds(const IndexVersion& v, const Change& change) {
        if (!v.items.is_object())
            return std::nullopt;
        if (v.at < change.madeAt)
            return false;
        const auto item = v.items.find(change.item.toStdString());
        if (item == v.items.end() || !item->is_array())
            return false;
        switch (change.what) {
        case Change::What::present:
            return true;
        case Change::What::name:
            return QString::fromStdString((*item)[0].get<std::string>()) == change.value;
        case Change::What::fav:
            return (*item)[1].get<bool>() == (change.value == QLatin1String("1"));
        }
        return false;
    }

    // Whether `v` lists item `id` at all.
    static bool lists(const IndexVersion& v, const QString& id) {
        if (!v.items.is_object())
            return false;
        const auto item = v.items.find(id.toStdString());
        return item != v.items.end() && item->is_array();
    }

    // The version `sha` names, when it came before version `i`.
    std::optional<qsizetype> before(qsizetype i, const std::optional<QString>& sha) const {
        if (!sha || !bySha_.contains(*sha))
            return std::nullopt;
        const qsizetype p = bySha_.value(*sha);
        return p < i ? std::optional(p) : std::nullopt;
    }
    std::optional<qsizetype> parentOf(qsizetype i) const { return before(i, versions_[i].on); }
    // What version `i` was built on: its read, or -1 for none (a new drive,
    // or what its device held once nothing was pinned); none where its read
    // is not among the versions.
    std::optional<qsizetype> builtOnRead(qsizetype i) const {
        return versions_[i].on ? parentOf(i) : std::optional<qsizetype>(-1);
    }

    // `start` (which lacks the change) and the versions it was built on, the
    // reads, what their devices held and took in, that lack the change, newest first;
    // none when one of them was built on a read that held the change, or
    // whose holding is unknown: that device left it out. A name or a mark
    // cannot come down a version that lists no such item (its device
    // deleted it, or never had it): what that version was built on is left
    // out, though the drive went on from the read itself. Nor
    // does a device's own publish among `gone`, which went under a version
    // built on an older read, come down to what it published next. Where
    // those went under `peer`, a publish of the peer's, a device that had
    // taken that index over the change holds its loss as the peer's delete:
    // a read of what went under, sent again, cannot bring it back, and is
    // passed over.
    std::optional<QList<qsizetype>> lacking(qsizetype start, const Change& change, const QSet<qsizetype>& gone = {},
                                            std::optional<qsizetype> peer = std::nullopt) const {
        if (holds(versions_[start], change) != false)
            return std::nullopt;
        auto carries = [&](qsizetype k) { return change.what == Change::What::present || lists(versions_[k], change.item); };
        QSet<qsizetype> seen{start};
        QList<qsizetype> toWalk{start};
        while (!toWalk.isEmpty()) {
            const qsizetype at = toWalk.takeLast();
            bool tookLoss = false;
            if (const std::optional<qsizetype> read = parentOf(at)) {
                if (holds(versions_[*read], change) != false) {
                    if (!tookPeersLoss(at, *read, change, gone, peer))
                        return std::nullopt;
                    tookLoss = true; // what it held went on from the peer's, whatever went under it
                } else if (!seen.contains(*read)) {
                    seen.insert(*read);
                    if (carries(*read))
                        toWalk.append(*read);
                }
            }
            // What the device held and took the peer's index over may hold
            // it, unless it went under that index; so may the reads it took
            // in before its last, gone under or not: they were taken in all the same.
            auto walk = [&](std::optional<qsizetype> from) {
                if (from && holds(versions_[*from], change) == false && !seen.contains(*from) && carries(*from)) {
                    seen.insert(*from);
                    toWalk.append(*from);
                }
            };
            if (const std::optional<qsizetype> held = before(at, versions_[at].held);
                held && (tookLoss || !gone.contains(*held)))
                walk(held);
            for (const QString& sha : versions_[at].tookIn)
                walk(before(at, sha));
        }
        QList<qsizetype> out(seen.begin(), seen.end());
        std::sort(out.begin(), out.end(), std::greater<>());
        return out;
    }

    // Whether version `at`, built on `read`, which holds the change, left it
    // out as the peer's delete: what its device held went on from `peer`'s
    // index without the change, and `read` holds it only down lines from
    // publishes among `gone`, those that went under the peer's.
    bool tookPeersLoss(qsizetype at, qsizetype read, const Change& change, const QSet<qsizetype>& gone,
                       std::optional<qsizetype> peer) const {
        if (!peer)
            return false;
        const std::optional<qsizetype> held = before(at, versions_[at].held);
        if (!held || holds(versions_[*held], change) != false ||
            !lacking(*held, change, gone, peer).value_or(QList<qsizetype>{}).contains(*peer))
            return false;
        QSet<qsizetype> seen{read};
        QList<qsizetype> toWalk{read};
        while (!toWalk.isEmpty()) {
            const qsizetype k = toWalk.takeLast();
            if (gone.contains(k))
                continue;
            bool cameDown = false;
            for (const std::optional<qsizetype> from : sourcesOf(k)) {
                if (!from)
                    continue;
                const std::optional<bool> has = holds(versions_[*from], change);
                if (!has)
                    return false;
                if (!*has)
                    continue;
                cameDown = true;
                if (!seen.contains(*from)) {
                    seen.insert(*from);
                    toWalk.append(*from);
                }
            }
            // The change was made again on a line the peer's did not go
            // over; but an item taken in from the chat is one item however
            // often taken in, and the device keeps it deleted.
            if (!cameDown && !isImport(change))
                return false;
        }
        return true;
    }

    // `change` made no earlier than its device's first publish holding it
    // since its command went out: a command may wait on a sync under way,
    // and another device's index holding the same value before that holds
    // an older change, not this one.
    Change firmed(Change change) const {
        if (change.by.isEmpty())
            return change;
        for (const IndexVersion& v : versions_)
            if (v.by == change.by && v.at >= change.madeAt && holds(v, change) == true) {
                change.madeAt = v.at;
                break;
            }
        return change;
    }

    static bool isImport(const Change& change) {
        return change.what == Change::What::present && change.item.startsWith(QLatin1String("tg-"));
    }

    // Every version that went under a publish of the peer built on a read
    // from before it. What a device held there is gone with that line: the
    // device went on from the peer's index, not from what it held.
    QSet<qsizetype> underThePeer() const {
        QSet<qsizetype> out;
        for (qsizetype k = 0; k < versions_.size(); ++k)
            if (versions_[k].peer)
                if (const std::optional<qsizetype> builtOn = parentOf(k))
                    for (const qsizetype u : wentUnder(k, *builtOn))
                        out.insert(u);
        return out;
    }

    // Whether version `i` is the first its message carried.
    bool firstIn(qsizetype i) const {
        return std::none_of(versions_.begin(), versions_.begin() + i,
                            [&](const IndexVersion& v) { return v.message == versions_[i].message; });
    }

    // Whether a device read version `i`'s message pinned, at `i` or later, after `at`.
    bool readPinnedAfter(qsizetype i, qint64 at) const {
        return std::any_of(versions_.begin() + i, versions_.end(), [&](const IndexVersion& v) {
            return v.message == versions_[i].message && v.lastReadAt > at;
        });
    }

    // What version `i`, built on `builtOn`, went over without having read
    // it: what its message carried since that read, or, as a new message's
    // first, every version taken since that read, and those taken in other
    // messages after it was sent and before it was pinned.
    QList<qsizetype> wentUnder(qsizetype i, qsizetype builtOn) const {
        QList<qsizetype> inMessage, since;
        for (qsizetype p = builtOn + 1; p < i; ++p) {
            since.append(p);
            if (versions_[p].message == versions_[i].message)
                inMessage.append(p);
        }
        for (qsizetype p = 0; p <= builtOn; ++p)
            if (versions_[p].message == versions_[i].message)
                return inMessage;
        if (!inMessage.isEmpty())
            return inMessage;
        for (qsizetype p = i + 1; p < versions_.size(); ++p)
            if (versions_[p].message != versions_[i].message && readPinnedAfter(i, versions_[p].at))
                since.append(p);
        return since;
    }

    QList<IndexVersion> versions_;
    QMap<QString, qsizetype> bySha_; // the first version of each document
};

} // namespace kelpbox::faultrun
