#include "peer_race.h"
#include "value_history.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

using namespace kelpbox;
using namespace kelpbox::faultrun;

namespace {

// One made-up publish: who, built on which earlier one (-1: none), what file
// "f" was named then ("" for not there; "?" for unknown), in message 1 unless
// named, and what its device held then (its own publish before; -1: none).
// Its revision, unless given, is one above the largest of its read, what its
// device held and that device's publish before it, as every writer's is.
struct Publish {
    const char* by;
    int on;
    const char* name;
    std::int64_t message = 1;
    int held = -1;
    qint64 readAt = 0; // when a device last read it pinned
    std::int64_t revision = 0;
    std::vector<int> tookIn = {}; // other reads its device took in before `on`
};

// Version i is taken at 10 * (i + 1) ms.
IndexHistory historyOf(const std::vector<Publish>& publishes, const char* item = "f") {
    QList<IndexVersion> versions;
    for (size_t i = 0; i < publishes.size(); ++i) {
        const Publish& p = publishes[i];
        IndexVersion v;
        v.revision = p.revision;
        if (!v.revision) {
            for (const int known : {p.on, p.held})
                if (known >= 0)
                    v.revision = std::max(v.revision, versions[known].revision);
            for (const IndexVersion& own : versions)
                if (own.by == QLatin1String(p.by))
                    v.revision = std::max(v.revision, own.revision);
            ++v.revision;
        }
        v.n = std::int64_t(i) + 1;
        v.at = 10 * v.n;
        v.message = p.message;
        v.sha = QStringLiteral("s%1").arg(i);
        v.by = QString::fromLatin1(p.by);
        v.peer = v.by == QLatin1String("dp");
        if (p.on >= 0)
            v.on = QStringLiteral("s%1").arg(p.on);
        if (p.held >= 0)
            v.held = QStringLiteral("s%1").arg(p.held);
        if (std::string(p.name) != "?") {
            v.items = Json::object();
            if (*p.name)
                v.items[item] = Json::array({p.name, false, false, ""});
        }
        for (const int read : p.tookIn)
            v.tookIn.append(QStringLiteral("s%1").arg(read));
        v.lastReadAt = p.readAt;
        versions.append(v);
    }
    return IndexHistory(versions);
}

// A test name from a case's words.
std::string caseName(const char* what) {
    std::string name;
    bool up = true;
    for (const char* c = what; *c; ++c) {
        if (*c == '\'')
            continue;
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += up ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            up = false;
        } else {
            up = true;
        }
    }
    return name;
}

// Every case table prints as its words, so test names never carry the
// bytes of a case.
template <typename Case>
    requires requires(const Case& c) { c.what; }
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

struct RaceCase {
    const char* what;
    std::vector<Publish> publishes;
    std::optional<RaceShape> expected;
    qint64 madeAt = 15; // d0 renamed f to "b" after the first version
    bool upload = false; // the change is f's upload, not its rename
    const char* item = "f"; // "tg-1": an item imported from the chat, which each device may take in
    const char* by = ""; // the device that renamed f, where the checker is told
};

class PeerRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(PeerRaceTest, ExcusesOnlyTheRace) {
    const RaceCase& c = GetParam();
    const IndexHistory history = historyOf(c.publishes, c.item);
    const QString last = QStringLiteral("s%1").arg(c.publishes.size() - 1);
    const QString item = QString::fromLatin1(c.item);
    const Change change = c.upload ? Change{item, Change::What::present, {}, c.madeAt}
                                   : Change{item, Change::What::name, QStringLiteral("b"), c.madeAt,
                                            QString::fromLatin1(c.by)};
    const auto shape = history.excuse(change, last);
    EXPECT_EQ(shape, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, PeerRaceTest,
    ::testing::Values(
        // d0's rename lands; d1's publish, built on the read before it, lands
        // over it; the peer reads d1's and publishes one above; d0 takes that.
        RaceCase{"another device's publish, then the peer's",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d0", 3, "a"}},
                 RaceShape::another},
        // The same as d0's index log has it: its next publish, holding its
        // rename before, left it out on reading the peer's index, one
        // revision above the rename's publish.
        RaceCase{"another device's publish, then the peer's, which d0 took over its rename",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d0", 3, "a", 1, 1}},
                 RaceShape::another},
        // d1 took d0's rename in and published it; the peer's publish from
        // before it lands over that, and d1 goes on from it: not its own
        // change to carry. d0 takes the peer's next index, above its rename.
        RaceCase{"another device that held it went on from the peer's index below it",
                 {{"d0", -1, "a"}, {"d0", 0, "b", 1, 0}, {"d1", 1, "b"}, {"dp", 0, "a"}, {"d1", 3, "a", 1, 2},
                  {"dp", 4, "a"}, {"d0", 5, "a", 1, 1}},
                 RaceShape::peersOwn},
        // d0 dropped its rename on reading d1's index, which stands on no
        // bare index: the peer's publish after that cannot have taken it.
        RaceCase{"dropped on reading another device's index, then the peer's",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"d0", 2, "a", 1, 1}, {"dp", 3, "a"}, {"d1", 4, "a"}},
                 std::nullopt},
        // The peer read only index 1, of revision 2, and published 2 again
        // over d0's rename of revision 3: an index that cannot have read it.
        RaceCase{"dropped on reading the peer's index of a revision below the rename's",
                 {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d0", 1, "b", 1, 0}, {"dp", 0, "a"}, {"d0", 3, "a", 1, 2}},
                 std::nullopt, 25},
        RaceCase{"dropped on reading the peer's index of a revision above the rename's",
                 {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d0", 1, "b", 1, 0}, {"dp", 0, "a", 1, -1, 0, 4}, {"d0", 3, "a", 1, 2}},
                 RaceShape::peersOwn, 25},
        // The peer's own publish, read before the rename, lands over it;
        // d1 builds on it and the peer publishes again.
        RaceCase{"the peer's own publish",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"dp", 0, "a"}, {"d1", 2, "a"}, {"dp", 3, "a"}, {"d0", 4, "a"}},
                 RaceShape::peersOwn},
        RaceCase{"the peer's own publish, taken at once",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"dp", 0, "a"}, {"d0", 2, "a"}}, RaceShape::peersOwn},
        // Not the race: the peer read the rename and left it alone; a device
        // of this system lost it afterwards.
        RaceCase{"the peer's read held the rename",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"dp", 1, "b"}, {"d1", 2, "a"}}, std::nullopt},
        RaceCase{"overwritten by a publish built on a read of it",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 1, "a"}, {"dp", 2, "a"}, {"d0", 3, "a"}}, std::nullopt},
        RaceCase{"devices of this system alone",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"d0", 2, "a"}}, std::nullopt},
        // The same with a publish of the peer's before the rename was made:
        // it cannot have read over it.
        RaceCase{"devices of this system alone, the peer having published before the rename",
                 {{"d0", -1, "a"}, {"dp", 0, "a"}, {"d0", 1, "b"}, {"d1", 1, "a"}, {"d0", 3, "a"}}, std::nullopt, 25},
        RaceCase{"devices of this system alone, the peer having published before the rename landed",
                 {{"d0", -1, "a"}, {"dp", 0, "a"}, {"d0", 1, "b"}, {"d1", 1, "a"}, {"d0", 3, "a", 1, 2}}, std::nullopt},
        RaceCase{"the peer published off the line the drive goes on from",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a", 2}, {"d0", 2, "a"}}, std::nullopt},
        RaceCase{"the rename never landed",
                 {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "a"}, {"d0", 2, "a"}}, std::nullopt},
        RaceCase{"put out again after the race, then lost",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d0", 3, "b"}, {"d1", 4, "a"}},
                 std::nullopt},
        RaceCase{"the overwritten version came before the rename was made",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d0", 3, "a"}}, std::nullopt, 25},
        RaceCase{"what the overwritten version held is unknown",
                 {{"d0", -1, "a"}, {"d0", 0, "?"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d0", 3, "a"}}, std::nullopt},
        // A late answer gives the peer a read from before the rename; it
        // lands over d1's publish, which went over the rename itself.
        RaceCase{"the peer's later publish built on the read before it",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"dp", 0, "a"}, {"d1", 2, "a"}, {"dp", 0, "a"}, {"d0", 4, "a"}},
                 RaceShape::peersOwn},
        // d2 takes the peer's index over its own rename, and merges d0's,
        // which went on from d1's without the peer's: the drive goes on from both.
        RaceCase{"taken from the peer and merged with another line",
                 {{"d0", -1, "a"}, {"d2", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d2", 3, "a", 1, 1},
                  {"d0", 2, "a"}, {"d2", 5, "a", 1, 4}},
                 RaceShape::another},
        RaceCase{"merged with a line that read the rename and left it out",
                 {{"d0", -1, "a"}, {"d2", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d2", 3, "a", 1, 1},
                  {"d0", 1, "a"}, {"d2", 5, "a", 1, 4}},
                 std::nullopt},
        // The peer published before d1's late publish landed; d0's, built
        // on the read before that, goes over it on the peer's line. d1,
        // reading an index on a bare one of no higher revision than its own
        // publish, puts the rename out again.
        RaceCase{"a late publish that went under, on a line through the peer's",
                 {{"d0", -1, "a"}, {"dp", 0, "a"}, {"d0", 1, "a"}, {"d1", 0, "b"}, {"d0", 2, "a"}, {"d1", 4, "a", 1, 3}},
                 std::nullopt, 5},
        // The pin gone, two devices send an index each: d0's, built on the
        // read before d1's rename, is pinned over d1's, and the peer goes on from it.
        RaceCase{"a new index message pinned over it",
                 {{"d0", -1, "a"}, {"d1", 0, "b", 2}, {"d0", 0, "a", 3}, {"dp", 2, "a", 3}, {"d1", 3, "a", 3}},
                 RaceShape::another},
        // The index message gone, the peer sends a new one (msg 3) built on
        // the read before d0's rename; d0's late publish lands in the old
        // message after it was sent and before it was pinned.
        RaceCase{"the peer's new index message sent before it and pinned after",
                 {{"d0", -1, "a"}, {"dp", 0, "a", 3}, {"d0", 0, "b"}, {"dp", 1, "a", 3, -1, 45}, {"d0", 3, "a", 3, 2}},
                 RaceShape::peersOwn},
        RaceCase{"the peer's new index message read pinned before it landed only",
                 {{"d0", -1, "a"}, {"dp", 0, "a", 3, -1, 25}, {"d0", 0, "b"}, {"d1", 1, "a", 3}}, std::nullopt},
        RaceCase{"a new index message built on a read of it",
                 {{"d0", -1, "a"}, {"d1", 0, "b", 2}, {"d0", 1, "a", 3}, {"dp", 2, "a", 3}, {"d1", 3, "a", 3}},
                 std::nullopt},
        // d0 read the rename and deleted f for good; the peer's publish from
        // before both lands over them, and d0 merges what it held back in:
        // f stands again from the peer's line, under its old name.
        RaceCase{"merged with what a device held after deleting it",
                 {{"d0", -1, "a"}, {"d2", 0, "b"}, {"d0", 1, ""}, {"dp", 0, "a"}, {"d1", 3, "a"}, {"d0", 4, "a", 1, 2}},
                 RaceShape::peersOwn},
        RaceCase{"deleted, and left out by a device that read it on the other line",
                 {{"d0", -1, "a"}, {"d2", 0, "b"}, {"d0", 1, ""}, {"d1", 1, "a"}, {"dp", 3, "a"}, {"d0", 4, "a", 1, 2}},
                 std::nullopt},
        // d0 renames again ("c") over its own "b"; the peer's new index
        // message, built on the read before both, is pinned over them, and
        // d0 takes it over what it held: "c" went under, and "b" with it.
        RaceCase{"renamed again, and both went under the peer's new index message",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d0", 1, "c", 1, 1}, {"dp", 0, "a", 3}, {"d0", 3, "a", 3, 2}},
                 RaceShape::peersOwn},
        // What d0 held went under the peer's, but the drive goes on from d1's
        // publish built on the read before the rename, in the old message.
        RaceCase{"renamed again, lost on a line without the peer",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d0", 1, "c", 1, 1}, {"dp", 0, "a", 3}, {"d1", 0, "a"},
                  {"d0", 4, "a", 1, 2}},
                 std::nullopt},
        RaceCase{"renamed again, read with the rename by the peer",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d0", 1, "c", 1, 1}, {"dp", 1, "a", 3}, {"d0", 3, "a", 3, 2}},
                 std::nullopt},
        // The owner deleted the index message just after d1's rename landed
        // there; d0, holding only its own publish from before, sends a new
        // one, and the peer goes on from it without having read the rename.
        RaceCase{"a new index message from what its device held",
                 {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d1", 1, "b"}, {"d0", 0, "a", 3, 0}, {"dp", 3, "a", 3},
                  {"d2", 4, "a", 3}},
                 RaceShape::another},
        RaceCase{"a new index message from what its device held, the peer having read the rename",
                 {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d1", 1, "b"}, {"d0", 0, "a", 3, 0}, {"dp", 2, "a", 3},
                  {"d2", 4, "a", 3}},
                 std::nullopt},
        // The owner deleted the index message just after d1's rename landed
        // there; the peer, having found nothing pinned, sends a new one built
        // on its read from before it, and the drive goes on from there. d1
        // takes it over what it held.
        RaceCase{"the peer's new index message after the owner deleted the one that held it",
                 {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d1", 1, "b", 1, 1}, {"dp", 1, "a", 3}, {"dp", 3, "a", 3},
                  {"d2", 4, "a", 3}, {"d1", 5, "a", 3, 2}},
                 RaceShape::peersOwn},
        // The index message gone, d0 sends its rename in a new one (2),
        // which d1 builds on; the peer's new one (3), built on the read
        // before both and above the revision it knew last (3), is pinned
        // over it, and d0 takes it over what it held.
        // The owner deletes 3: d1 sends what it held in a new one (4), and
        // d0, which took the rename's loss as the peer's delete, merges it.
        RaceCase{"a device that took the peer's index merges what went under it, sent again",
                 {{"d0", -1, "a"}, {"d0", 0, "b", 2, 0}, {"d1", 1, "b", 2}, {"dp", 0, "a", 3, -1, 0, 4}, {"d0", 3, "a", 3, 1},
                  {"d1", 2, "b", 4, 2}, {"d0", 5, "a", 4, 4}},
                 RaceShape::peersOwn},
        // The same, with the peer's message read pinned after the later ones
        // landed: d0's merge counts as gone under it, yet went on from it.
        RaceCase{"the same, with the peer's index read pinned late",
                 {{"d0", -1, "a"}, {"d0", 0, "b", 2, 0}, {"d1", 1, "b", 2}, {"dp", 0, "a", 3, -1, 0, 4}, {"d0", 3, "a", 3, 1, 75},
                  {"d1", 2, "b", 4, 2}, {"d0", 5, "a", 4, 4}, {"d1", 5, "b", 4, 5}, {"d0", 7, "a", 4, 6}},
                 RaceShape::peersOwn},
        RaceCase{"what went under the peer's index, sent again, left out by a device that never took it",
                 {{"d0", -1, "a"}, {"d0", 0, "b", 2, 0}, {"d1", 1, "b", 2}, {"dp", 0, "a", 3}, {"d0", 3, "a", 3, 1},
                  {"d1", 2, "b", 4, 2}, {"d2", 5, "a", 4, 0}},
                 std::nullopt},
        // Both d1 and d2 take f in, each under a publish of the peer's built
        // on the read before it; d1 takes the peer's index over its own.
        // d0, which took d2's in, sends it again, and d1 leaves it out.
        RaceCase{"a device that took the peer's index leaves out what another took in from under it",
                 {{"d0", -1, ""}, {"d1", 0, "a", 1, 0}, {"dp", 0, ""}, {"d2", 2, "a"}, {"dp", 2, ""},
                  {"d1", 4, "", 1, 1}, {"d0", 4, "a", 1, -1, 0, 0, {3}}, {"d1", 6, "", 1, 5}},
                 RaceShape::peersOwn, 15, true},
        RaceCase{"a device that took the peer's index leaves out what another made again",
                 {{"d0", -1, ""}, {"d1", 0, "a", 1, 0}, {"dp", 0, ""}, {"d2", 2, "a"}, {"dp", 2, ""},
                  {"d1", 4, "", 1, 1}, {"d0", 4, "a"}, {"d1", 6, "", 1, 5}},
                 std::nullopt, 15, true},
        // An item imported from the chat is one item wherever it is taken
        // in: d0, scanning the chat over the peer's index, takes it in again,
        // and d1, which took it as the peer's delete, keeps it deleted.
        RaceCase{"a device that took the peer's index leaves out an import another took in again",
                 {{"d0", -1, ""}, {"d1", 0, "a", 1, 0}, {"dp", 0, ""}, {"d2", 2, "a"}, {"dp", 2, ""},
                  {"d1", 4, "", 1, 1}, {"d0", 4, "a"}, {"d1", 6, "", 1, 5}},
                 RaceShape::peersOwn, 15, true, "tg-1"},
        // Both take one message of the chat in, d1 first at a revision above
        // the peer's bare index, d0 then below it; the peer's, built on the
        // read before both, lands over them: d0 takes it as the peer's
        // delete, and d1 takes d0's.
        RaceCase{"an import another device took as the peer's delete, left out by one that took it in above",
                 {{"dp", -1, ""}, {"d1", 0, "a", 1, -1, 0, 4}, {"d0", 0, "a", 1, -1, 0, 2}, {"dp", 0, "", 1, -1, 0, 3},
                  {"d0", 3, "", 1, 2}, {"d1", 4, "", 1, 1}},
                 RaceShape::peersOwn, 15, true, "tg-1"},
        RaceCase{"the same, an upload of one id by both",
                 {{"dp", -1, ""}, {"d1", 0, "a", 1, -1, 0, 4}, {"d0", 0, "a", 1, -1, 0, 2}, {"dp", 0, "", 1, -1, 0, 3},
                  {"d0", 3, "", 1, 2}, {"d1", 4, "", 1, 1}},
                 std::nullopt, 15, true},
        // d1 renames to "b" on the peer's line; d0 leaves that out.
        RaceCase{"a device that took the peer's index leaves out the change made again on its line",
                 {{"d0", -1, "a"}, {"d0", 0, "b", 2, 0}, {"dp", 0, "a", 3}, {"d0", 2, "a", 3, 1}, {"d1", 3, "b", 3},
                  {"d0", 4, "a", 3, 3}},
                 std::nullopt},
        // The owner deleted the index message just after d1's rename landed
        // there. d0, having read it but taken in nothing, sends a new one
        // from what it held, and d2's new one, built on the read before the
        // rename, is the one the drive goes on from. d0's next publish goes
        // under the peer's, built on the read before it; d1 puts the rename
        // out again, d2 lands over it from the peer's read, and the peer goes
        // on from d2's: d0 takes the peer's line, not what it held.
        RaceCase{"put out again over another device's new index message, what a device held having gone under the peer's",
                 {{"d0", -1, "a"}, {"d1", 0, "b"}, {"d0", 1, "a", 3, 0}, {"d2", 0, "a", 4}, {"d0", 3, "a", 4, 2},
                  {"dp", 3, "a", 4}, {"d1", 5, "b", 4, 1}, {"d2", 5, "a", 4, 3}, {"dp", 7, "a", 4},
                  {"d0", 8, "a", 4, 4}, {"d1", 9, "a", 4, 6}},
                 RaceShape::another},
        RaceCase{"put out again over another device's new index message, the peer having read what that device held",
                 {{"d0", -1, "a"}, {"d1", 0, "b"}, {"d0", 1, "a", 3, 0}, {"d2", 0, "a", 4}, {"d0", 3, "a", 4, 2},
                  {"dp", 4, "a", 4}, {"d1", 5, "b", 4, 1}, {"d2", 5, "a", 4, 3}, {"dp", 7, "a", 4},
                  {"d0", 8, "a", 4, 4}, {"d1", 9, "a", 4, 6}},
                 std::nullopt},
        // d1's publish over the rename is followed by the peer's, which d0
        // takes in, dropping its rename under it; d1's own publish of that
        // revision then lands over the peer's, and d0 publishes from its
        // read of that: the drive went on from the peer's index through d0.
        RaceCase{"the peer's index taken in before another device's that went over it",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d1", 2, "a"},
                  {"d0", 4, "a", 1, 1, 0, 0, {3}}},
                 RaceShape::another},
        RaceCase{"the peer's index of no higher revision taken in before another device's",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a", 1, -1, 0, 2}, {"d1", 2, "a"},
                  {"d0", 4, "a", 1, 1, 0, 0, {3}}},
                 std::nullopt},
        RaceCase{"another device's index taken in before its last read",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"d2", 2, "a"}, {"d1", 2, "a"},
                  {"d0", 4, "a", 1, 1, 0, 0, {3}}},
                 std::nullopt},
        RaceCase{"the peer's index that went over it never taken in",
                 {{"d0", -1, "a"}, {"d0", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d1", 2, "a"},
                  {"d0", 4, "a", 1, 1}},
                 std::nullopt},
        // The race as ever: d1 over d0's rename, the peer over d1's, and d0
        // takes the peer's in. Then the old message goes and the peer's
        // older one (5), sent before it all, is pinned again: d0 publishes
        // there, and what it took in, though that went under, is still on
        // the line.
        RaceCase{"taken in, then an older message of the peer's pinned again",
                 {{"d0", -1, "a"}, {"dp", 0, "a", 5, -1, 65}, {"d1", 0, "a"}, {"d0", 2, "b", 1, 0}, {"d1", 2, "a"},
                  {"dp", 4, "a"}, {"d0", 1, "a", 5, 3, 0, 5, {5}}},
                 RaceShape::another, 35},
        RaceCase{"never taken in, then an older message of the peer's pinned again",
                 {{"d0", -1, "a"}, {"dp", 0, "a", 5, -1, 65}, {"d1", 0, "a"}, {"d0", 2, "b", 1, 0}, {"d1", 2, "a"},
                  {"dp", 4, "a"}, {"d0", 1, "a", 5, 3, 0, 5}},
                 std::nullopt, 35},
        // d0's rename, built on the read before the peer's publish, lands
        // late over it; d1's, built on the peer's, lands over the rename,
        // and d0 drops it reading that. The peer's index was taken first,
        // but made after the rename's read and above its revision: d0
        // cannot tell it from one that read the rename, and no more can
        // anyone whether the peer publishes again.
        RaceCase{"a late publish over the peer's, then under another device's built on it",
                 {{"d0", -1, "a"}, {"dp", 0, "a", 1, -1, 0, 3}, {"d0", 0, "b", 1, 0}, {"d1", 1, "a"},
                  {"d0", 3, "a", 1, 2}},
                 RaceShape::another},
        RaceCase{"a late publish over the peer's index of its own revision, then under another device's",
                 {{"d0", -1, "a"}, {"dp", 0, "a", 1, -1, 0, 2}, {"d0", 0, "b", 1, 0}, {"d1", 1, "a"},
                  {"d0", 3, "a", 1, 2}},
                 std::nullopt},
        // d2 renames f to "a" and back to "b"; its command waits on a sync,
        // while d0, in a new message from a read before the first rename,
        // still lists "b". d1's publish from the read before the second
        // lands over it, the peer goes on from d1's, and d2 takes that.
        RaceCase{"a rename back, its command sent before another device's index listing the old name",
                 {{"d2", -1, "b"}, {"d2", 0, "a", 1, 0}, {"d0", 0, "b", 3}, {"d2", 2, "a", 3, 1}, {"d2", 3, "b", 3, 3},
                  {"d1", 3, "a", 3}, {"dp", 5, "a", 3}, {"d2", 6, "a", 3, 4}},
                 RaceShape::another, 25, false, "f", "d2"},
        RaceCase{"a rename back, its command sent before another device's index, its device not told",
                 {{"d2", -1, "b"}, {"d2", 0, "a", 1, 0}, {"d0", 0, "b", 3}, {"d2", 2, "a", 3, 1}, {"d2", 3, "b", 3, 3},
                  {"d1", 3, "a", 3}, {"dp", 5, "a", 3}, {"d2", 6, "a", 3, 4}},
                 std::nullopt, 25},
        // f comes in after the peer's read; d1 renames it. The peer's new
        // index message, built on that read (no f at all), is pinned over
        // the rename; d2 goes on from it with what it held (f, old name),
        // the peer publishes over that, and d1 takes the peer's line.
        RaceCase{"the peer's new index message from before the item came in",
                 {{"d1", -1, ""}, {"d2", 0, "a"}, {"d1", 1, "b", 1, 0}, {"dp", 0, "", 3}, {"d2", 3, "a", 3, 1},
                  {"dp", 4, "a", 3}, {"d2", 5, "a", 3, 4}, {"d1", 6, "a", 3, 2}},
                 RaceShape::peersOwn, 25},
        RaceCase{"a new index message from before the item came in, without the peer after it",
                 {{"d1", -1, ""}, {"d2", 0, "a"}, {"d1", 1, "b", 1, 0}, {"dp", 0, "", 3}, {"d2", 3, "a", 3, 1},
                  {"d0", 4, "a", 3}, {"d2", 5, "a", 3, 4}, {"d1", 6, "a", 3, 2}},
                 std::nullopt, 25},
        RaceCase{"only the peer's publish held it",
                 {{"d0", -1, "a"}, {"dp", 0, "b"}, {"d1", 0, "a"}, {"dp", 2, "a"}, {"d0", 3, "a"}}, std::nullopt},
        // The peer's publish from before d1's rename lands over it, and d0,
        // having read the rename, puts it out again. The owner deletes the
        // index message: the peer sends a new one from what it held, d1
        // another, which the drive goes on from (the peer too, with the
        // rename). The owner deletes that one as well; the peer's older
        // message is pinned again and d1 takes it over what it held.
        RaceCase{"the peer's older new index message pinned again",
                 {{"d1", -1, "a"}, {"d1", 0, "b"}, {"dp", 0, "a"}, {"d0", 1, "b"}, {"dp", 2, "a", 3},
                  {"d1", 3, "b", 4, 1}, {"dp", 5, "b", 4}, {"d1", 4, "a", 3, 5}},
                 RaceShape::peersOwn},
        RaceCase{"the peer's older new index message pinned again, built on a read of it",
                 {{"d1", -1, "a"}, {"d1", 0, "b"}, {"dp", 0, "a"}, {"d0", 1, "b"}, {"dp", 3, "a", 3},
                  {"d1", 3, "b", 4, 1}, {"dp", 5, "b", 4}, {"d1", 4, "a", 3, 5}},
                 std::nullopt},
        // An empty chat: d0 and the peer each start a drive at once, d0's
        // index (2) holding its upload. The peer's (3), built on no read, is
        // pinned over it; the peer goes on from its own, one revision above
        // d0's, and d0 takes that as the peer's delete.
        RaceCase{"the peer's new drive, built on no read, pinned over the first upload",
                 {{"d0", -1, "b", 2}, {"dp", -1, "", 3}, {"dp", 1, "", 3}, {"d0", 2, "", 3, 0}},
                 RaceShape::peersOwn, 5, true},
        RaceCase{"another device's new drive, built on no read, that the peer went on from",
                 {{"d0", -1, "b", 2}, {"d1", -1, "", 3}, {"dp", 1, "", 3}, {"d0", 2, "", 3, 0}},
                 RaceShape::another, 5, true},
        // d0 builds on the peer's first index itself, one of no higher
        // revision in another message: it merges that, so the upload stays.
        RaceCase{"the peer's new drive taken at once",
                 {{"d0", -1, "b", 2}, {"dp", -1, "", 3}, {"d0", 1, "", 3, 0}}, std::nullopt, 5, true},
        RaceCase{"another device's new drive, without the peer",
                 {{"d0", -1, "b", 2}, {"d1", -1, "", 3}, {"d1", 1, "", 3}, {"d0", 2, "", 3, 0}},
                 std::nullopt, 5, true},
        RaceCase{"the peer's new drive, the upload put out again over it and read by the peer",
                 {{"d0", -1, "b", 2}, {"dp", -1, "", 3}, {"dp", 1, "", 3}, {"d0", 2, "b", 3, 0}, {"dp", 3, "", 3}},
                 std::nullopt, 5, true}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return caseName(info.param.what); });

// Whether a publish of the peer (version 2 unless named) went under a later
// one built on a read from before it, and which.
struct UnderCase {
    const char* what;
    std::vector<Publish> publishes;
    std::optional<int> under;
    int peers = 2;
};

class PeerWentUnderTest : public ::testing::TestWithParam<UnderCase> {};

TEST_P(PeerWentUnderTest, OnlyUnderAPublishBuiltOnAnOlderRead) {
    const UnderCase& c = GetParam();
    const IndexHistory history = historyOf(c.publishes);
    const auto under = history.wentUnderOlderRead(QStringLiteral("s%1").arg(c.peers));
    EXPECT_EQ(under, c.under ? std::optional(QStringLiteral("s%1").arg(*c.under)) : std::nullopt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, PeerWentUnderTest,
    ::testing::Values(
        // The index message gone, the peer sends a new one (3) with its
        // rename; its pin fails, and d0, which found nothing pinned, sends
        // one (4) from what it held, pinned over it.
        UnderCase{"a new index built on what its device held before it",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b", 3}, {"d0", 0, "a", 4}, {"d1", 3, "a", 4}}, 3},
        // d1 sends a new index (3) before the peer's publish lands in the
        // old message, and pins it after: the drive goes on from it.
        UnderCase{"a new index message sent before it and pinned after",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d1", 1, "a", 3}, {"dp", 1, "b"}, {"d1", 2, "a", 3, -1, 60}}, 2, 3},
        UnderCase{"a new index message read before it only",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d1", 1, "a", 3, -1, 35}, {"dp", 1, "b"}}, std::nullopt, 3},
        UnderCase{"a new index message the drive left before it",
                  {{"d0", -1, "a"}, {"d1", 0, "a", 3}, {"d0", 0, "a"}, {"dp", 2, "b"}, {"d0", 3, "b"}}, std::nullopt, 3},
        UnderCase{"a new drive built on no read",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b", 3}, {"d2", -1, "", 4}}, 3},
        UnderCase{"overwritten in its message by a late publish",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b"}, {"d0", 1, "a"}}, 3},
        // The peer's own next publish, built on a read from before its first.
        UnderCase{"under its own later publish",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b"}, {"d0", 2, "b"}, {"dp", 1, "a"}}, 4},
        UnderCase{"read and built on", {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b"}, {"d0", 2, "b"}}, std::nullopt},
        UnderCase{"a new index built on a read of it",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b", 3}, {"d0", 2, "b", 4}}, std::nullopt},
        // d0's late publish goes into another message, which is not pinned over it.
        UnderCase{"a late publish into an older message",
                  {{"d0", -1, "a", 3}, {"d1", 0, "a"}, {"dp", 1, "b"}, {"d0", 0, "a", 3}}, std::nullopt},
        UnderCase{"nothing after it", {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", 1, "b"}}, std::nullopt},
        // An older read went under it earlier, not over it.
        UnderCase{"an older read that landed before it",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d0", 0, "a"}, {"dp", 2, "b"}, {"d1", 3, "b"}}, std::nullopt, 3}),
    [](const ::testing::TestParamInfo<UnderCase>& info) { return caseName(info.param.what); });

// Whether a publish of the peer (the last version unless named) in a new
// index message, its own or another device's, went over publishes of other
// devices taken after the read that message was built on, and which: the
// others then take it as another lineage, which cannot carry what it deleted.
class PeerWentOverTest : public ::testing::TestWithParam<UnderCase> {};

TEST_P(PeerWentOverTest, OnlyANewMessageOverOthersUnread) {
    const UnderCase& c = GetParam();
    const IndexHistory history = historyOf(c.publishes);
    const QString peers = QStringLiteral("s%1").arg(c.peers < 0 ? qsizetype(c.publishes.size()) - 1 : c.peers);
    const auto over = history.wentOverUnread(peers);
    EXPECT_EQ(over, c.under ? std::optional(QStringLiteral("s%1").arg(*c.under)) : std::nullopt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, PeerWentOverTest,
    ::testing::Values(
        // The owner deleted message 1 after d0's and d1's publishes; the
        // peer sends a new message from what it held, built on its read of 1.
        UnderCase{"a new index message built on a read from before others' publishes",
                  {{"d0", -1, "a"}, {"dp", 0, "a"}, {"d1", 1, "a"}, {"d0", 2, "a"}, {"dp", 1, "a", 2}}, 2, -1},
        UnderCase{"a new index message built on the last read",
                  {{"d0", -1, "a"}, {"dp", 0, "a"}, {"d1", 1, "a"}, {"d0", 2, "a"}, {"dp", 3, "a", 2}}, std::nullopt, -1},
        // d0 sends a new message while the peer's lands in the old one: not pinned over it.
        UnderCase{"an edit in the message it knew",
                  {{"d0", -1, "a"}, {"dp", 0, "a"}, {"d1", 1, "a"}, {"d0", 2, "a"}, {"dp", 1, "a"}}, std::nullopt, -1},
        UnderCase{"over its own publish only",
                  {{"d0", -1, "a"}, {"dp", 0, "a"}, {"dp", 1, "a"}, {"dp", 1, "a", 2}}, std::nullopt, -1},
        UnderCase{"a new drive built on no read",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"dp", -1, "a", 2}}, std::nullopt, -1},
        // d2's new message, built on the read before d0's publish, is
        // pinned over it, and the peer publishes there.
        UnderCase{"a publish in another device's new index message built on a read from before others' publishes",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d0", 1, "a"}, {"d2", 1, "a", 2}, {"dp", 3, "a", 2}}, 2, -1},
        UnderCase{"a publish in another device's new index message built on the last read",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d0", 1, "a"}, {"d2", 2, "a", 2}, {"dp", 3, "a", 2}}, std::nullopt, -1},
        UnderCase{"a publish in another device's new index message, after the one it covered was merged in",
                  {{"d0", -1, "a"}, {"d1", 0, "a"}, {"d0", 1, "a"}, {"d2", 1, "a", 2}, {"d0", 3, "a", 2, 2},
                   {"dp", 4, "a", 2}},
                  std::nullopt, -1}),
    [](const ::testing::TestParamInfo<UnderCase>& info) { return caseName(info.param.what); });

// Whether a device that read nothing pinned at `at` read it while a new
// index message of the peer, taken at 100, stood pinned.
struct PinnedCase {
    const char* what;
    std::optional<PinTimes> pins; // when its message was pinned and unpinned; none where unknown
    qint64 at;
    bool pinned;
};

class PeerPinnedTest : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PeerPinnedTest, FromWhenThePinLanded) {
    const PinnedCase& c = GetParam();
    IndexVersion v;
    v.at = 100;
    v.peer = true;
    EXPECT_EQ(stoodPinnedAt(v, c.pins, c.at), c.pinned) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PeerPinnedTest,
    ::testing::Values(PinnedCase{"read after it was sent, before its pin landed", PinTimes{{900}, {}}, 112, false},
                      PinnedCase{"read after its pin landed", PinTimes{{105}, {}}, 112, true},
                      PinnedCase{"pinned only after the read", PinTimes{{105}, {}}, 105, false},
                      PinnedCase{"its message pinned before it was edited in", PinTimes{{40}, {}}, 112, true},
                      PinnedCase{"read before it was taken", PinTimes{{40}, {}}, 90, false},
                      PinnedCase{"its message never pinned", PinTimes{}, 112, false},
                      // The owner unpinned the message; the peer edited it in and its pin failed.
                      PinnedCase{"unpinned before it was edited in, pinned again after the read",
                                 PinTimes{{40, 120}, {60}}, 112, false},
                      PinnedCase{"unpinned after it was edited in, before the read", PinTimes{{40}, {105}}, 112, false},
                      PinnedCase{"unpinned before it was edited in, pinned again before the read",
                                 PinTimes{{40, 105}, {60}}, 112, true},
                      PinnedCase{"unpinned only after the read", PinTimes{{40}, {150}}, 112, true},
                      PinnedCase{"no pin times kept", std::nullopt, 112, true},
                      PinnedCase{"no pin times kept, read before it", std::nullopt, 100, false}),
    [](const ::testing::TestParamInfo<PinnedCase>& info) { return caseName(info.param.what); });

// What a publish sent once nothing was pinned (the last line) was built on,
// from its device's index.log. Each earlier line reads or publishes "sN" of
// revision N (0: a read that found nothing pinned; -N: a publish of
// revision N the chat never took).
struct UnpinnedCase {
    const char* what;
    std::vector<std::pair<const char*, int>> lines;
    int revision;
    std::optional<int> on;
};

class PeerBuiltOnTest : public ::testing::TestWithParam<UnpinnedCase> {};

TEST_P(PeerBuiltOnTest, WhatItsDeviceHeld) {
    const UnpinnedCase& c = GetParam();
    QList<Json> lines;
    for (const auto& [kind, n] : c.lines)
        lines.append(Json{{kind, n ? Json((n > 0 ? "s" : "u") + std::to_string(std::abs(n))) : Json()}});
    lines.append(Json{{"publish", "new"}, {"on", Json()}, {"pinGone", true}, {"revision", c.revision}});
    const auto revisionOf = [](const QString& sha) -> std::optional<std::int64_t> {
        return sha.startsWith(QLatin1Char('s')) ? std::optional(sha.mid(1).toLongLong()) : std::nullopt;
    };
    EXPECT_EQ(builtOnOnceUnpinned(lines, lines.size() - 1, revisionOf),
              c.on ? std::optional(QStringLiteral("s%1").arg(*c.on)) : std::nullopt)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PeerBuiltOnTest,
    ::testing::Values(UnpinnedCase{"its last read", {{"read", 7}, {"read", 0}}, 8, 7},
                      UnpinnedCase{"its own publish after its last read", {{"read", 7}, {"publish", 8}, {"read", 0}}, 9, 8},
                      // Killed before its state took the later read.
                      UnpinnedCase{"an earlier read one below it", {{"read", 7}, {"read", 9}, {"read", 0}}, 8, 7},
                      // It took its last read in with a change of its own
                      // that never went out, one revision up.
                      UnpinnedCase{"its last read, two below it", {{"read", 6}, {"read", 7}, {"read", 0}}, 9, 7},
                      // A plan saved but never sent took a revision.
                      UnpinnedCase{"its own publish read back, a revision skipped",
                                   {{"publish", 556}, {"read", 556}, {"read", 0}, {"read", 0}},
                                   558,
                                   556},
                      // A bare index of another message, merged: the publish
                      // goes one above the larger of the two.
                      UnpinnedCase{"a read below its own publish, taken in after it",
                                   {{"read", 149}, {"publish", 151}, {"read", 150}, {"read", 0}},
                                   152,
                                   150},
                      // Its send refused ("u": never in the chat), the next
                      // publish holds what it held and its own changes.
                      UnpinnedCase{"its own publish that never landed",
                                   {{"read", 99}, {"publish", 100}, {"read", 0}, {"publish", -101}},
                                   102,
                                   100},
                      UnpinnedCase{"nothing read since it started over", {{"read", 7}, {"wiped", 0}, {"read", 0}}, 8,
                                   std::nullopt},
                      UnpinnedCase{"nothing read", {{"read", 0}}, 1, std::nullopt},
                      UnpinnedCase{"only reads above it", {{"read", 9}, {"read", 0}}, 8, std::nullopt}),
    [](const ::testing::TestParamInfo<UnpinnedCase>& info) { return caseName(info.param.what); });

// What a device's publish held: its own publish before, never one from
// before the run started it over, nor itself sent again.
TEST(PeerOwnPublishBefore, ItsOwnPublishBeforeSinceItStartedOver) {
    const QList<Json> lines = {Json{{"read", "r1"}},       Json{{"publish", "p1"}}, Json{{"publish", "p2"}},
                               Json{{"publish", "p2"}},    Json{{"read", "r2"}},    Json{{"wiped", 5}},
                               Json{{"read", Json()}},     Json{{"publish", "p3"}}, Json{{"publish", "p4"}}};
    const std::map<QString, QString> held = ownPublishBefore(lines);
    EXPECT_EQ(held, (std::map<QString, QString>{{"p2", "p1"}, {"p4", "p3"}}));
}

// What a device's publish took in besides the read it was built on: the
// reads since its publish before, each once, never one from before the run
// started it over.
TEST(PeerReadsTakenIn, TheReadsSinceItsPublishBeforeButTheLast) {
    const QList<Json> lines = {Json{{"read", "r1"}},
                               Json{{"publish", "p1"}, {"on", "r1"}},
                               Json{{"read", "r2"}},
                               Json{{"read", "r3"}},
                               Json{{"read", "r2"}},
                               Json{{"read", "r4"}},
                               Json{{"publish", "p2"}, {"on", "r4"}},
                               Json{{"read", "r5"}},
                               Json{{"wiped", 5}},
                               Json{{"read", Json()}},
                               Json{{"read", "r6"}},
                               Json{{"publish", "p3"}, {"on", "r6"}},
                               Json{{"read", "r7"}},
                               Json{{"publish", "p4"}}};
    const std::map<QString, QList<QString>> took = readsTakenIn(lines);
    EXPECT_EQ(took, (std::map<QString, QList<QString>>{{"p2", {"r3", "r2"}}, {"p4", {"r7"}}}));
}

// Whether the peer's rename to "b", written off as only attempted at 100,
// came back: a publish of the peer that holds it was read pinned since.
struct AgainCase {
    const char* what;
    std::vector<Publish> publishes;
    bool again;
};

class PeerReadAgainTest : public ::testing::TestWithParam<AgainCase> {};

TEST_P(PeerReadAgainTest, OnlyFromThePeersPublishPinnedAgain) {
    const AgainCase& c = GetParam();
    const IndexHistory history = historyOf(c.publishes);
    EXPECT_EQ(history.peerReadAgain(Change{QStringLiteral("f"), Change::What::name, QStringLiteral("b"), 15}, 100), c.again)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, PeerReadAgainTest,
    ::testing::Values(
        // The peer's new index message (3) went under d0's (4); the owner
        // deleted d0's, and the pin fell back to the peer's.
        AgainCase{"its message pinned again", {{"d0", -1, "a"}, {"dp", 0, "b", 3, -1, 200}, {"d0", 0, "a", 4, -1, 90}}, true},
        AgainCase{"read only before it was written off",
                  {{"d0", -1, "a"}, {"dp", 0, "b", 3, -1, 40}, {"d0", 0, "a", 4, -1, 200}},
                  false},
        AgainCase{"the peer's publish read again without it",
                  {{"d0", -1, "a"}, {"dp", 0, "b", 3}, {"dp", 1, "a", 3, -1, 200}, {"d0", 0, "a", 4, -1, 90}},
                  false},
        AgainCase{"another device's publish read again with it",
                  {{"d0", -1, "a"}, {"dp", 0, "b", 3}, {"d1", 0, "b", 5, -1, 200}, {"d0", 0, "a", 4, -1, 90}},
                  false}),
    [](const ::testing::TestParamInfo<AgainCase>& info) { return caseName(info.param.what); });

// Whether the peer's own rename to "b" (made at 15) is lost to its own later
// publish built on a read from before it: the race with the peer as its victim.
struct OwnLossCase {
    const char* what;
    std::vector<Publish> publishes;
    bool lost;
};

class PeersOwnLossTest : public ::testing::TestWithParam<OwnLossCase> {};

TEST_P(PeersOwnLossTest, OnlyUnderItsOwnOlderRead) {
    const OwnLossCase& c = GetParam();
    const IndexHistory history = historyOf(c.publishes);
    EXPECT_EQ(history.lostToPeersOwn(Change{QStringLiteral("f"), Change::What::name, QStringLiteral("b"), 15},
                                     QStringLiteral("s%1").arg(c.publishes.size() - 1)),
              c.lost)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Histories, PeersOwnLossTest,
    ::testing::Values(
        // The owner deleted the index message d0 published the rename in
        // (2); the peer's older message (1) was pinned again, and the peer
        // published there from its read of 0, from before its rename.
        OwnLossCase{"its later publish built on a read from before it",
                    {{"d0", -1, "a"}, {"dp", 0, "b"}, {"d0", 1, "b"}, {"dp", 0, "a"}, {"d0", 3, "a"}},
                    true},
        // d0 sent a new index message (2), and the peer renamed there; the
        // owner deleted it, message 1 was pinned again, and the peer
        // published there from its read of 0, from before its rename.
        OwnLossCase{"its older message pinned again and published over from a read before it",
                    {{"d0", -1, "a"}, {"d0", 0, "a", 2}, {"dp", 1, "b", 2}, {"d0", 2, "b", 2}, {"dp", 0, "a"},
                     {"d0", 4, "a"}},
                    true},
        OwnLossCase{"under another device's publish built on an older read",
                    {{"d0", -1, "a"}, {"dp", 0, "b"}, {"d1", 0, "a"}, {"d0", 2, "a"}},
                    false},
        OwnLossCase{"its later publish built on a read of it",
                    {{"d0", -1, "a"}, {"dp", 0, "b"}, {"d0", 1, "b"}, {"dp", 2, "a"}, {"d0", 3, "a"}},
                    false},
        OwnLossCase{"its older-read publish off the line, a device having read the rename and left it out",
                    {{"d0", -1, "a"}, {"dp", 0, "b"}, {"dp", 0, "a", 3}, {"d0", 1, "a"}},
                    false}),
    [](const ::testing::TestParamInfo<OwnLossCase>& info) { return caseName(info.param.what); });

// An upload and a favourite are judged as a name is.
TEST(PeerRaceTest, AnUploadAndAFavouriteGoUnderAsANameDoes) {
    QList<IndexVersion> versions;
    auto add = [&](const char* by, int on, Json items) {
        IndexVersion v;
        v.n = versions.size() + 1;
        v.at = 10 * v.n;
        v.message = 7;
        v.sha = QStringLiteral("s%1").arg(versions.size());
        v.by = QString::fromLatin1(by);
        v.peer = v.by == QLatin1String("dp");
        if (on >= 0)
            v.on = QStringLiteral("s%1").arg(on);
        v.items = std::move(items);
        versions.append(v);
    };
    add("d0", -1, {{"x", Json::array({"x", false, false, ""})}});
    add("d0", 0, {{"x", Json::array({"x", true, false, ""})}, {"g", Json::array({"g.bin", false, false, ""})}});
    add("d1", 0, {{"x", Json::array({"x", false, false, ""})}});
    add("dp", 2, {{"x", Json::array({"x", false, false, ""})}});
    const IndexHistory history(versions);
    EXPECT_EQ(history.lastOf(7), QStringLiteral("s3"));
    EXPECT_EQ(history.excuse(Change{QStringLiteral("g"), Change::What::present, {}, 5}, QStringLiteral("s3")),
              RaceShape::another);
    EXPECT_EQ(history.excuse(Change{QStringLiteral("x"), Change::What::fav, QStringLiteral("1"), 5}, QStringLiteral("s3")),
              RaceShape::another);
    // The old mark is not what went under.
    EXPECT_EQ(history.excuse(Change{QStringLiteral("x"), Change::What::fav, QStringLiteral("0"), 5}, QStringLiteral("s3")),
              std::nullopt);
}

// Whether a value the history does not allow is what the peer race left.
// Device 3 is the peer; the quiet point closing stretch 2 judges.
struct ValueCase {
    const char* what;
    QList<History::Entry> entries;
    std::optional<QString> settled; // what the quiet point closing stretch 1 left
    QString final;
    QSet<QString> raced;            // the changes the race took
    std::optional<QSet<QString>> excused;
    QSet<QString> initial = {};
};

class RacedValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RacedValueTest, OnlyWhatTheRaceTook) {
    const ValueCase& c = GetParam();
    const History history{c.entries};
    ASSERT_FALSE(history.check(c.final, 2, c.settled, c.initial).isEmpty()) << c.what;
    const auto took = history.racedOver(c.final, 2, c.settled, c.initial, 3, [&](const History::Entry& e) {
        return c.raced.contains(e.value) ? std::optional(RaceShape::peersOwn) : std::nullopt;
    });
    std::optional<QSet<QString>> values;
    if (took) {
        values.emplace();
        for (const History::Taken& t : *took)
            values->insert(t.value);
    }
    EXPECT_EQ(values, c.excused) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RacedValueTest,
    ::testing::Values(
        ValueCase{"a rename this stretch", {{0, "a", true, 1}, {1, "b", true, 2}}, "a", "a", {"b"}, QSet<QString>{"b"}},
        // The last quiet point showed the rename; an index from before it,
        // pinned again, brings the old name back.
        ValueCase{"what the last quiet point left",
                  {{0, "a", true, 1}, {1, "b", true, 1}}, "b", "a", {"b"}, QSet<QString>{"b"}},
        ValueCase{"what the last quiet point left, not taken by the race",
                  {{0, "a", true, 1}, {1, "b", true, 1}}, "b", "a", {}, std::nullopt},
        ValueCase{"what the last quiet point left, a name the item never had before it",
                  {{0, "a", true, 1}, {1, "b", true, 1}}, "b", "z", {"b"}, std::nullopt},
        ValueCase{"what the last quiet point left, then a rename that stands",
                  {{0, "a", true, 1}, {1, "b", true, 1}, {0, "c", true, 2}}, "b", "a", {"b"}, std::nullopt},
        ValueCase{"what the last quiet point left, then a rename the race took too",
                  {{0, "a", true, 1}, {1, "b", true, 1}, {0, "c", true, 2}}, "b", "a", {"b", "c"},
                  QSet<QString>{"b", "c"}},
        // The race took a device's rename, and with it the one it set just before.
        ValueCase{"two renames of one device, the race took the later",
                  {{0, "a", true, 1}, {1, "b", true, 2}, {1, "c", true, 2}}, "a", "a", {"c"}, QSet<QString>{"c"}},
        ValueCase{"two renames of two devices, the race took the later",
                  {{0, "a", true, 1}, {1, "b", true, 2}, {2, "c", true, 2}}, "a", "a", {"c"}, std::nullopt},
        ValueCase{"two renames of one device, the race took the earlier",
                  {{0, "a", true, 1}, {1, "b", true, 2}, {1, "c", true, 2}}, "a", "a", {"b"}, std::nullopt},
        ValueCase{"what the last quiet point left, set by the peer",
                  {{0, "a", true, 1}, {3, "b", true, 1}}, "b", "a", {"b"}, std::nullopt},
        // Its publish landed and the quiet point showed it, its answer lost.
        ValueCase{"what the last quiet point left, only attempted",
                  {{0, "a", true, 1}, {1, "b", false, 1}}, "b", "a", {"b"}, QSet<QString>{"b"}},
        ValueCase{"what the last quiet point left, only attempted, not taken by the race",
                  {{0, "a", true, 1}, {1, "b", false, 1}}, "b", "a", {}, std::nullopt},
        ValueCase{"what the last quiet point left, only attempted by the peer",
                  {{0, "a", true, 1}, {3, "b", false, 1}}, "b", "a", {"b"}, std::nullopt},
        ValueCase{"a favourite mark the last quiet point left",
                  {{1, "1", true, 1}}, "1", "0", {"1"}, QSet<QString>{"1"}, QSet<QString>{"0"}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return caseName(info.param.what); });

} // namespace
