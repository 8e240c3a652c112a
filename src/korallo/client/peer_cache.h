#pragma once

// The access hashes the service hands out with users and channels, so that
// later requests can name those peers; kept in the session file.

#include "base/json.h"
#include "korallo/tg/tl_types.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>

namespace korallo {

class PeerCache {
public:
    static constexpr std::size_t kMaxUsers = 100'000;
    static constexpr std::size_t kMaxChannels = 20'000;

    struct CachedUser {
        std::int64_t id = 0;
        std::int64_t accessHash = 0;
        std::optional<QString> username;
    };
    struct CachedChannel {
        std::int64_t id = 0;
        std::int64_t accessHash = 0;
    };

    // Called when something worth saving changed.
    std::function<void()> onDirty;

    void updateUser(const tg::UserObj& user);
    void updateFromUsers(const TlList<std::shared_ptr<const tg::User>>& users);
    void updateFromChats(const TlList<std::shared_ptr<const tg::Chat>>& chats);

    // 0 when not cached. Lookups do not change the recency order.
    std::int64_t getUserAccessHash(std::int64_t userId) const;
    std::int64_t getChannelAccessHash(std::int64_t channelId) const;
    std::optional<std::int64_t> idForUsername(const QString& username) const;
    bool hasChat(std::int64_t chatId) const { return chats_.contains(chatId); }
    std::size_t userCount() const { return users_.size(); }
    std::size_t channelCount() const { return channels_.size(); }

    // {"users": {...}, "channels": {...}, "chats": [...], "usernames": {...}},
    // entries in first-stored order; ids as exact 64-bit integers.
    kelpbox::Json toJson() const;
    // Adds the entries of a peers object; a wrong type where one is required
    // fails with TypeError (what was taken before stays). No limits, no onDirty.
    void loadJson(const kelpbox::Json& peers);
    void clear();

private:
    // Entries in first-stored order (for the file), with a recency list (for eviction).
    template <typename K, typename V>
    class Ordered {
    public:
        const V* find(const K& key) const;
        // True when the key is new. A stored key keeps its place in the order.
        bool put(const K& key, V value);
        void touch(const K& key);
        bool erase(const K& key);
        std::optional<K> oldest() const;
        std::size_t size() const { return entries_.size(); }
        bool contains(const K& key) const { return entries_.count(key) != 0; }
        void clear();
        template <typename F>
        void forEach(F f) const {
            for (const auto& [seq, key] : order_)
                f(key, entries_.at(key).value);
        }

    private:
        struct Entry {
            V value;
            std::uint64_t seq;
            typename std::list<K>::iterator recent;
        };
        std::unordered_map<K, Entry> entries_;
        std::map<std::uint64_t, K> order_;
        std::list<K> recency_;
        std::uint64_t next_ = 0;
    };

    void dirty() const;
    void dropUsernameOf(const std::optional<QString>& name, std::int64_t id);
    void evictUsers();

    Ordered<std::int64_t, CachedUser> users_;
    Ordered<std::int64_t, CachedChannel> channels_;
    Ordered<std::int64_t, std::int64_t> chats_;
    Ordered<QString, std::int64_t> usernames_;
};

} // namespace korallo
