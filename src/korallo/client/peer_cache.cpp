/*
 * Remembers users, channels, basic chats and a username index in four Ordered stores, fed from
 * decoded replies and from the session file. An update merges the new object with the cached one,
 * marks it most recent, evicts what exceeds the limits and calls onDirty if something to be saved
 * changed. The index is keyed by lowercase name and shared by users and channels, so a name is
 * dropped only after checking which id owns it.
 */
#include "korallo/client/peer_cache.h"

#include "base/errors.h"

namespace korallo {

using kelpbox::Json;

// The pointer refers to the stored value itself: put on the same key changes what it shows, and
// erasing the key leaves it dangling.
template <typename K, typename V>
const V* PeerCache::Ordered<K, V>::find(const K& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.value;
}

template <typename K, typename V>
bool PeerCache::Ordered<K, V>::put(const K& key, V value) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        // Neither the sequence number nor the recency moves here, so a caller that wants the key
        // kept from eviction must also call touch.
        it->second.value = std::move(value);
        return false;
    }
    // The list node is made first because the entry keeps an iterator to it. Sequence numbers are
    // not reused: keys 7 and 9 get 0 and 1, and 7 erased and stored again gets 2, which places it
    // after 9.
    recency_.push_back(key);
    const std::uint64_t seq = next_++;
    entries_.emplace(key, Entry{std::move(value), seq, std::prev(recency_.end())});
    order_.emplace(seq, key);
    return true;
}

template <typename K, typename V>
void PeerCache::Ordered<K, V>::touch(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end())
        return;
    // Splicing relinks the node within its list, so the iterator held by the entry stays valid.
    recency_.splice(recency_.end(), recency_, it->second.recent);
}

template <typename K, typename V>
bool PeerCache::Ordered<K, V>::erase(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end())
        return false;
    // The entry goes last, as it holds the iterator and the number that locate the other two
    // records.
    recency_.erase(it->second.recent);
    order_.erase(it->second.seq);
    entries_.erase(it);
    return true;
}

// The least recently touched key, returned by value so that it survives the erasure of its own
// node.
template <typename K, typename V>
std::optional<K> PeerCache::Ordered<K, V>::oldest() const {
    if (recency_.empty())
        return std::nullopt;
    return recency_.front();
}

template <typename K, typename V>
void PeerCache::Ordered<K, V>::clear() {
    entries_.clear();
    order_.clear();
    recency_.clear();
}

void PeerCache::dirty() const {
    if (onDirty)
        onDirty();
}

void PeerCache::dropUsernameOf(const std::optional<QString>& name, std::int64_t id) {
    if (!name)
        return;
    const QString lower = name->toLower();
    // The name may have passed to another peer: if user 1 was "Ann" and user 2 has since taken
    // "ann", dropping user 1's name must leave the index pointing at 2.
    if (const auto* owner = usernames_.find(lower); owner && *owner == id)
        usernames_.erase(lower);
}

void PeerCache::updateUser(const tg::UserObj& u) {
    const CachedUser* existing = users_.find(u.id);
    CachedUser next;
    next.id = u.id;
    // A missing or zero hash does not wipe a known one: with 55 cached, an incoming 0 keeps 55. A
    // missing username likewise keeps the cached name.
    next.accessHash = u.accessHash && *u.accessHash != 0 ? *u.accessHash : existing ? existing->accessHash : 0;
    if (u.username)
        next.username = u.username->toString();
    else if (existing)
        next.username = existing->username;
    // This comparison and the name removal must precede put, which overwrites the entry that
    // existing points to. A change of case alone, "Ann" to "ann", removes the index entry here and
    // the put below restores it.
    const bool unchanged = existing && existing->accessHash == next.accessHash && existing->username == next.username;
    if (existing && existing->username && existing->username != next.username)
        dropUsernameOf(existing->username, u.id);
    users_.put(u.id, next);
    // Being the most recent now, this user cannot be the one evicted next.
    users_.touch(u.id);
    evictUsers();
    if (next.username)
        usernames_.put(next.username->toLower(), u.id);
    if (!unchanged)
        dirty();
}

void PeerCache::evictUsers() {
    // Usually one user goes, but loadJson applies no limit, so the first update after a large load
    // may evict many.
    while (users_.size() > kMaxUsers) {
        const std::int64_t gone = *users_.oldest();
        dropUsernameOf(users_.find(gone)->username, gone);
        users_.erase(gone);
    }
}

void PeerCache::updateFromUsers(const TlList<std::shared_ptr<const tg::User>>& users) {
    for (const auto& user : users)
        if (const auto* u = dynamic_cast<const tg::UserObj*>(user.get()))
            updateUser(*u);
}

void PeerCache::updateFromChats(const TlList<std::shared_ptr<const tg::Chat>>& chats) {
    for (const auto& chat : chats) {
        if (const auto* c = dynamic_cast<const tg::Channel*>(chat.get())) {
            const CachedChannel* existing = channels_.find(c->id);
            const std::int64_t hash =
                c->accessHash && *c->accessHash != 0 ? *c->accessHash : existing ? existing->accessHash : 0;
            bool changed = !existing || existing->accessHash != hash;
            channels_.put(c->id, CachedChannel{c->id, hash});
            channels_.touch(c->id);
            while (channels_.size() > kMaxChannels)
                channels_.erase(*channels_.oldest()); // its usernames stay in the index
            if (c->username) {
                const QString lower = c->username->toString().toLower();
                // The index is written only when the owner differs, so seeing the same channel
                // again does not trigger a save.
                const auto* owner = usernames_.find(lower);
                if (!owner || *owner != c->id) {
                    usernames_.put(lower, c->id);
                    changed = true;
                }
            }
            if (changed)
                dirty();
        } else if (const auto* g = dynamic_cast<const tg::ChatObj*>(chat.get())) {
            // put answers true for a new id alone, so a known chat causes no save. Chats have no
            // limit.
            if (chats_.put(g->id, g->id))
                dirty();
        }
    }
}

// A 0 can also mean a cached user whose hash was never received.
std::int64_t PeerCache::getUserAccessHash(std::int64_t userId) const {
    const auto* u = users_.find(userId);
    return u ? u->accessHash : 0;
}

std::int64_t PeerCache::getChannelAccessHash(std::int64_t channelId) const {
    const auto* c = channels_.find(channelId);
    return c ? c->accessHash : 0;
}

// The id may be a user's or a channel's; the index does not tell which.
std::optional<std::int64_t> PeerCache::idForUsername(const QString& username) const {
    const auto* id = usernames_.find(username.toLower());
    return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

// Recency is not written, so after a load the eviction order follows the order in which entries
// are read.
Json PeerCache::toJson() const {
    Json users = Json::object();
    users_.forEach([&](std::int64_t id, const CachedUser& u) {
        Json entry = {{"id", u.id}, {"ah", u.accessHash}};
        kelpbox::jsonPutOpt(entry, "un", u.username);
        users[std::to_string(id)] = std::move(entry);
    });
    Json channels = Json::object();
    channels_.forEach([&](std::int64_t id, const CachedChannel& c) {
        channels[std::to_string(id)] = Json{{"id", c.id}, {"ah", c.accessHash}};
    });
    Json chats = Json::array();
    chats_.forEach([&](std::int64_t id, std::int64_t) { chats.push_back(id); });
    Json usernames = Json::object();
    usernames_.forEach([&](const QString& name, std::int64_t id) { usernames[kelpbox::toStd(name)] = id; });
    return Json{{"users", std::move(users)},
                {"channels", std::move(channels)},
                {"chats", std::move(chats)},
                {"usernames", std::move(usernames)}};
}

void PeerCache::loadJson(const Json& peers) {
    const Json& object = kelpbox::jsonAsObject(peers, "peers");
    if (auto it = object.find("users"); it != object.end() && !it->is_null()) {
        for (const auto& [key, value] : kelpbox::jsonAsObject(*it, "users").items()) {
            const Json& u = kelpbox::jsonAsObject(value, "user");
            // The id comes from the entry's own field; the object key is not consulted.
            CachedUser entry{kelpbox::jsonInt(u, "id"), kelpbox::jsonInt(u, "ah"), kelpbox::jsonOptString(u, "un")};
            users_.put(entry.id, entry);
            users_.touch(entry.id);
        }
    }
    if (auto it = object.find("channels"); it != object.end() && !it->is_null()) {
        for (const auto& [key, value] : kelpbox::jsonAsObject(*it, "channels").items()) {
            const Json& c = kelpbox::jsonAsObject(value, "channel");
            CachedChannel entry{kelpbox::jsonInt(c, "id"), kelpbox::jsonInt(c, "ah")};
            channels_.put(entry.id, entry);
            channels_.touch(entry.id);
        }
    }
    // A chats value that is not an array is ignored, whereas users, channels or usernames of a
    // wrong type fail the load.
    if (auto it = object.find("chats"); it != object.end() && it->is_array()) {
        for (const Json& id : *it)
            if (id.is_number_integer())
                chats_.put(id.get<std::int64_t>(), id.get<std::int64_t>());
    }
    if (auto it = object.find("usernames"); it != object.end() && !it->is_null()) {
        // Names are stored as read, without lowering: toJson writes the lowercase keys that
        // idForUsername looks for.
        for (const auto& [name, id] : kelpbox::jsonAsObject(*it, "usernames").items())
            if (id.is_number_integer())
                usernames_.put(kelpbox::fromStd(name), id.get<std::int64_t>());
    }
}

// onDirty is not called, which lets forgetAccount empty the cache without scheduling a write.
void PeerCache::clear() {
    users_.clear();
    channels_.clear();
    chats_.clear();
    usernames_.clear();
}

} // namespace korallo
