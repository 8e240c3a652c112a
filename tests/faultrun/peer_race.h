#pragma once

// The one loss the fault run excuses beside a device that keeps the written
// keys alone. That device edits the index message in place and keeps no
// lineage, so a change of this system's whose landed publish went under a
// publish built on a read from before it, once that device has published
// on that line from a read that lacked the change, cannot be told from that
// device's own delete. Judged from what the chat took (each index version
// a message carried, in order) and what the devices wrote down (what each
// version held, and the read it was built on).

#include "base/json.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>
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
    // What it held, by item id: [name, fav, trashed, folder, a file's messages, ...]; null when unknown.
    Json items;
};

// A change a device confirmed: a name or a favourite mark set, or an upload (present).
struct Change {
    enum class What { name, fav, present };
    QString item;
    What what = What::present;
    QString value; // the name, or "1"/"0"
    qint64 madeAt = 0; // when its command went out
};

// How the change's publish went under: the peer's own publish built on an
// older read, or another device's that the peer then published over.
enum class RaceShape { peersOwn, another };

inline const char* shapeName(RaceShape s) { return s == RaceShape::peersOwn ? "the peer's own" : "another device's"; }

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
    // went under a version built on a read from before it (a later one in its
    // message, or a new message's first, pinned over it); the line the drive
    // goes on from runs from that version to a publish of the peer built on a
    // read that lacked the change, and on to `finalSha`, and nothing on it
    // holds the change.
    std::optional<RaceShape> excuse(const Change& change, const QString& finalSha) const {
        const QList<qsizetype> line = lineOf(finalSha);
        for (qsizetype k = 0; k < line.size(); ++k) {
            const IndexVersion& peer = versions_[line[k]];
            if (holds(peer, change) != false)
                return std::nullopt;
            const std::optional<qsizetype> read = parentOf(line[k]);
            if (!peer.peer || !read || holds(versions_[*read], change) != false)
                continue;
            for (qsizetype j = k; j < line.size(); ++j) {
                const IndexVersion& over = versions_[line[j]];
                if (holds(over, change) != false)
                    break;
                const std::optional<qsizetype> builtOn = parentOf(line[j]);
                if (!builtOn)
                    continue;
                for (const qsizetype under : wentUnder(line[j], *builtOn))
                    if (!versions_[under].peer && holds(versions_[under], change) == true)
                        return over.peer ? RaceShape::peersOwn : RaceShape::another;
            }
        }
        return std::nullopt;
    }

private:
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

    std::optional<qsizetype> parentOf(qsizetype i) const {
        if (!versions_[i].on || !bySha_.contains(*versions_[i].on))
            return std::nullopt;
        const qsizetype p = bySha_.value(*versions_[i].on);
        return p < i ? std::optional(p) : std::nullopt;
    }

    // What version `i`, built on `builtOn`, went over without having read
    // it: what its message carried since that read, or, as a new message's
    // first, every version taken since that read.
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
        return inMessage.isEmpty() ? since : inMessage;
    }

    // `sha` and the versions it was built on, back to the first, newest first.
    QList<qsizetype> lineOf(const QString& sha) const {
        QList<qsizetype> line;
        std::optional<qsizetype> at = bySha_.contains(sha) ? std::optional(bySha_.value(sha)) : std::nullopt;
        while (at) {
            line.append(*at);
            at = parentOf(*at);
        }
        return line;
    }

    QList<IndexVersion> versions_;
    QMap<QString, qsizetype> bySha_; // the first version of each document
};

} // namespace kelpbox::faultrun
