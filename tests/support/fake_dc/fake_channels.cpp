/*
 * Plays the service side of Telegram channels on top of a fake cluster, keeping channels, messages
 * and login tokens in memory. Requests reach it through hooks set in the constructor: login calls
 * go to serveLogin, and the rest pass through serve to serveCall, which decodes the TL body and
 * answers with bodies built by the schema writer. Tests change the same channels directly through
 * the public methods. Both ways meet in store, pinIn and logEvent, which move the channel's pts
 * and append to its event log. channelDifference later replays that log to a client that has
 * fallen behind.
 */
#include "support/fake_dc/fake_channels.h"

#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "support/schema_writer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace korallo::testing {

using namespace kelpbox::testing;

namespace {

// Message dates are counted from this fixed value instead of the clock, so they come out the same
// on each run.
constexpr std::int32_t kBaseDate = 1765000000;

// The shift clears the top bit, so the result is not negative when read as a signed 64-bit number.
std::int64_t randomId() {
    return std::int64_t(QRandomGenerator::global()->generate64() >> 1);
}

// A TL vector is a constructor id, a count and then the elements. The ints are bare, so no id
// stands before each of them. A count of zero or less gives an empty list.
QList<std::int32_t> readInts(TlDecoder& d) {
    d.readUint32(); // vector
    const std::int32_t count = d.readInt32();
    QList<std::int32_t> out;
    for (std::int32_t i = 0; i < count; ++i)
        out.append(d.readInt32());
    return out;
}

// Same layout as readInts, but each element is boxed and brings its own constructor id, which
// decodeObject uses to choose the type.
QList<TlObjectPtr> readObjects(TlDecoder& d) {
    d.readUint32(); // vector
    const std::int32_t count = d.readInt32();
    QList<TlObjectPtr> out;
    for (std::int32_t i = 0; i < count; ++i)
        out.append(decodeObject(d));
    return out;
}

// Gives null when the object is of another type. The object has been read from the decoder by
// then, so the fields after it can still be read.
template <typename T>
std::shared_ptr<const T> readAs(TlDecoder& d) {
    return std::dynamic_pointer_cast<const T>(decodeObject(d));
}

} // namespace

// Both hooks capture this object, and each session handler also takes its data centre's id by
// value, so one set of channels is served from every data centre while the handlers can still tell
// where a request arrived.
FakeChannels::FakeChannels(FakeCluster& cluster, int accountDc)
    : cluster_(cluster), accountDc_(accountDc), tl_(std::make_unique<SchemaWriter>()) {
    cluster_.beforeSignIn = [this](int dcId, FakeDcConnection& c, const Rpc& rpc) {
        return serveLogin(dcId, c, rpc);
    };
    for (int dcId : cluster_.dcIds())
        cluster_.dc(dcId).serveSessions([this, dcId](FakeDcConnection& c, const Rpc& rpc) { serve(dcId, c, rpc); });
}

FakeChannels::~FakeChannels() {
    // The hook holds a pointer to this object and the cluster is only referenced here, so it may
    // live longer.
    cluster_.beforeSignIn = nullptr;
}

// --- scripted by tests

std::int64_t FakeChannels::addChannel(const QString& title, bool creator) {
    Channel channel;
    channel.id = nextChannel_++;
    // Requests must repeat this hash along with the id, or channelFor treats the channel as
    // unknown.
    channel.accessHash = randomId();
    channel.title = title;
    channel.creator = creator;
    channels_.insert(channel.id, channel);
    return channel.id;
}

// Plays a message forwarded from outside the channel. It is marked forwarded but has no origin
// post, so messageBody gives it a header with just a name and leaves out the `out` flag.
std::int32_t FakeChannels::forwardInto(std::int64_t channelId, const QByteArray& bytes, const QString& fileName,
                                       const QString& mimeType) {
    Channel& channel = channels_[channelId];
    StoredMessage message;
    message.documentId = storeDocument(bytes);
    message.fileName = fileName;
    message.mimeType = mimeType;
    message.size = bytes.size();
    message.forwarded = true;
    const std::int32_t id = store(channel, message);
    announce(channel, id);
    return id;
}

// Call this straight after store: the update carries the channel's current pts, which is the
// message's own only until the next event. Entries of listeners_ that have become null are passed
// over.
void FakeChannels::announce(const Channel& channel, std::int32_t id) {
    const QByteArray update = newMessageUpdates(channel, channel.messages.value(id), std::nullopt);
    for (const auto& listener : listeners_)
        if (listener)
            listener->sendMessage(update, 1);
}

// Empty bytes make a plain text message with no document. With bytes, the document is stored first
// so that the message can carry its id when store records the version.
std::int32_t FakeChannels::post(std::int64_t channelId, const QString& text, const QByteArray& bytes,
                                const QString& fileName) {
    Channel& channel = channels_[channelId];
    StoredMessage message;
    message.text = text;
    if (!bytes.isEmpty()) {
        message.documentId = storeDocument(bytes);
        message.fileName = fileName;
        message.mimeType = QStringLiteral("application/octet-stream");
        message.size = bytes.size();
    }
    const std::int32_t id = store(channel, message);
    announce(channel, id);
    return id;
}

std::int32_t FakeChannels::forwardWithin(std::int64_t channelId, std::int32_t messageId) {
    Channel& channel = channels_[channelId];
    if (!channel.messages.contains(messageId))
        return 0;
    // The copy keeps the document id, so both messages share one document. Example: post 5
    // forwarded as 8 gets origin 5, and forwarding 8 again still gives origin 5, because 8 is
    // already a forward.
    StoredMessage copy = channel.messages.value(messageId);
    // A forward keeps the first origin.
    if (!copy.forwarded)
        copy.forwardedFrom = messageId;
    // Set after the test above, which has to see whether the source was a forward itself.
    copy.forwarded = true;
    const std::int32_t id = store(channel, copy);
    announce(channel, id);
    return id;
}

// Removing an id that is not there changes nothing and logs nothing. Otherwise the record stays
// behind to say who deleted the message, and clients can learn of it from the event log, as no
// update is sent from here.
void FakeChannels::deleteMessage(std::int64_t channelId, std::int32_t messageId) {
    Channel& channel = channels_[channelId];
    if (!channel.messages.remove(messageId))
        return;
    channel.records[messageId].deletedBy = actor_;
    logEvent(channel, Channel::Event::Kind::deletion, {messageId});
}

void FakeChannels::pin(std::int64_t channelId, std::int32_t messageId) {
    Channel& channel = channels_[channelId];
    if (!channel.messages.contains(messageId))
        return;
    pinIn(channel, messageId);
}

// Shared by pin() and the pin request, both of which first check that the message exists. The new
// pin replaces the old one without writing an unpin into the older message's record.
void FakeChannels::pinIn(Channel& channel, std::int32_t messageId) {
    channel.pinned = messageId;
    Record& record = channel.records[messageId];
    record.pinnedBy.append(actor_);
    record.pinnedAt.append(QDateTime::currentMSecsSinceEpoch());
    logEvent(channel, Channel::Event::Kind::pin, {messageId});
}

void FakeChannels::unpin(std::int64_t channelId) {
    Channel& channel = channels_[channelId];
    // A pinned message may have been deleted since, because deletion leaves `pinned` as it was.
    // Its record then gets no unpin entry, but the pin is still cleared below. No event is logged,
    // so pts stays where it is.
    if (channel.pinned && channel.messages.contains(channel.pinned)) {
        Record& record = channel.records[channel.pinned];
        record.unpinnedBy.append(actor_);
        record.unpinnedAt.append(QDateTime::currentMSecsSinceEpoch());
    }
    channel.pinned = 0;
}

// Fills a channel without announcing anything, so connected clients see a gap in pts instead of
// updates. A count of 3 stores "note 0" to "note 2" and moves pts on by 3.
void FakeChannels::addTexts(std::int64_t channelId, int count) {
    Channel& channel = channels_[channelId];
    for (int i = 0; i < count; ++i) {
        StoredMessage note;
        note.text = QStringLiteral("note %1").arg(i);
        store(channel, note);
    }
}

// The channel goes on naming the deleted id as pinned, so a client asking for the full channel is
// pointed at a message it can no longer fetch.
void FakeChannels::deletePinned(std::int64_t channelId) {
    deleteMessage(channelId, channels_[channelId].pinned);
}

// The pointer leads into channels_, so do not keep it across a change to that container. An
// unknown id gives null.
const FakeChannels::Channel* FakeChannels::channel(std::int64_t id) const {
    const auto it = channels_.constFind(id);
    return it == channels_.cend() ? nullptr : &*it;
}

// Gives one object for each message the channel has stored, deleted ones included, because records
// are kept when messages go. An unknown channel gives an empty array.
kelpbox::Json FakeChannels::records(std::int64_t channelId) const {
    auto names = [](const QStringList& who) {
        kelpbox::Json out = kelpbox::Json::array();
        for (const QString& w : who)
            out.push_back(w.toStdString());
        return out;
    };
    auto times = [](const QList<qint64>& at) {
        kelpbox::Json out = kelpbox::Json::array();
        for (const qint64 t : at)
            out.push_back(t);
        return out;
    };
    kelpbox::Json list = kelpbox::Json::array();
    const auto channel = channels_.constFind(channelId);
    if (channel == channels_.cend())
        return list;
    for (auto it = channel->records.cbegin(); it != channel->records.cend(); ++it) {
        kelpbox::Json versions = kelpbox::Json::array();
        // Here `n` is the channel's pts when those bytes arrived, and `sha` is the shortened hash
        // made in carried().
        for (const Record::Version& v : it->versions)
            versions.push_back({{"n", v.n}, {"at", v.at}, {"sha", v.sha.toStdString()}});
        list.push_back({{"message_id", it.key()}, {"madeBy", it->madeBy.toStdString()},
                        {"madeAt", it->madeAt}, {"deletedBy", it->deletedBy.toStdString()},
                        {"editedBy", names(it->editedBy)}, {"pinnedBy", names(it->pinnedBy)},
                        {"unpinnedBy", names(it->unpinnedBy)}, {"pinnedAt", times(it->pinnedAt)},
                        {"unpinnedAt", times(it->unpinnedAt)}, {"versions", versions}});
    }
    return list;
}

// Titles need not be unique, so this returns every match. Channels without the creator mark are
// left out even when the title fits.
QList<const FakeChannels::Channel*> FakeChannels::ownChannels(const QString& title) const {
    QList<const Channel*> out;
    for (const Channel& c : channels_)
        if (c.creator && c.title == title)
            out.append(&c);
    return out;
}

QByteArray FakeChannels::documentBytes(std::int64_t channelId, std::int32_t messageId) const {
    const Channel* c = channel(channelId);
    if (!c || !c->messages.contains(messageId))
        return {};
    return cluster_.document(c->messages.value(messageId).documentId).bytes;
}

std::optional<QByteArray> FakeChannels::lastLoginToken() const {
    return lastToken_;
}

// Stands for a signed-in device approving a login, so the approver's key must be authorised
// already. This only marks the token: the waiting client is let in when it next exports or imports
// it.
bool FakeChannels::scanLoginToken(const QByteArray& token, const QByteArray& approverKey) {
    if (!cluster_.isAuthorised(approverKey) || !tokens_.contains(token))
        return false;
    tokens_[token].approved = true;
    return true;
}

// --- wire bodies

QByteArray FakeChannels::userBody() const {
    return tl_->boxed("user", {{"self", set()},
                               {"id", i64(kUserId)},
                               {"access_hash", i64(4242)},
                               {"first_name", str(firstName)},
                               {"last_name", str(lastName)}});
}

QByteArray FakeChannels::authorization() const {
    return tl_->boxed("auth.authorization", {{"user", userBody()}});
}

QByteArray FakeChannels::channelBody(const Channel& channel) const {
    FieldValues fields{{"broadcast", set()},
                       {"id", i64(channel.id)},
                       {"access_hash", i64(channel.accessHash)},
                       {"title", str(channel.title)},
                       {"date", i32(kBaseDate)}};
    // A TL flag of this kind says true by being present, so the field is left out for a channel
    // the account did not create.
    if (channel.creator)
        fields["creator"] = set();
    return tl_->boxed("channel", fields);
}

QByteArray FakeChannels::messageBody(const Channel& channel, const StoredMessage& m) const {
    FieldValues fields{{"id", i32(m.id)},
                       {"peer_id", tl_->boxed("peerChannel", {{"channel_id", i64(channel.id)}})},
                       {"date", i32(m.date)},
                       {"message", str(m.text)}};
    // The origin has to be tested first, since a message from forwardWithin has both marks set.
    // With an origin the header names this channel and the post; with `forwarded` alone it has
    // just a sender's name.
    if (m.forwardedFrom)
        fields["fwd_from"] = tl_->boxed("messageFwdHeader",
                                        {{"from_id", tl_->boxed("peerChannel", {{"channel_id", i64(channel.id)}})},
                                         {"date", i32(m.date - 60)},
                                         {"channel_post", i32(m.forwardedFrom)}});
    else if (m.forwarded)
        fields["fwd_from"] = tl_->boxed("messageFwdHeader", {{"from_name", str(QStringLiteral("A friend"))},
                                                              {"date", i32(m.date - 60)}});
    // Posts and forwards made within the channel count as the account's own. Messages that came
    // from outside do not.
    if (!m.forwarded || m.forwardedFrom)
        fields["out"] = set();
    if (m.documentId != 0) {
        // The file reference and the data centre come from the cluster's copy of the document, not
        // from the message. The access hash below is worked out from the id, so one document shows
        // the same hash in every message.
        const FakeCluster::Document& stored = cluster_.document(m.documentId);
        const QByteArray document = tl_->boxed(
            "document", {{"id", i64(m.documentId)},
                         {"access_hash", i64(m.documentId ^ 0x5a5a5a5a5a5a5a5)},
                         {"file_reference", bytes(stored.fileReference)},
                         {"date", i32(m.date)},
                         {"mime_type", str(m.mimeType)},
                         {"size", i64(m.size)},
                         {"dc_id", i32(stored.dc)},
                         {"attributes", vec({tl_->boxed("documentAttributeFilename", {{"file_name", str(m.fileName)}})})}});
        fields["media"] = tl_->boxed("messageMediaDocument", {{"document", document}});
    }
    return tl_->boxed("message", fields);
}

// `count` is the number of messages in the whole channel, not in this answer: a page of 20 from a
// channel of 150 says 150, which tells the client there is more to fetch.
QByteArray FakeChannels::channelMessages(const Channel& channel, const QList<QByteArray>& messages) const {
    return tl_->boxed("messages.channelMessages", {{"pts", i32(channel.pts)},
                                                   {"count", i32(std::int32_t(channel.messages.size()))},
                                                   {"messages", vec(messages)},
                                                   {"topics", vec({})},
                                                   {"chats", vec({channelBody(channel)})},
                                                   {"users", vec({userBody()})}});
}

// With `seq` at 0 the batch has no place in the account-wide sequence, so clients order these
// updates by the channel's pts instead.
QByteArray FakeChannels::updatesBody(const QList<QByteArray>& updates, const QList<QByteArray>& users,
                                     const QList<QByteArray>& chats, std::int32_t date) const {
    return tl_->boxed("updates", {{"updates", vec(updates)},
                                  {"users", vec(users)},
                                  {"chats", vec(chats)},
                                  {"date", i32(date)},
                                  {"seq", i32(0)}});
}

// `random` is given for the connection that sent the message, whose client has to match the new id
// with its own send. Others get no updateMessageID. As the channel's current pts goes out with a
// count of 1, a store from pts 7 to 8 must be followed by this call before any further event.
QByteArray FakeChannels::newMessageUpdates(const Channel& channel, const StoredMessage& message,
                                           std::optional<std::int64_t> random) const {
    QList<QByteArray> updates;
    if (random)
        updates.append(tl_->boxed("updateMessageID", {{"id", i32(message.id)}, {"random_id", i64(*random)}}));
    updates.append(tl_->boxed("updateNewChannelMessage", {{"message", messageBody(channel, message)},
                                                          {"pts", i32(channel.pts)},
                                                          {"pts_count", i32(1)}}));
    return updatesBody(updates, {userBody()}, {channelBody(channel)}, message.date);
}

// --- the service

FakeChannels::Channel* FakeChannels::channelFor(std::int64_t id, std::int64_t accessHash) {
    // A wrong access hash gives the same null as an unknown id, so the caller's error does not
    // tell the two apart.
    const auto it = channels_.find(id);
    return it != channels_.end() && it->accessHash == accessHash ? &*it : nullptr;
}

// Puts a message in the channel under the next id and returns that id. The order matters: the
// record must exist before carried() adds a version to it, and logEvent must have moved pts,
// because the version takes that number. With nextId 3 and pts 4, the message gets id 3, the event
// pts 5 and the version n 5. Telling the listeners is left to the caller.
std::int32_t FakeChannels::store(Channel& channel, StoredMessage message) {
    message.id = channel.nextId++;
    // Adding the id makes a later message carry a later date without looking at the clock.
    message.date = kBaseDate + message.id;
    channel.messages.insert(message.id, message);
    Record record;
    record.madeBy = actor_;
    record.madeAt = QDateTime::currentMSecsSinceEpoch();
    channel.records.insert(message.id, record);
    logEvent(channel, Channel::Event::Kind::message, {message.id});
    carried(channel, message);
    return message.id;
}

// Notes which bytes a message held from this pts on. Text messages are passed over. Call it after
// logEvent, for new messages and for edits that bring new media.
void FakeChannels::carried(Channel& channel, const StoredMessage& message) {
    if (message.documentId == 0)
        return;
    // Sixteen hex digits are the first 8 bytes of the hash, enough for a test to tell one content
    // from another.
    const QByteArray sha = QCryptographicHash::hash(cluster_.document(message.documentId).bytes, QCryptographicHash::Sha256);
    channel.records[message.id].versions.append(
        {channel.pts, QDateTime::currentMSecsSinceEpoch(), QString::fromLatin1(sha.toHex().left(16))});
}

// pts moves by one for each deleted id and by one for any other event, and the event keeps the
// value reached afterwards. Deleting three messages at pts 10 gives an event at 13, which matches
// the pts_count of 3 sent with it. Callers do not log a deletion with no ids.
void FakeChannels::logEvent(Channel& channel, Channel::Event::Kind kind, QList<std::int32_t> ids) {
    channel.pts += kind == Channel::Event::Kind::deletion ? std::int32_t(ids.size()) : 1;
    channel.events.append({kind, channel.pts, std::move(ids)});
}

// What happened in the channel after `pts`, at most `limit` events of it, as the service answers
// updates.getChannelDifference: new messages still there, and edits, pins and deletes as updates.
QByteArray FakeChannels::channelDifference(const Channel& channel, std::int32_t pts, std::int32_t limit) const {
    using Kind = Channel::Event::Kind;
    constexpr std::int32_t kTimeout = 30;
    // A client level with the channel, or ahead of it, is told there is nothing new and is given
    // the channel's own pts.
    if (pts >= channel.pts)
        return tl_->boxed("updates.channelDifferenceEmpty",
                          {{"final", set()}, {"pts", i32(channel.pts)}, {"timeout", i32(kTimeout)}});
    // Too far behind for a replay: the client gets the newest messages and a dialog with the
    // current pts to start again from. A gap of exactly kDifferenceReach is still replayed.
    if (channel.pts - pts > kDifferenceReach) {
        QList<QByteArray> latest;
        const QList<StoredMessage> all = channel.messages.values();
        // Messages are kept in id order, so walking backwards gives the newest first, up to
        // `limit`.
        for (auto it = all.crbegin(); it != all.crend() && latest.size() < limit; ++it)
            latest.append(messageBody(channel, *it));
        // top_message is the last id handed out, even if that message has since been deleted.
        const QByteArray dialog =
            tl_->boxed("dialog", {{"peer", tl_->boxed("peerChannel", {{"channel_id", i64(channel.id)}})},
                                  {"top_message", i32(channel.nextId - 1)},
                                  {"pts", i32(channel.pts)}});
        return tl_->boxed("updates.channelDifferenceTooLong", {{"final", set()},
                                                               {"timeout", i32(kTimeout)},
                                                               {"dialog", dialog},
                                                               {"messages", vec(latest)},
                                                               {"chats", vec({channelBody(channel)})},
                                                               {"users", vec({userBody()})}});
    }
    QList<QByteArray> messages, others;
    QSet<std::int32_t> newIds;
    std::int32_t reached = pts;
    for (const Channel::Event& e : channel.events) {
        // An event's pts is the value after it took effect, so one equal to the client's pts has
        // been seen already.
        if (e.pts <= pts)
            continue;
        // The limit counts entries put in the answer, so events that yield nothing use none of it.
        // Stopping before `reached` moves leaves this event for the next call.
        if (messages.size() + others.size() >= limit)
            break;
        // Moves on even when the event adds nothing, such as a new message deleted since.
        // Otherwise the client would ask for the same stretch again.
        reached = e.pts;
        const std::int32_t id = e.ids.value(0);
        if (e.kind == Kind::message && channel.messages.contains(id)) {
            // Bodies are built from the message as it stands now, so a later edit is already in
            // this one. Remembering the id lets the edit branch leave out the repeat.
            newIds.insert(id);
            messages.append(messageBody(channel, channel.messages.value(id)));
        } else if (e.kind == Kind::edit && channel.messages.contains(id) && !newIds.contains(id)) {
            others.append(tl_->boxed("updateEditChannelMessage", {{"message", messageBody(channel, channel.messages.value(id))},
                                                                  {"pts", i32(e.pts)},
                                                                  {"pts_count", i32(1)}}));
        } else if (e.kind == Kind::pin) {
            others.append(tl_->boxed("updatePinnedChannelMessages", {{"pinned", set()},
                                                                     {"channel_id", i64(channel.id)},
                                                                     {"messages", vec({i32(id)})},
                                                                     {"pts", i32(e.pts)},
                                                                     {"pts_count", i32(1)}}));
        } else if (e.kind == Kind::deletion) {
            // A deletion is the one kind of event that can carry several ids, so the whole list
            // goes out, with a pts_count of the same size.
            QList<QByteArray> ids;
            for (const std::int32_t gone : e.ids)
                ids.append(i32(gone));
            others.append(tl_->boxed("updateDeleteChannelMessages", {{"channel_id", i64(channel.id)},
                                                                     {"messages", vec(ids)},
                                                                     {"pts", i32(e.pts)},
                                                                     {"pts_count", i32(std::int32_t(e.ids.size()))}}));
        }
    }
    FieldValues fields{{"pts", i32(reached)},
                       {"timeout", i32(kTimeout)},
                       {"new_messages", vec(messages)},
                       {"other_updates", vec(others)},
                       {"chats", vec({channelBody(channel)})},
                       {"users", vec({userBody()})}};
    // Without `final` the client asks again from `reached`. Example: from pts 10 with the channel
    // at 14, four new messages and a limit of 2, the first answer reaches 12 without the flag and
    // the second reaches 14 with it.
    if (reached == channel.pts)
        fields["final"] = set();
    return tl_->boxed("updates.channelDifference", fields);
}

// Gives the new document's id, or the error text to send back. An input file of neither known type
// leaves `parts` at 0 and is refused as having invalid parts.
std::variant<std::int64_t, QByteArray> FakeChannels::documentFromUpload(int dcId, const tg::InputFile& file) {
    std::int64_t fileId = 0;
    int parts = 0;
    if (const auto* f = dynamic_cast<const tg::InputFileObj*>(&file)) {
        fileId = f->id;
        parts = f->parts;
    } else if (const auto* f = dynamic_cast<const tg::InputFileBig*>(&file)) {
        fileId = f->id;
        parts = f->parts;
    }
    if (parts <= 0)
        return QByteArray("FILE_PARTS_INVALID");
    // Parts sent to another data centre are not here.
    const FakeCluster::UploadedFile* upload = cluster_.upload(dcId, fileId);
    QByteArray joined;
    for (int part = 0; part < parts; ++part) {
        // Parts are joined by number, whatever order they arrived in, and the first gap is named:
        // with 0, 1 and 3 of 4 there, the answer is FILE_PART_2_MISSING. If nothing was uploaded
        // here under this id, part 0 is reported.
        if (!upload || !upload->parts.contains(part))
            return "FILE_PART_" + QByteArray::number(part) + "_MISSING";
        joined += upload->parts.value(part);
    }
    return storeDocument(joined);
}

std::int64_t FakeChannels::storeDocument(const QByteArray& bytes) {
    const std::int64_t documentId = nextDocument_++;
    FakeCluster::Document document;
    // Documents live on the account's data centre, and messageBody passes that on as dc_id to tell
    // the client where to download.
    document.dc = accountDc_;
    document.bytes = bytes;
    cluster_.addDocument(documentId, document);
    return documentId;
}

void FakeChannels::acceptLogin(FakeDcConnection& c, const Rpc& rpc) {
    // An account with a two-step password still asks for it on the new session.
    if (cluster_.hasPassword())
        return c.replyRpcError(rpc.msgId, 401, "SESSION_PASSWORD_NEEDED");
    // The key is authorised before the success goes out, so the client's next request already
    // counts as signed in.
    cluster_.authorise(c.authKey());
    c.replyRpcResult(rpc.msgId, tl_->boxed("auth.loginTokenSuccess", {{"authorization", authorization()}}));
}

// Returns true when the request has been answered here, even with an error, and false when nothing
// was sent and the request is left to the cluster.
bool FakeChannels::serveLogin(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    TlDecoder d(rpc.body);
    d.readUint32();
    switch (rpc.id) {
    case tg::AuthExportLoginTokenRequest::kId: {
        ++calls_[rpc.id];
        const QByteArray key = c.authKey();
        // A key that is signed in needs no token, so a client that goes on polling after success
        // gets the same answer again.
        if (cluster_.isAuthorised(key)) {
            c.replyRpcResult(rpc.msgId, tl_->boxed("auth.loginTokenSuccess", {{"authorization", authorization()}}));
            return true;
        }
        const QByteArray token = tokenOfKey_.value(key);
        if (!token.isEmpty() && tokens_.value(token).approved && !tokens_.value(token).used) {
            // An approved token can only be spent on the account's data centre. Elsewhere the
            // client is sent there with the token, which stays unused so that the import that
            // follows can spend it.
            if (dcId != accountDc_) {
                c.replyRpcResult(rpc.msgId, tl_->boxed("auth.loginTokenMigrateTo",
                                                       {{"dc_id", i32(accountDc_)}, {"token", bytes(token)}}));
            } else {
                tokens_[token].used = true;
                acceptLogin(c, rpc);
            }
            return true;
        }
        // A key that asks again gets the token it already has, so polling does not replace the one
        // being shown, and tokensIssued_ counts tokens and not requests.
        QByteArray current = token;
        if (current.isEmpty()) {
            // Padding with zeros gives every token 16 characters, whatever the number: 2f in hex
            // becomes fourteen zeros and 2f.
            current = QByteArray::number(randomId(), 16).rightJustified(16, '0');
            tokens_.insert(current, LoginToken{key});
            tokenOfKey_.insert(key, current);
            ++tokensIssued_;
        }
        // Kept so that a test can fetch it with lastLoginToken and approve it through
        // scanLoginToken.
        lastToken_ = current;
        c.replyRpcResult(rpc.msgId, tl_->boxed("auth.loginToken", {{"expires", i32(kBaseDate + 30)},
                                                                   {"token", bytes(current)}}));
        return true;
    }
    case tg::AuthImportLoginTokenRequest::kId: {
        ++calls_[rpc.id];
        const QByteArray token = d.readBytes();
        const auto it = tokens_.find(token);
        // Checked before the token itself, so a request at the wrong data centre is redirected
        // without spending anything.
        if (dcId != accountDc_) {
            c.replyRpcError(rpc.msgId, 303, "USER_MIGRATE_" + QByteArray::number(accountDc_));
        } else if (it == tokens_.end() || !it->approved || it->used) {
            c.replyRpcError(rpc.msgId, 400, "AUTH_TOKEN_INVALID");
        } else {
            // Spending the token first means a second import is refused. The key that gets
            // authorised is the one of the connection importing, which need not be the key the
            // token was issued to.
            it->used = true;
            acceptLogin(c, rpc);
        }
        return true;
    }
    default:
        return false;
    }
}

// The account's other sessions hear of a change one of them made, as they do from the service.
void FakeChannels::tellOthers(const FakeDcConnection& from, const QByteArray& updates) {
    // The connection that made the change is skipped, because it learns of it from the reply to
    // its own request.
    for (const auto& listener : listeners_)
        if (listener && listener != &from)
            listener->sendMessage(updates, 1);
}

void FakeChannels::serve(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    // Once the account has moved, calls at any other data centre are sent on before they can touch
    // a channel or be counted.
    if (moved_ && dcId != accountDc_)
        return c.replyRpcError(rpc.msgId, 303, "USER_MIGRATE_" + QByteArray::number(accountDc_));
    // What the account's calls do, Kelpbox does.
    const QString actor = std::exchange(actor_, QStringLiteral("kelpbox"));
    serveCall(dcId, c, rpc);
    // serveCall returns from many places, so the actor is put back here, once for all of them.
    // Later changes made directly by a test are then recorded under the test's own actor again.
    actor_ = actor;
}

void FakeChannels::serveCall(int dcId, FakeDcConnection& c, const Rpc& rpc) {
    ++calls_[rpc.id];
    // A connection starts to receive updates with its first call here, and is listed once however
    // many calls it makes.
    if (!listeners_.contains(&c))
        listeners_.append(&c);
    TlDecoder d(rpc.body);
    // Skips the constructor id, which rpc.id already holds. From here each case must read its
    // fields in schema order, including the ones it ignores, or the later ones would be read from
    // the wrong place.
    d.readUint32();
    auto noChannel = [&] { c.replyRpcError(rpc.msgId, 400, "CHANNEL_INVALID"); };
    // The channel an input names, when its access hash is right.
    auto readChannel = [&]() -> Channel* {
        const auto input = readAs<tg::InputChannelObj>(d);
        return input ? channelFor(input->channelId, input->accessHash) : nullptr;
    };
    // Some methods name a channel as a peer and others as an input channel. Both carry the same id
    // and hash, but they are different TL types, so each needs its own reader.
    auto readPeer = [&]() -> Channel* {
        const auto peer = readAs<tg::InputPeerChannel>(d);
        return peer ? channelFor(peer->channelId, peer->accessHash) : nullptr;
    };
    switch (rpc.id) {
    case tg::UsersGetUsersRequest::kId:
        c.replyRpcResult(rpc.msgId, vec({userBody()}));
        return;
    case tg::MessagesGetDialogsRequest::kId: {
        // Every channel comes back in one answer, and the paging fields of the request are not
        // read.
        QList<QByteArray> dialogs, chats;
        for (const Channel& channel : channels_) {
            dialogs.append(tl_->boxed("dialog", {{"peer", tl_->boxed("peerChannel", {{"channel_id", i64(channel.id)}})},
                                                 {"top_message", i32(channel.nextId - 1)},
                                                 {"pts", i32(channel.pts)}}));
            chats.append(channelBody(channel));
        }
        c.replyRpcResult(rpc.msgId, tl_->boxed("messages.dialogs", {{"dialogs", vec(dialogs)},
                                                                    {"messages", vec({})},
                                                                    {"chats", vec(chats)},
                                                                    {"users", vec({userBody()})}}));
        return;
    }
    case tg::ChannelsCreateChannelRequest::kId: {
        d.readUint32(); // flags
        Channel channel;
        channel.id = nextChannel_++;
        channel.accessHash = randomId();
        channel.title = d.readString();
        channels_.insert(channel.id, channel);
        c.replyRpcResult(rpc.msgId, updatesBody({}, {}, {channelBody(channel)}, kBaseDate));
        return;
    }
    case tg::ChannelsGetFullChannelRequest::kId: {
        Channel* channel = readChannel();
        if (!channel)
            return noChannel();
        FieldValues full{{"id", i64(channel->id)}, {"pts", i32(channel->pts)}};
        // No pin is told by leaving the field out, not by sending 0.
        if (channel->pinned != 0)
            full["pinned_msg_id"] = i32(channel->pinned);
        c.replyRpcResult(rpc.msgId, tl_->boxed("messages.chatFull", {{"full_chat", tl_->boxed("channelFull", full)},
                                                                     {"chats", vec({channelBody(*channel)})},
                                                                     {"users", vec({})}}));
        return;
    }
    case tg::ChannelsGetMessagesRequest::kId: {
        Channel* channel = readChannel();
        if (!channel)
            return noChannel();
        QList<QByteArray> found;
        // Each requested id gets one entry, in the order asked, and a missing message is answered
        // with messageEmpty, so the client can match answers to ids. An input that is not a plain
        // message id counts as id 0.
        for (const auto& item : readObjects(d)) {
            const auto* id = dynamic_cast<const tg::InputMessageID*>(item.get());
            const std::int32_t wanted = id ? id->id : 0;
            if (channel->messages.contains(wanted))
                found.append(messageBody(*channel, channel->messages.value(wanted)));
            else
                found.append(tl_->boxed("messageEmpty", {{"id", i32(wanted)}}));
        }
        c.replyRpcResult(rpc.msgId, channelMessages(*channel, found));
        return;
    }
    case tg::ChannelsDeleteMessagesRequest::kId: {
        Channel* channel = readChannel();
        if (!channel)
            return noChannel();
        // Ids that are not in the channel are passed over, and the rest make one event. Asking for
        // 4, 5 and 9 when 9 is already gone moves pts by 2 and answers with a pts_count of 2.
        const auto ids = readInts(d);
        QList<std::int32_t> removed;
        for (const std::int32_t id : ids)
            if (channel->messages.remove(id)) {
                removed.append(id);
                channel->records[id].deletedBy = actor_;
            }
        if (!removed.isEmpty())
            logEvent(*channel, Channel::Event::Kind::deletion, removed);
        c.replyRpcResult(rpc.msgId, tl_->boxed("messages.affectedMessages",
                                               {{"pts", i32(channel->pts)}, {"pts_count", i32(std::int32_t(removed.size()))}}));
        return;
    }
    case tg::MessagesUpdatePinnedMessageRequest::kId: {
        d.readUint32(); // flags
        Channel* channel = readPeer();
        if (!channel)
            return noChannel();
        const std::int32_t id = d.readInt32();
        if (!channel->messages.contains(id))
            return c.replyRpcError(rpc.msgId, 400, "MESSAGE_ID_INVALID");
        // Has to come before the update below, which sends the pts that this step moves the
        // channel to.
        pinIn(*channel, id);
        c.replyRpcResult(rpc.msgId, updatesBody({}, {}, {}, kBaseDate));
        tellOthers(c, updatesBody({tl_->boxed("updatePinnedChannelMessages", {{"pinned", set()},
                                                                               {"channel_id", i64(channel->id)},
                                                                               {"messages", vec({i32(id)})},
                                                                               {"pts", i32(channel->pts)},
                                                                               {"pts_count", i32(1)}})},
                                  {}, {channelBody(*channel)}, kBaseDate));
        return;
    }
    case tg::MessagesSendMediaRequest::kId:
    case tg::MessagesEditMessageRequest::kId: {
        // Sending and editing differ in the fields they carry and in how they end, but share the
        // media handling between.
        const bool edit = rpc.id == tg::MessagesEditMessageRequest::kId;
        const std::uint32_t flags = d.readUint32();
        Channel* channel = readPeer();
        if (!channel)
            return noChannel();
        std::int32_t editedId = 0;
        // Stays unset when an edit brings no text, so the old text is kept. An empty text that was
        // sent does replace it.
        std::optional<QString> text;
        TlObjectPtr mediaObject;
        std::int64_t random = 0;
        if (edit) {
            // An edit lists the id, then the text if bit 11 is set, then the media if bit 14 is
            // set.
            editedId = d.readInt32();
            if (flags & (1u << 11))
                text = d.readString();
            if (flags & (1u << 14))
                mediaObject = decodeObject(d);
        } else {
            // The reply target is not used, but it has to be decoded when present because the
            // media comes after it.
            if (flags & 1u)
                decodeObject(d); // reply_to
            mediaObject = decodeObject(d);
            text = d.readString();
            random = d.readInt64();
        }
        // Null when there is no media or it is of another kind. A send is then refused, while an
        // edit goes on and changes just the text.
        const auto* media = dynamic_cast<const tg::InputMediaUploadedDocument*>(mediaObject.get());
        if (!media && !edit)
            return c.replyRpcError(rpc.msgId, 400, "MEDIA_INVALID");
        // An edit starts from the stored message, so whatever the request leaves out keeps its
        // value. For an unknown id this is an empty message, which the next check turns away.
        StoredMessage message = edit ? channel->messages.value(editedId) : StoredMessage{};
        if (edit && !channel->messages.contains(editedId))
            return c.replyRpcError(rpc.msgId, 400, "MESSAGE_ID_INVALID");
        if (text)
            message.text = *text;
        if (media) {
            if (!media->file)
                return c.replyRpcError(rpc.msgId, 400, "FILE_PARTS_INVALID");
            // Parts are looked up at the data centre this connection belongs to, so a client must
            // upload and send at the same one.
            const auto made = documentFromUpload(dcId, *media->file);
            if (const auto* refused = std::get_if<QByteArray>(&made))
                return c.replyRpcError(rpc.msgId, 400, *refused);
            const std::int64_t documentId = std::get<std::int64_t>(made);
            // New media becomes a new document under a new id, so an edit does not alter the bytes
            // that forwards of the old message point to.
            message.documentId = documentId;
            message.size = cluster_.document(documentId).bytes.size();
            message.mimeType = media->mimeType.toString();
            for (const auto& attribute : media->attributes)
                if (const auto* a = dynamic_cast<const tg::DocumentAttributeFilename*>(attribute.get()))
                    message.fileName = a->fileName.toString();
        }
        if (edit) {
            channel->messages.insert(editedId, message);
            channel->records[editedId].editedBy.append(actor_);
            // Comes before carried(), so that the new version is numbered with the pts of this
            // edit. An edit of the text alone adds no version.
            logEvent(*channel, Channel::Event::Kind::edit, {editedId});
            if (media)
                carried(*channel, message);
            c.replyRpcResult(rpc.msgId, updatesBody({}, {}, {channelBody(*channel)}, kBaseDate));
            tellOthers(c, updatesBody({tl_->boxed("updateEditChannelMessage", {{"message", messageBody(*channel, message)},
                                                                                {"pts", i32(channel->pts)},
                                                                                {"pts_count", i32(1)}})},
                                      {userBody()}, {channelBody(*channel)}, kBaseDate));
            return;
        }
        // A second copy of a send is refused, as the service does.
        if (channel->randomIds.contains(random))
            return c.replyRpcError(rpc.msgId, 400, "RANDOM_ID_DUPLICATE");
        const std::int32_t id = store(*channel, message);
        // Noted only after the message is stored, so a send refused earlier, for a missing part
        // say, can be repeated with the same random id.
        channel->randomIds.insert(random, id);
        // The sender's copy ties its random id to the message id. The other sessions get the same
        // message without it, as that number means nothing to them.
        c.replyRpcResult(rpc.msgId, newMessageUpdates(*channel, channel->messages.value(id), random));
        tellOthers(c, newMessageUpdates(*channel, channel->messages.value(id), std::nullopt));
        return;
    }
    case tg::MessagesForwardMessagesRequest::kId: {
        d.readUint32(); // flags
        Channel* source = readPeer();
        // Both vectors are read before the peers are checked, because the target comes after them
        // in the body.
        const auto ids = readInts(d);
        d.readUint32();
        QList<std::int64_t> randoms;
        for (std::int32_t i = 0, n = d.readInt32(); i < n; ++i)
            randoms.append(d.readInt64());
        Channel* target = readPeer();
        if (!source || !target)
            return noChannel();
        // All the random ids are checked before the first copy is stored, so a refused call leaves
        // the target as it was.
        for (const std::int64_t random : randoms)
            if (target->randomIds.contains(random))
                return c.replyRpcError(rpc.msgId, 400, "RANDOM_ID_DUPLICATE");
        QList<QByteArray> updates;
        // The index runs over the requested ids, skipped ones included, to keep each paired with
        // its random id: for 3, 4 and 5 with 4 missing, message 5 still takes the third.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const std::int32_t id = ids[i];
            if (!source->messages.contains(id))
                continue;
            // Copied by value before anything is stored, so source and target may be the same
            // channel.
            StoredMessage copy = source->messages.value(id);
            copy.forwarded = true;
            const std::int32_t newId = store(*target, copy);
            target->randomIds.insert(randoms.value(i), newId);
            // Built right after each store, so every update has its own pts: two copies made from
            // pts 20 carry 21 and 22.
            updates.append(tl_->boxed("updateNewChannelMessage",
                                      {{"message", messageBody(*target, target->messages.value(newId))},
                                       {"pts", i32(target->pts)},
                                       {"pts_count", i32(1)}}));
        }
        c.replyRpcResult(rpc.msgId, updatesBody(updates, {}, {channelBody(*target)}, kBaseDate));
        return;
    }
    case tg::UpdatesGetChannelDifferenceRequest::kId: {
        d.readUint32(); // flags: `force` changes nothing here
        Channel* channel = readChannel();
        if (!channel)
            return noChannel();
        decodeObject(d); // the filter: every message
        const std::int32_t pts = d.readInt32();
        const std::int32_t limit = d.readInt32();
        // A pts of 0 is accepted and asks for everything from the start. A limit of 0 is refused,
        // as such an answer could not move the client forward.
        if (pts < 0 || limit <= 0)
            return c.replyRpcError(rpc.msgId, 400, "PERSISTENT_TIMESTAMP_INVALID");
        c.replyRpcResult(rpc.msgId, channelDifference(*channel, pts, limit));
        return;
    }
    case tg::MessagesGetHistoryRequest::kId: {
        Channel* channel = readPeer();
        if (!channel)
            return noChannel();
        const std::int32_t offsetId = d.readInt32();
        d.readInt32(); // offset_date
        const std::int32_t addOffset = d.readInt32();
        const std::int32_t limit = d.readInt32();
        const std::int32_t maxId = d.readInt32();
        const std::int32_t minId = d.readInt32();
        // Newest first, as the service lists them.
        QList<std::int32_t> ids = channel->messages.keys();
        // The keys come in rising order, so reversing them puts the newest at index 0.
        std::reverse(ids.begin(), ids.end());
        qsizetype from = 0;
        // Skips to the first message older than offsetId, which itself is left out. An offsetId of
        // 0 starts at the newest.
        if (offsetId != 0)
            while (from < ids.size() && ids[from] >= offsetId)
                ++from;
        // A negative add_offset reaches back to newer messages. With ids 10 down to 1 and offsetId
        // 6, `from` is 5; adding -2 makes it 3, and a limit of 4 then gives 7, 6, 5 and 4.
        from += addOffset;
        QList<QByteArray> page;
        // The start is held at 0 but the end is counted from the unclamped `from`, so -2 with a
        // limit of 5 gives three messages. The id bounds are both exclusive and are applied inside
        // this window, so they can shorten the page but do not draw in further messages.
        for (qsizetype i = std::max<qsizetype>(from, 0); i < from + limit && i < ids.size(); ++i)
            if (ids[i] > minId && (maxId == 0 || ids[i] < maxId))
                page.append(messageBody(*channel, channel->messages.value(ids[i])));
        c.replyRpcResult(rpc.msgId, channelMessages(*channel, page));
        return;
    }
    default:
        // A call not played here gets a plain error instead of silence, so the client does not
        // wait for a reply. It has been counted in calls_ all the same.
        c.replyRpcError(rpc.msgId, 400, "METHOD_NOT_SERVED");
        return;
    }
}

} // namespace korallo::testing
