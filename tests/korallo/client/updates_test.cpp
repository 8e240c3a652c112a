// The update state machine on its own: which updates pass, which start a
// difference, and what a difference applies.

#include "korallo/client/updates.h"

#include "korallo/client/peer_cache.h"

#include <gtest/gtest.h>

namespace korallo {
namespace {

// Every message built here has the same peer, user 7, so in the tests only the id and the out flag
// tell two messages apart.
std::shared_ptr<const tg::Message> message(std::int32_t id, bool out = false) {
    auto peer = std::make_shared<tg::PeerUser>();
    peer->userId = 7;
    auto m = std::make_shared<tg::MessageObj>();
    m->id = id;
    m->out = out;
    m->peerId = peer;
    return m;
}

// The new-message and edit updates below set no channel id of their own. The peer stored here is
// where the state has to learn which channel's pts to compare.
std::shared_ptr<tg::MessageObj> channelPost(std::int64_t channelId, std::int32_t id) {
    auto peer = std::make_shared<tg::PeerChannel>();
    peer->channelId = channelId;
    auto m = std::make_shared<tg::MessageObj>();
    m->id = id;
    m->peerId = peer;
    return m;
}

// pts is the position after the update and count is how many steps led there, so an update fits
// when the known pts plus count equals pts. Tests about something else pass 0 for both and expect
// the message to go through.
TlObjectPtr newMessage(std::int32_t pts, std::int32_t count, std::int32_t id = 1) {
    auto u = std::make_shared<tg::UpdateNewMessage>();
    u->message = message(id);
    u->pts = pts;
    u->ptsCount = count;
    return u;
}

// Joins an UpdateState to recorders, so a test can dispatch and then read what came out. The
// peers, the counter and the fetch list are declared before the state because it is built from the
// first and its callbacks write to the others. The lambdas hold this, so a Box must stay where it
// was made; the tests use a fresh local one for each case.
struct Box {
    PeerCache peers;
    int differences = 0;
    std::vector<std::pair<std::int64_t, std::optional<std::int32_t>>> channelFetches;
    // The callbacks only record that a difference was asked for. No answer follows by itself, so a
    // test that needs one calls applyDifference or applyChannelDifference by hand.
    UpdateState state{peers,
                      {[this] { ++differences; },
                       [this](std::int64_t id, std::optional<std::int32_t> pts) { channelFetches.push_back({id, pts}); }}};
    std::vector<TlObjectPtr> raw;
    std::vector<std::int32_t> newMessages;

    Box() {
        state.updateHandlers.push_back([this](const TlObjectPtr& u) { raw.push_back(u); });
        // The cast expects a MessageObj, the one message kind the builders above produce.
        state.newMessageHandlers.push_back([this](const tg::NewMessage& m) {
            newMessages.push_back(std::dynamic_pointer_cast<const tg::MessageObj>(m.message)->id);
        });
    }
};

// With 100 known, pts 101 and count 1 fit, since 100 + 1 = 101. At pts 103 two steps are missing,
// so the update is dropped and a difference asked for. At pts 100 it is old and dropped quietly. A
// state pts of 0 means there is nothing to compare with: the update passes and the pts stays 0.
TEST(UpdateState, TheCommonBox) {
    const struct {
        const char* name;
        std::int32_t statePts, pts, count;
        bool applied;
        std::int32_t after;
        int differences;
    } rows[] = {
        {"the next pts", 100, 101, 1, true, 101, 0},
        {"a gap", 100, 103, 1, false, 100, 1},
        {"already applied", 100, 100, 1, false, 100, 0},
        {"no state yet", 0, 55, 1, true, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Box b;
        b.state.pts = r.statePts;
        b.state.dispatch(newMessage(r.pts, r.count));
        // An update refused in the common box does not reach the raw handlers, unlike the
        // containers and the channel edits, pins and deletes tested below.
        EXPECT_EQ(b.raw.size(), r.applied ? 1u : 0u);
        EXPECT_EQ(b.state.pts, r.after);
        EXPECT_EQ(b.differences, r.differences);
    }
}

// From seq 10 only 11 is next. A container with seq 0 stands outside the sequence: it is applied
// and leaves 10 in place. 13 skips two and asks for a difference, while 10 itself is a repeat and
// is dropped without one.
TEST(UpdateState, TheSequenceOfContainers) {
    const struct {
        std::int32_t seq;
        bool applied;
        std::int32_t after;
        int differences;
    } rows[] = {{11, true, 11, 0}, {0, true, 10, 0}, {13, false, 10, 1}, {10, false, 10, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seq);
        Box b;
        b.state.seq = 10;
        auto updates = std::make_shared<tg::UpdatesObj>();
        updates->seq = r.seq;
        updates->date = 5;
        // newMessage returns the general object pointer, so it has to be cast back to an Update. A
        // static cast is enough, as it always builds an UpdateNewMessage.
        updates->updates = TlList<std::shared_ptr<const tg::Update>>(QList<std::shared_ptr<const tg::Update>>{
            std::static_pointer_cast<const tg::Update>(newMessage(0, 0, 42))});
        b.state.dispatch(updates);
        EXPECT_EQ(b.state.seq, r.after);
        EXPECT_EQ(b.differences, r.differences);
        // The container reaches the raw handlers either way; its content only when applied.
        EXPECT_EQ(b.newMessages, r.applied ? std::vector<std::int32_t>{42} : std::vector<std::int32_t>{});
    }
}

TEST(UpdateState, NewMessagesOnceAndNeverOutgoing) {
    Box b;
    b.state.dispatch(newMessage(0, 0, 9));
    // The same id again, from a difference this time.
    auto difference = std::make_shared<tg::UpdatesDifferenceObj>();
    // Id 9 was already announced by the push, 10 is new and 11 is outgoing, so only 10 joins the
    // list.
    difference->newMessages = TlList<std::shared_ptr<const tg::Message>>(
        QList<std::shared_ptr<const tg::Message>>{message(9), message(10), message(11, true)});
    auto state = std::make_shared<tg::UpdatesStateObj>();
    state->pts = 300;
    state->date = 77;
    difference->state = state;
    // The result says whether another round is needed: false for a complete difference, true for a
    // slice.
    EXPECT_FALSE(b.state.applyDifference(difference));
    EXPECT_EQ(b.newMessages, (std::vector<std::int32_t>{9, 10}));
    EXPECT_EQ(b.state.pts, 300);
    EXPECT_EQ(b.state.date, 77);

    // A slice asks for another round and takes its intermediate state.
    auto slice = std::make_shared<tg::UpdatesDifferenceSlice>();
    auto mid = std::make_shared<tg::UpdatesStateObj>();
    mid->pts = 350;
    mid->date = 80;
    // The state's seq is still 0 here, so a 99 copied from the slice would show.
    mid->seq = 99;
    slice->intermediateState = mid;
    EXPECT_TRUE(b.state.applyDifference(slice));
    EXPECT_EQ(b.state.pts, 350);
    EXPECT_EQ(b.state.seq, 0); // a slice leaves seq alone
}

TEST(UpdateState, ChannelsKeepTheirOwnPts) {
    Box b;
    // The message id is the pts again, so newMessages reads as the list of positions that got
    // through.
    const auto channelMessage = [](std::int32_t pts, std::int32_t count) {
        auto u = std::make_shared<tg::UpdateNewChannelMessage>();
        u->message = channelPost(500, pts);
        u->pts = pts;
        u->ptsCount = count;
        return u;
    };
    // No stored pts: applied and stored.
    b.state.dispatch(channelMessage(10, 1));
    EXPECT_EQ(b.state.channelPts[500], 10);
    b.state.dispatch(channelMessage(11, 1));
    EXPECT_EQ(b.state.channelPts[500], 11);
    // A gap fetches the channel's difference and drops the message.
    b.state.dispatch(channelMessage(20, 1));
    ASSERT_EQ(b.channelFetches.size(), 1u);
    EXPECT_EQ(b.channelFetches[0].first, 500);
    EXPECT_EQ(b.newMessages, (std::vector<std::int32_t>{10, 11}));

    // A channel difference that is not final asks for another round from its pts.
    auto more = std::make_shared<tg::UpdatesChannelDifferenceObj>();
    more->pts = 40;
    // The returned pts is where the next request starts; nullopt ends the rounds. The same object
    // is applied twice, with only the final flag changed between the calls.
    EXPECT_EQ(b.state.applyChannelDifference(500, more), 40);
    more->final = true;
    EXPECT_EQ(b.state.applyChannelDifference(500, more), std::nullopt);
    EXPECT_EQ(b.state.channelPts[500], 40);
}

// Edits, pins and deletes move a channel's pts as new messages do: one that
// skips some asks for the difference, since what it skipped was pushed and lost.
TEST(UpdateState, EditsPinsAndDeletesOfAChannelKeepItsPlace) {
    enum class Kind { edit, pin, deletion };
    // Pins and deletions name their channel directly, while an edit names it only through its
    // message's peer. The edited message's id stays 3 whatever the pts, since an edit moves the
    // channel's place without a new message.
    const auto update = [](Kind kind, std::int32_t pts, std::int32_t count) -> std::shared_ptr<const tg::Update> {
        if (kind == Kind::edit) {
            auto u = std::make_shared<tg::UpdateEditChannelMessage>();
            u->message = channelPost(500, 3);
            u->pts = pts;
            u->ptsCount = count;
            return u;
        }
        if (kind == Kind::pin) {
            auto u = std::make_shared<tg::UpdatePinnedChannelMessages>();
            u->channelId = 500;
            u->pts = pts;
            u->ptsCount = count;
            return u;
        }
        auto u = std::make_shared<tg::UpdateDeleteChannelMessages>();
        u->channelId = 500;
        u->pts = pts;
        u->ptsCount = count;
        return u;
    };
    // Three deletes in one update fit, as 10 + 3 = 13, though the pts jumps by three. A single
    // delete at 15 does not, as 10 + 1 = 11. The edit at 9 is behind the known 10 and changes
    // nothing.
    const struct {
        const char* name;
        Kind kind;
        // Without a value the channel gets no entry at all, which is not the same as an entry of
        // 0.
        std::optional<std::int32_t> known;
        std::int32_t pts, count;
        std::int32_t after;
        size_t fetches;
    } rows[] = {
        {"an edit next", Kind::edit, 10, 11, 1, 11, 0},
        {"an edit after a gap", Kind::edit, 10, 13, 1, 10, 1},
        {"a pin next", Kind::pin, 10, 11, 1, 11, 0},
        {"a pin after a gap", Kind::pin, 10, 12, 1, 10, 1},
        {"three deletes next", Kind::deletion, 10, 13, 3, 13, 0},
        {"a delete after a gap", Kind::deletion, 10, 15, 1, 10, 1},
        {"an edit already seen", Kind::edit, 10, 9, 1, 10, 0},
        {"the first heard of the channel", Kind::pin, std::nullopt, 7, 1, 7, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Box b;
        if (r.known)
            b.state.channelPts[500] = *r.known;
        b.state.dispatch(update(r.kind, r.pts, r.count));
        EXPECT_EQ(b.state.channelPts[500], r.after);
        EXPECT_EQ(b.channelFetches.size(), r.fetches);
        EXPECT_EQ(b.raw.size(), 1u) << "the handlers hear it either way";
    }

    // What a difference brings is applied without asking for it again.
    Box b;
    // Pushed on its own, the edit at 12 with count 1 would be a gap after 10, and so would the pin
    // at 14 after 12. Inside a difference both pass, and the channel ends at the difference's own
    // pts, 14.
    b.state.channelPts[500] = 10;
    auto difference = std::make_shared<tg::UpdatesChannelDifferenceObj>();
    difference->final = true;
    difference->pts = 14;
    difference->otherUpdates = TlList<std::shared_ptr<const tg::Update>>(
        QList<std::shared_ptr<const tg::Update>>{update(Kind::edit, 12, 1), update(Kind::pin, 14, 1)});
    EXPECT_EQ(b.state.applyChannelDifference(500, difference), std::nullopt);
    EXPECT_TRUE(b.channelFetches.empty());
    EXPECT_EQ(b.raw.size(), 2u);
    EXPECT_EQ(b.state.channelPts[500], 14);
}

} // namespace
} // namespace korallo
