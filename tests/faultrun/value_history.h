#pragma once

// What a name or favourite mark of one item may be at a quiet point, from
// the values devices set between quiet points.

#include "peer_race.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace kelpbox::faultrun {

// The values one attribute of one item took: what was confirmed, by which
// device and between which quiet points (its epoch), and what was only
// attempted (a device died or failed before answering).
struct History {
    struct Entry {
        int device;
        QString value;
        bool confirmed;
        int epoch;
        qint64 at = 0; // when its command went out; 0 where it does not matter
        qint64 writtenOffAt = 0; // when a confirmed change was found lost and set down as only attempted
    };
    QList<Entry> entries;

    // Problems of `final` at the quiet point closing `epoch`. `settled` is the
    // value the previous quiet point left; `initial` what a new item may carry.
    QString check(const QString& final, int epoch, const std::optional<QString>& settled,
                  const QSet<QString>& initial) const {
        QList<Entry> now;
        for (const Entry& e : entries)
            if (e.epoch == epoch)
                now << e;
        QSet<QString> allowed;
        bool confirmedNow = false;
        for (const Entry& e : now) {
            allowed << e.value;
            confirmedNow = confirmedNow || e.confirmed;
        }
        // Two devices may race (the last publish wins), but nothing from before
        // the previous quiet point may come back over a confirmed edit since.
        if (!confirmedNow)
            allowed += settled ? QSet<QString>{*settled} : initial;
        if (!allowed.contains(final))
            return QStringLiteral("is \"%1\", neither what the last quiet point left nor a value set since").arg(final);
        // A device's own earlier value never wins over its later confirmed one.
        for (qsizetype last = now.size() - 1; last >= 0; --last) {
            const Entry& e = now[last];
            if (!e.confirmed || e.value == final)
                continue;
            bool earlierOwn = false, elsewhere = false;
            for (qsizetype i = 0; i < now.size(); ++i) {
                if (now[i].value != final)
                    continue;
                if (now[i].device == e.device && i < last)
                    earlierOwn = true;
                else
                    elsewhere = true;
            }
            if (earlierOwn && !elsewhere)
                return QStringLiteral("is \"%1\", an earlier value of device %2 over its later confirmed \"%3\"")
                    .arg(final)
                    .arg(e.device)
                    .arg(e.value);
        }
        return {};
    }

    // The change written off as only attempted that `final` may be, with
    // nothing that landed set since: the publish that held it may be read again.
    std::optional<Entry> writtenOff(const QString& final) const {
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            if (entries[i].writtenOffAt && entries[i].value == final)
                return entries[i];
            if (entries[i].confirmed || entries[i].writtenOffAt)
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The peer's own confirmed changes of `epoch` that `final` lacks and
    // that `lostToOwn` finds lost to the peer's own publish built on an
    // older read, when `final` is allowed once they are gone; none else.
    std::optional<QList<QString>> peersOwnLost(const QString& final, int epoch, const std::optional<QString>& settled,
                                               const QSet<QString>& initial, int peer,
                                               const std::function<bool(const Entry&)>& lostToOwn) const {
        History raced = *this;
        QList<QString> lost;
        for (Entry& e : raced.entries)
            if (e.epoch == epoch && e.confirmed && e.device == peer && e.value != final && lostToOwn(e)) {
                e.confirmed = false;
                lost.append(e.value);
            }
        if (lost.isEmpty() || !raced.check(final, epoch, settled, initial).isEmpty())
            return std::nullopt;
        return lost;
    }

    // A change the peer race took: how, its value, and whether its device
    // only attempted it (the publish landed, the answer was lost).
    struct Taken {
        RaceShape shape;
        QString value;
        bool attempted = false;
    };

    // The changes the peer race took (by `raceTook`) that make `final`,
    // which `check` does not allow, what is left; none when `final` is still
    // not allowed once they are gone. This stretch's confirmed changes of
    // this system's devices (not `peer`'s) that `final` lacks, and, with
    // none confirmed since, the one that set what the last quiet point
    // left: an index message from before it, pinned again, can still carry
    // the race in. That one may have been only attempted: its publish
    // landed, and the quiet point showed it. Then what the item held before
    // that change may stand.
    std::optional<QList<Taken>>
    racedOver(const QString& final, int epoch, const std::optional<QString>& settled, const QSet<QString>& initial,
              int peer, const std::function<std::optional<RaceShape>(const Entry&)>& raceTook) const {
        History raced = *this;
        QList<Taken> took;
        auto byUs = [&](const Entry& e) { return e.value != final && e.device >= 0 && e.device != peer; };
        auto ours = [&](const Entry& e) { return e.confirmed && byUs(e); };
        for (Entry& e : raced.entries) {
            if (e.epoch != epoch || !ours(e))
                continue;
            if (const std::optional<RaceShape> shape = raceTook(e)) {
                e.confirmed = false;
                took.append({*shape, e.value});
                // What its device set before it, it set over: gone with it.
                for (Entry& earlier : raced.entries) {
                    if (&earlier == &e)
                        break;
                    if (earlier.epoch == epoch && earlier.device == e.device && ours(earlier))
                        earlier.confirmed = false;
                }
            }
        }
        std::optional<QString> before = settled;
        QSet<QString> earlier = initial;
        const bool confirmedNow = std::any_of(raced.entries.cbegin(), raced.entries.cend(),
                                              [&](const Entry& e) { return e.epoch == epoch && e.confirmed; });
        if (settled && !confirmedNow) {
            // The confirmed change that set it, or else the last attempt at it.
            qsizetype set = -1;
            for (qsizetype i = 0; i < entries.size(); ++i)
                if (entries[i].epoch < epoch && entries[i].value == *settled &&
                    (set < 0 || entries[i].confirmed || !entries[set].confirmed))
                    set = i;
            if (set >= 0 && byUs(entries[set]))
                if (const std::optional<RaceShape> shape = raceTook(entries[set])) {
                    took.append({*shape, entries[set].value, !entries[set].confirmed});
                    before.reset();
                    QSet<QString> held;
                    for (qsizetype i = 0; i < set; ++i)
                        held << entries[i].value;
                    if (!held.isEmpty())
                        earlier = held;
                }
        }
        if (took.isEmpty() || !raced.check(final, epoch, before, earlier).isEmpty())
            return std::nullopt;
        return took;
    }
};

} // namespace kelpbox::faultrun
