/*
 * Checks that incoming updates follow on from the counters kept here and passes them to the
 * registered handlers. dispatch is the way in: a container goes through manageSeq and its parts
 * come back into dispatch, while single updates are checked against the common pts, a channel's
 * pts or qts. A gap calls a hook to fetch what was missed. applyDifference and
 * applyChannelDifference take such a fetched difference, and raise applyingDifference_ so that the
 * updates replayed from it skip the pts and qts checks.
 */
#include "korallo/client/updates.h"

#include "korallo/client/peer_cache.h"

namespace korallo {

namespace {

template <typename T>
const T* as(const TlObjectPtr& object) {
    // A null pointer gives null just as another type does, so callers need only one test for both.
    return dynamic_cast<const T*>(object.get());
}

template <typename T, typename U>
const T* as(const std::shared_ptr<const U>& object) {
    return dynamic_cast<const T*>(object.get());
}

// The seven kinds that move the common box: their pts and pts_count.
std::optional<std::pair<std::int32_t, std::int32_t>> commonBox(const TlObject& u) {
    if (const auto* x = dynamic_cast<const tg::UpdateNewMessage*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    if (const auto* x = dynamic_cast<const tg::UpdateEditMessage*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    if (const auto* x = dynamic_cast<const tg::UpdateDeleteMessages*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    if (const auto* x = dynamic_cast<const tg::UpdateReadHistoryInbox*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    if (const auto* x = dynamic_cast<const tg::UpdateReadHistoryOutbox*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    if (const auto* x = dynamic_cast<const tg::UpdateWebPage*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    if (const auto* x = dynamic_cast<const tg::UpdatePinnedMessages*>(&u))
        return std::make_pair(x->pts, x->ptsCount);
    // Channel updates and containers end up here too; commonBoxOk lets them through, and dispatch
    // checks them by their own counters.
    return std::nullopt;
}

// A short message as the message it stands for.
template <typename Short, typename Peer>
std::shared_ptr<const tg::Message> fromShort(const Short& s, std::shared_ptr<const Peer> peer) {
    // Fields not set here keep their defaults. The id is carried over, so markProcessed recognises
    // the message if it comes again in its full form.
    auto m = std::make_shared<tg::MessageObj>();
    m->out = s.out;
    m->id = s.id;
    m->peerId = std::move(peer);
    m->date = s.date;
    m->message = s.message;
    return m;
}

// Clears a flag on every way out of a scope.
struct Raised {
    // The flag ends false, not at its earlier value, so two of these must not nest on one flag:
    // the inner one's end would turn the checks back on for the outer.
    explicit Raised(bool& f) : flag(f) { flag = true; }
    ~Raised() { flag = false; }
    bool& flag;
};

} // namespace

UpdateState::UpdateState(PeerCache& peers, Hooks hooks) : peers_(peers), hooks_(std::move(hooks)) {}

bool UpdateState::wanted() const {
    return !updateHandlers.empty() || !newMessageHandlers.empty() || !callbackQueryHandlers.empty() ||
           !inlineQueryHandlers.empty();
}

// Takes the given counters as they are, even when lower than the present ones.
void UpdateState::setState(const tg::UpdatesStateObj& state) {
    pts = state.pts;
    qts = state.qts;
    date = state.date;
    seq = state.seq;
}

bool UpdateState::commonBoxOk(const TlObject& update) {
    const auto box = commonBox(update);
    // While pts is 0 there is nothing to compare with: the update passes and pts stays 0 until a
    // state or a difference sets it.
    if (!box || pts == 0)
        return true;
    const auto [newPts, count] = *box;
    // With pts at 100, an update with pts 102 and count 2 fits and moves it to 102. One with pts
    // 105 and count 2 starts from 103, so something is missing: it is dropped and the difference
    // is run. One with pts 99 is old and is dropped quietly.
    if (newPts - count == pts) {
        pts = newPts;
        return true;
    }
    if (newPts > pts)
        hooks_.runDifference();
    return false;
}

bool UpdateState::manageSeq(std::int32_t seqStart, std::int32_t newSeq, std::int32_t newDate) {
    // A container with seqStart 0 stands outside the sequence: it is applied and leaves seq alone.
    if (seqStart == 0) {
        date = std::max(date, newDate);
        return true;
    }
    // With seq at 7, a container from 8 to 10 is applied and leaves seq at 10. One starting at 9
    // is dropped and runs the difference; one starting at 7 is dropped as a repeat.
    if (seqStart == seq + 1) {
        seq = newSeq;
        date = std::max(date, newDate);
        return true;
    }
    if (seqStart > seq)
        hooks_.runDifference();
    return false;
}

bool UpdateState::advanceQts(std::int32_t newQts) {
    // In a difference qts is left alone, because applyDifference takes it from the state that
    // comes with the answer.
    if (applyingDifference_ || newQts == 0)
        return true;
    // Unlike pts, a qts of 0 takes its base from the first update that carries one.
    if (qts == 0 || newQts == qts + 1) {
        qts = newQts;
        return true;
    }
    if (newQts > qts)
        hooks_.runDifference();
    return false;
}

// The set answers whether an id was seen, and the queue keeps the order of arrival so that the
// oldest is forgotten first. Both must change together. An id pushed out of the window counts as
// new again.
bool UpdateState::markProcessed(std::int32_t id) {
    if (!processed_.insert(id).second)
        return false;
    processedOrder_.push_back(id);
    if (processedOrder_.size() > kProcessedWindow) {
        processed_.erase(processedOrder_.front());
        processedOrder_.pop_front();
    }
    return true;
}

void UpdateState::handleNewMessage(const std::shared_ptr<const tg::Message>& message) {
    const auto* m = as<tg::MessageObj>(message);
    // markProcessed records the id as it tests it, so it comes last: outgoing messages, and those
    // that arrive while no handler is registered, take no place in the window.
    if (!m || newMessageHandlers.empty() || m->out || !markProcessed(m->id))
        return;
    if (!as<tg::PeerUser>(m->peerId) && !as<tg::PeerChat>(m->peerId) && !as<tg::PeerChannel>(m->peerId))
        return;
    const tg::NewMessage event{message};
    for (const auto& handler : newMessageHandlers)
        handler(event);
}

void UpdateState::dispatchAll(const TlList<std::shared_ptr<const tg::Update>>& updates) {
    for (const auto& u : updates)
        dispatch(u);
}

bool UpdateState::channelBoxOk(std::int64_t channelId, std::int32_t newPts, std::int32_t count) {
    // applyChannelDifference stores the channel's pts itself once the replay is done.
    if (applyingDifference_)
        return true;
    const auto known = channelPts.find(channelId);
    // With 50 known, pts 53 and count 1 start from 52, so there is a gap: the channel is fetched
    // and 50 stays. Pts 51 and count 1 move it to 51. Pts 49 still returns true without moving it,
    // so repeated messages are left to markProcessed. A channel not seen before starts at the
    // first pts it brings.
    if (known != channelPts.end() && newPts - count > known->second) {
        hooks_.fetchChannel(channelId, std::nullopt);
        return false;
    }
    if (known == channelPts.end() || newPts > known->second)
        channelPts[channelId] = newPts;
    return true;
}

void UpdateState::dispatchNewChannelMessage(const tg::UpdateNewChannelMessage& u) {
    std::shared_ptr<const tg::Peer> peer;
    if (const auto* m = as<tg::MessageObj>(u.message))
        peer = m->peerId;
    else if (const auto* s = as<tg::MessageService>(u.message))
        peer = s->peerId;
    // Without a channel peer there is no box to check, and the message goes straight on.
    if (const auto* channel = as<tg::PeerChannel>(peer); channel && !channelBoxOk(channel->channelId, u.pts, u.ptsCount))
        return;
    handleNewMessage(u.message);
}

void UpdateState::dispatch(const TlObjectPtr& u) {
    if (as<tg::UpdatesTooLong>(u)) {
        hooks_.runDifference();
        return;
    }
    // Stands before the handlers so that a repeated or early common update reaches none of them.
    // Channel and qts checks come further down, after updateHandlers have had the update.
    if (!applyingDifference_ && !commonBoxOk(*u))
        return;
    // These handlers see a container itself first and then, if manageSeq accepts it, its parts by
    // way of dispatchAll.
    for (const auto& handler : updateHandlers)
        handler(u);
    if (as<tg::UpdateBotCallbackQuery>(u)) {
        const tg::CallbackQuery event{std::static_pointer_cast<const tg::Update>(u)};
        for (const auto& handler : callbackQueryHandlers)
            handler(event);
    } else if (as<tg::UpdateBotInlineQuery>(u)) {
        const tg::InlineQuery event{std::static_pointer_cast<const tg::Update>(u)};
        for (const auto& handler : inlineQueryHandlers)
            handler(event);
    } else if (const auto* x = as<tg::UpdatesObj>(u)) {
        // This container has a single seq, which serves as both start and end. Its users and chats
        // go into the cache before the parts, so handlers can already find them there.
        if (manageSeq(x->seq, x->seq, x->date)) {
            peers_.updateFromUsers(x->users);
            peers_.updateFromChats(x->chats);
            dispatchAll(x->updates);
        }
    } else if (const auto* c = as<tg::UpdatesCombined>(u)) {
        if (manageSeq(c->seqStart, c->seq, c->date)) {
            peers_.updateFromUsers(c->users);
            peers_.updateFromChats(c->chats);
            dispatchAll(c->updates);
        }
    } else if (const auto* s = as<tg::UpdateShortMessage>(u)) {
        auto peer = std::make_shared<tg::PeerUser>();
        peer->userId = s->userId;
        handleNewMessage(fromShort(*s, std::shared_ptr<const tg::PeerUser>(peer)));
    } else if (const auto* g = as<tg::UpdateShortChatMessage>(u)) {
        auto peer = std::make_shared<tg::PeerChat>();
        peer->chatId = g->chatId;
        handleNewMessage(fromShort(*g, std::shared_ptr<const tg::PeerChat>(peer)));
    } else if (const auto* n = as<tg::UpdateNewMessage>(u)) {
        handleNewMessage(n->message);
    } else if (const auto* ch = as<tg::UpdateNewChannelMessage>(u)) {
        dispatchNewChannelMessage(*ch);
    } else if (const auto* edit = as<tg::UpdateEditChannelMessage>(u)) {
        const auto* m = as<tg::MessageObj>(edit->message);
        // The result is not needed, as no message handler follows; the call is made to move the
        // channel's pts or to fetch after a gap.
        if (const auto* channel = m ? as<tg::PeerChannel>(m->peerId) : nullptr)
            channelBoxOk(channel->channelId, edit->pts, edit->ptsCount);
    } else if (const auto* pins = as<tg::UpdatePinnedChannelMessages>(u)) {
        channelBoxOk(pins->channelId, pins->pts, pins->ptsCount);
    } else if (const auto* deleted = as<tg::UpdateDeleteChannelMessages>(u)) {
        channelBoxOk(deleted->channelId, deleted->pts, deleted->ptsCount);
    } else if (const auto* tooLong = as<tg::UpdateChannelTooLong>(u)) {
        // Passes on the pts that came with the update, whereas a gap found by channelBoxOk passes
        // none.
        hooks_.fetchChannel(tooLong->channelId, tooLong->pts);
    } else if (as<tg::UpdateEncryption>(u)) {
        for (const auto& handler : encryptionHandlers)
            handler(u);
    } else if (const auto* e = as<tg::UpdateNewEncryptedMessage>(u)) {
        if (advanceQts(e->qts))
            for (const auto& handler : encryptedMessageHandlers)
                handler(u);
    }
}

// True means another slice is to be fetched, starting from the counters just stored; false ends
// the run.
bool UpdateState::applyDifference(const TlObjectPtr& d) {
    const Raised applying(applyingDifference_);
    if (const auto* empty = as<tg::UpdatesDifferenceEmpty>(d)) {
        date = empty->date;
        return false;
    }
    const auto apply = [&](const auto& part) {
        peers_.updateFromUsers(part.users);
        peers_.updateFromChats(part.chats);
        for (const auto& m : part.newMessages)
            handleNewMessage(m);
        dispatchAll(part.otherUpdates);
    };
    if (const auto* full = as<tg::UpdatesDifferenceObj>(d)) {
        apply(*full);
        // The state is taken after the replay, so a handler that throws leaves the counters where
        // they were.
        if (const auto* state = as<tg::UpdatesStateObj>(full->state))
            setState(*state);
        return false;
    }
    if (const auto* slice = as<tg::UpdatesDifferenceSlice>(d)) {
        apply(*slice);
        if (const auto* state = as<tg::UpdatesStateObj>(slice->intermediateState)) {
            // seq is not taken from a slice; the state of the closing difference sets it through
            // setState.
            pts = state->pts;
            qts = state->qts;
            date = state->date;
        }
        return true;
    }
    if (const auto* tooLong = as<tg::UpdatesDifferenceTooLong>(d))
        pts = tooLong->pts;
    return false;
}

// Returns the pts to fetch on from, or nullopt when the channel has caught up or the answer gives
// no point to go on from.
std::optional<std::int32_t> UpdateState::applyChannelDifference(std::int64_t channelId, const TlObjectPtr& d) {
    const Raised applying(applyingDifference_);
    if (const auto* full = as<tg::UpdatesChannelDifferenceObj>(d)) {
        for (const auto& user : full->users)
            if (const auto* u = as<tg::UserObj>(user))
                peers_.updateUser(*u);
        peers_.updateFromChats(full->chats);
        for (const auto& m : full->newMessages)
            handleNewMessage(m);
        dispatchAll(full->otherUpdates);
        channelPts[channelId] = full->pts;
        return full->final ? std::nullopt : std::optional<std::int32_t>(full->pts);
    }
    if (const auto* empty = as<tg::UpdatesChannelDifferenceEmpty>(d)) {
        channelPts[channelId] = empty->pts;
        return std::nullopt;
    }
    if (const auto* tooLong = as<tg::UpdatesChannelDifferenceTooLong>(d)) {
        for (const auto& m : tooLong->messages)
            handleNewMessage(m);
        peers_.updateFromUsers(tooLong->users);
        peers_.updateFromChats(tooLong->chats);
        // The dialog's pts is optional; without it the channel keeps the pts it had.
        if (const auto* dialog = as<tg::DialogObj>(tooLong->dialog); dialog && dialog->pts)
            channelPts[channelId] = *dialog->pts;
    }
    return std::nullopt;
}

} // namespace korallo
