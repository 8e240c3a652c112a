#pragma once

// The account's update state: the common box (pts), the secret-chat box
// (qts), the sequence of Updates containers (seq, date) and a pts per
// channel. Updates that pass the checks go to the handler lists; gaps ask the
// owner for a difference, whose answers come back here to be applied.

#include "korallo/tg/events.h"
#include "korallo/tg/tl_types.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

namespace korallo {

class PeerCache;

class UpdateState {
public:
    static constexpr std::size_t kProcessedWindow = 16384;

    struct Hooks {
        // A gap: fetch updates.getDifference (the owner runs one at a time).
        std::function<void()> runDifference;
        // A channel gap, or a channel that is too long.
        std::function<void(std::int64_t channelId, std::optional<std::int32_t> startPts)> fetchChannel;
    };

    explicit UpdateState(PeerCache& peers, Hooks hooks = {});
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    std::vector<std::function<void(const TlObjectPtr&)>> updateHandlers;
    std::vector<std::function<void(const tg::NewMessage&)>> newMessageHandlers;
    std::vector<std::function<void(const tg::CallbackQuery&)>> callbackQueryHandlers;
    std::vector<std::function<void(const tg::InlineQuery&)>> inlineQueryHandlers;
    std::vector<std::function<void(const TlObjectPtr&)>> encryptionHandlers;
    std::vector<std::function<void(const TlObjectPtr&)>> encryptedMessageHandlers;

    std::int32_t pts = 0;
    std::int32_t qts = 0;
    std::int32_t date = 0;
    std::int32_t seq = 0;
    std::map<std::int64_t, std::int32_t> channelPts;

    // Whether anything would read an update (decoding is skipped otherwise).
    bool wanted() const;
    void setState(const tg::UpdatesStateObj& state);

    void dispatch(const TlObjectPtr& update);
    // Answers whether another round is needed (a slice).
    bool applyDifference(const TlObjectPtr& difference);
    // Answers the pts of the next round, or none to stop.
    std::optional<std::int32_t> applyChannelDifference(std::int64_t channelId, const TlObjectPtr& difference);

    bool commonBoxOk(const TlObject& update);
    bool manageSeq(std::int32_t seqStart, std::int32_t newSeq, std::int32_t newDate);
    bool advanceQts(std::int32_t newQts);
    void handleNewMessage(const std::shared_ptr<const tg::Message>& message);
    bool markProcessed(std::int32_t id);

private:
    // Whether a channel update with this pts follows the last one; a gap asks for the channel's difference.
    bool channelBoxOk(std::int64_t channelId, std::int32_t newPts, std::int32_t count);
    void dispatchNewChannelMessage(const tg::UpdateNewChannelMessage& u);
    void dispatchAll(const TlList<std::shared_ptr<const tg::Update>>& updates);

    PeerCache& peers_;
    Hooks hooks_;
    bool applyingDifference_ = false;
    std::unordered_set<std::int32_t> processed_;
    std::list<std::int32_t> processedOrder_;
};

} // namespace korallo
