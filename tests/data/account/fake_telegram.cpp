#include "fake_telegram.h"

#include "base/errors.h"
#include "korallo/tg/tg_error.h"

#include <QFile>

namespace kelpbox::testing {

using namespace korallo::tg;
using korallo::TlObjectPtr;

namespace {

// Being noreturn lets callers end a branch, or a whole function such as answer(), with this call
// and no return statement after it.
[[noreturn]] void rpcFail(int code, const QString& name) {
    throw korallo::rpcErrorFromCode(code, name);
}

// The result is non-const so that callers can fill its fields; it converts to a pointer to const
// when it is put into an answer.
template <typename T>
std::shared_ptr<T> make() {
    return std::make_shared<T>();
}

std::shared_ptr<const PeerChannel> channelPeerOf(std::int64_t id) {
    auto peer = make<PeerChannel>();
    peer->channelId = id;
    return peer;
}

} // namespace

// Logs the requested delay and finishes without waiting, so code that backs off between retries
// runs at once and the test can check the delays afterwards.
QCoro::Task<> RecordingSleeper::sleepFor(std::chrono::milliseconds duration) {
    slept.append(duration);
    co_return;
}

// Connects still held when the service goes away are completed with an error, so the coroutines
// waiting on them are not left pending.
FakeTelegram::~FakeTelegram() {
    for (auto& c : heldConnects)
        c->completeError(StateError(QStringLiteral("The service is gone")));
}

// The service must already be owned by a shared_ptr, because shared_from_this() needs one. The
// returned callable keeps only a weak pointer, so storing the factory somewhere does not prolong
// the life of the service.
MtpApiFactory FakeTelegram::factory() {
    std::weak_ptr<FakeTelegram> weak = shared_from_this();
    return [weak](const MtpClientOptions& options) -> std::shared_ptr<MtpApi> {
        auto self = weak.lock();
        ++self->clientsMade;
        self->clientOptions.append(options);
        // The service owns its clients through the clients list, and each client refers back
        // weakly, which avoids an ownership cycle.
        auto client = std::make_shared<FakeMtpClient>(self, options);
        self->clients.append(client);
        return client;
    };
}

// Adding an id that is already present overwrites the hash, title and creator flag but keeps the
// messages and the pinned id. The returned reference points into the channels map.
FakeTelegram::Channel& FakeTelegram::addChannel(std::int64_t id, std::int64_t accessHash, QString title,
                                                bool creator) {
    Channel& c = channels[id];
    c.id = id;
    c.accessHash = accessHash;
    c.title = std::move(title);
    c.creator = creator;
    return c;
}

// Ids are counted per channel, one above the highest stored id: an empty channel gives 1, and one
// holding 1, 2 and 5 gives 6. This relies on the map being ordered by id.
std::int32_t FakeTelegram::nextMessageId(std::int64_t channelId) {
    const auto& messages = channels.at(channelId).messages;
    return messages.empty() ? 1 : messages.rbegin()->first + 1;
}

// The access hash and reference are derived from the file id, so they are predictable: file 10
// gets hash 70 and reference "ref-10". Photos and documents share this one id sequence and map.
std::int64_t FakeTelegram::storeFile(QByteArray bytes) {
    const std::int64_t fileId = nextDocumentId_++;
    documents[fileId] = StoredFile{std::move(bytes), fileId * 7, QByteArray("ref-") + QByteArray::number(fileId)};
    return fileId;
}

std::int32_t FakeTelegram::append(std::int64_t channelId, MessageRecord record) {
    const std::int32_t id = nextMessageId(channelId);
    channels.at(channelId).messages[id] = std::move(record);
    return id;
}

std::int32_t FakeTelegram::addDocumentMessage(std::int64_t channelId, QByteArray bytes, QString caption,
                                              QList<std::shared_ptr<const DocumentAttribute>> attributes, QString mime,
                                              int date) {
    MessageRecord record;
    record.kind = MessageRecord::document;
    record.date = date;
    record.text = std::move(caption);
    record.fileId = storeFile(std::move(bytes));
    record.attributes = std::move(attributes);
    record.mime = std::move(mime);
    return append(channelId, std::move(record));
}

// The stored bytes are fixed whatever sizes are passed in; the sizes only describe the photo in
// the message object.
std::int32_t FakeTelegram::addPhotoMessage(std::int64_t channelId, QList<std::shared_ptr<const PhotoSize>> sizes,
                                           QString caption, int date) {
    MessageRecord record;
    record.kind = MessageRecord::photo;
    record.date = date;
    record.text = std::move(caption);
    record.fileId = storeFile("photo-bytes");
    record.sizes = std::move(sizes);
    return append(channelId, std::move(record));
}

// A service message takes up a message id like the others but has no stored file behind it.
std::int32_t FakeTelegram::addServiceMessage(std::int64_t channelId) {
    MessageRecord record;
    record.kind = MessageRecord::service;
    return append(channelId, std::move(record));
}

std::int64_t FakeTelegram::fileIdOf(std::int64_t channelId, std::int32_t messageId) const {
    return channels.at(channelId).messages.at(messageId).fileId;
}

QByteArray FakeTelegram::documentBytes(std::int64_t channelId, std::int32_t messageId) const {
    return documents.at(fileIdOf(channelId, messageId)).bytes;
}

// Changes the current reference, for example "ref-10" to "ref-10+", so locations that carry the
// old one are refused by fileBytes(). Looking the message up again yields the new reference,
// because messageObject() reads it from the stored file.
void FakeTelegram::expireReference(std::int64_t fileId) {
    documents.at(fileId).reference += "+";
}

// Queues the same failure the given number of times under one key. Keys are request class names
// for calls made through invoke(), and fixed words such as "connect", "download" or "history" for
// the client's own methods.
void FakeTelegram::failNext(const QString& requestClass, Failure failure, int times) {
    for (int i = 0; i < times; ++i)
        failures[requestClass].push_back(failure);
}

// Consumes one queued failure per call, in the order they were queued, and does nothing once the
// queue is empty. Code 0 stands for a broken connection and throws SocketError; other codes become
// RPC errors.
void FakeTelegram::maybeFail(const QString& requestClass) {
    auto it = failures.find(requestClass);
    if (it == failures.end() || it->second.empty())
        return;
    // Copied, not referenced, because pop_front() destroys the element before it is used.
    const Failure f = it->second.front();
    it->second.pop_front();
    if (f.code == 0)
        throw SocketError(QStringLiteral("Connection reset by peer"));
    rpcFail(f.code, f.name);
}

// Lets waiting connects go on and stops holding later ones. The flag is cleared and the list
// emptied before the first completion, so anything that connects in response is neither held again
// nor added to the list being walked.
void FakeTelegram::releaseConnects() {
    holdConnects = false;
    for (auto& c : std::exchange(heldConnects, {}))
        c->complete();
}

// Calls the handlers directly, so they have been run by the time this returns. Closed clients stay
// in the list but receive nothing.
void FakeTelegram::pushUpdate(const TlObjectPtr& update) {
    for (const auto& client : clients)
        if (!client->closed())
            for (const auto& handler : client->handlers)
                handler(update);
}

// Builds a fresh object from the stored record on each call, so edits and renewed file references
// show up in the next lookup. An unknown or deleted id gives MessageEmpty instead of an error.
TlObjectPtr FakeTelegram::messageObject(std::int64_t channelId, std::int32_t id) const {
    const auto& messages = channels.at(channelId).messages;
    auto it = messages.find(id);
    if (it == messages.end())
        return make<MessageEmpty>();
    const MessageRecord& r = it->second;
    // Has to return before the file lookup below, since a service record has no entry in
    // documents.
    if (r.kind == MessageRecord::service) {
        auto m = make<MessageService>();
        m->peerId = channelPeerOf(channelId);
        return m;
    }
    auto m = make<MessageObj>();
    m->id = id;
    m->out = true;
    m->peerId = channelPeerOf(channelId);
    m->date = r.date;
    m->message = r.text;
    const StoredFile& file = documents.at(r.fileId);
    if (r.kind == MessageRecord::photo) {
        auto photo = make<PhotoObj>();
        photo->id = r.fileId;
        photo->accessHash = file.accessHash;
        photo->fileReference = file.reference;
        photo->sizes = r.sizes;
        photo->dcId = 2;
        auto media = make<MessageMediaPhoto>();
        media->photo = photo;
        m->media = media;
    } else {
        auto document = make<DocumentObj>();
        document->id = r.fileId;
        document->accessHash = file.accessHash;
        document->fileReference = file.reference;
        document->mimeType = r.mime;
        // A test can set statedSize to make the message claim a size that differs from the bytes
        // actually stored.
        document->size = r.statedSize.value_or(file.bytes.size());
        if (!r.sizes.isEmpty())
            document->thumbs = korallo::TlList<std::shared_ptr<const PhotoSize>>(r.sizes);
        document->dcId = 2;
        document->attributes = r.attributes;
        auto media = make<MessageMediaDocument>();
        media->document = document;
        m->media = media;
    }
    return m;
}

// Returns up to limit messages above afterId, taking those closest to it but listing the newest
// first. With ids 1 to 5, afterId 2 and limit 2, the walk visits 3 and 4, and prepending makes the
// page 4, 3.
TlObjectPtr FakeTelegram::history(std::int64_t channelId, std::int32_t afterId, std::int32_t limit) {
    const auto& messages = channels.at(channelId).messages;
    QList<std::shared_ptr<const Message>> page;
    for (auto it = messages.upper_bound(afterId); it != messages.end() && page.size() < limit; ++it)
        page.prepend(std::static_pointer_cast<const Message>(messageObject(channelId, it->first)));
    auto answer = make<MessagesChannelMessages>();
    answer->messages = page;
    return answer;
}

// Walks from beforeId towards older messages, passing over the first skip entries, newest first.
// With ids 1 to 5, beforeId 4, skip 1 and limit 2, it passes over 3 and returns 2, 1. A beforeId
// of 0 starts at the newest message.
TlObjectPtr FakeTelegram::historyDown(std::int64_t channelId, std::int32_t beforeId, std::int32_t skip,
                                      std::int32_t limit) {
    const auto& messages = channels.at(channelId).messages;
    QList<std::shared_ptr<const Message>> page;
    for (auto it = beforeId ? messages.lower_bound(beforeId) : messages.end();
         it != messages.begin() && page.size() < limit;) {
        // Stepping back before reading excludes beforeId itself and makes it valid to start from
        // end().
        --it;
        if (skip > 0) {
            --skip;
            continue;
        }
        page.append(std::static_pointer_cast<const Message>(messageObject(channelId, it->first)));
    }
    auto answer = make<MessagesChannelMessages>();
    answer->messages = page;
    return answer;
}

QByteArray FakeTelegram::fileBytes(const InputFileLocation& location) {
    std::int64_t id = 0;
    QByteArray reference;
    if (auto l = dynamic_cast<const InputDocumentFileLocation*>(&location)) {
        id = l->id;
        reference = l->fileReference.toByteArray();
    } else if (auto l = dynamic_cast<const InputPhotoFileLocation*>(&location)) {
        id = l->id;
        reference = l->fileReference.toByteArray();
    }
    auto it = documents.find(id);
    if (it == documents.end())
        rpcFail(400, QStringLiteral("FILE_ID_INVALID"));
    // The reference must equal the current one exactly. Files listed in neverValid are refused
    // even with a current reference, which lets a test exhaust the retries in fetch().
    if (it->second.reference != reference || neverValid.count(id))
        rpcFail(400, QStringLiteral("FILE_REFERENCE_EXPIRED"));
    return it->second.bytes;
}

// Turns an earlier upload into a new document message. The message is stored whatever sendAnswer
// says; that setting only changes what the caller is told about it. The upload stays available, so
// it can be sent again.
TlObjectPtr FakeTelegram::sendMedia(const MessagesSendMediaRequest& request) {
    const std::int64_t channelId = request.peer->channelId;
    auto file = request.media->file;
    std::int64_t uploadId = 0;
    if (auto f = dynamic_cast<const InputFileObj*>(file.get()))
        uploadId = f->id;
    else if (auto f = dynamic_cast<const InputFileBig*>(file.get()))
        uploadId = f->id;
    if (!uploads.count(uploadId))
        rpcFail(400, QStringLiteral("FILE_PARTS_INVALID"));
    const std::int32_t id = addDocumentMessage(channelId, uploads.at(uploadId), request.message,
                                               request.media->attributes.toList(), request.media->mimeType);
    // Ties the random id chosen by the sender to the id the message was given.
    auto idUpdate = make<UpdateMessageID>();
    idUpdate->id = id;
    idUpdate->randomId = request.randomId;
    auto newMessage = make<UpdateNewChannelMessage>();
    newMessage->message = std::static_pointer_cast<const Message>(messageObject(channelId, id));
    auto answer = make<UpdatesObj>();
    QList<std::shared_ptr<const Update>> updates;
    switch (sendAnswer) {
    case SendAnswer::idAndMessage:
        updates = {idUpdate, newMessage};
        break;
    case SendAnswer::messageOnly:
        updates = {newMessage};
        break;
    // Puts a message of a different channel ahead of the real one, so a caller that takes the
    // first new message without comparing the peer ends up with id 999999.
    case SendAnswer::otherChannelFirst: {
        auto other = make<MessageObj>();
        other->id = 999999;
        other->peerId = channelPeerOf(channelId + 1);
        auto otherUpdate = make<UpdateNewChannelMessage>();
        otherUpdate->message = other;
        updates = {otherUpdate, newMessage};
        break;
    }
    // The answer has no updates, so the caller cannot learn the new message id from it even though
    // the message exists.
    case SendAnswer::nothing:
        break;
    }
    answer->updates = updates;
    return answer;
}

// Dispatches on the dynamic type of the request and applies its effect to the shared state. The
// client is passed in because sign-in requests change the state of that one client, not of the
// service. A request type without a branch here ends in METHOD_NOT_IN_FAKE.
TlObjectPtr FakeTelegram::answer(const korallo::TlObject& request, FakeMtpClient& client) {
    // Both the id and the access hash must match, so a caller using a stale or made-up hash gets
    // the same error as for an unknown channel.
    auto checkChannel = [&](std::int64_t id, std::int64_t hash) -> Channel& {
        auto it = channels.find(id);
        if (it == channels.end() || it->second.accessHash != hash)
            rpcFail(400, QStringLiteral("CHANNEL_INVALID"));
        return it->second;
    };
    if (auto r = dynamic_cast<const ChannelsGetFullChannelRequest*>(&request)) {
        Channel& c = checkChannel(r->channel->channelId, r->channel->accessHash);
        auto full = make<ChannelFull>();
        full->pinnedMsgId = c.pinned;
        auto answer = make<MessagesChatFullObj>();
        answer->fullChat = full;
        return answer;
    }
    if (auto r = dynamic_cast<const ChannelsGetMessagesRequest*>(&request)) {
        checkChannel(r->channel->channelId, r->channel->accessHash);
        QList<std::shared_ptr<const Message>> messages;
        for (const auto& id : r->id) {
            const std::int32_t messageId = static_cast<const InputMessageID&>(*id).id;
            messages.append(std::static_pointer_cast<const Message>(messageObject(r->channel->channelId, messageId)));
            const auto& stored = channels.at(r->channel->channelId).messages;
            // Expires the file just after the message object was built, so the caller receives a
            // reference that is already out of date. Erasing the entry makes this happen once; the
            // next lookup returns a working reference.
            if (auto it = stored.find(messageId); it != stored.end() && expireAfterLookup.erase(it->second.fileId))
                expireReference(it->second.fileId);
        }
        auto answer = make<MessagesChannelMessages>();
        answer->messages = messages;
        return answer;
    }
    if (auto r = dynamic_cast<const MessagesSendMediaRequest*>(&request)) {
        checkChannel(r->peer->channelId, r->peer->accessHash);
        return sendMedia(*r);
    }
    if (auto r = dynamic_cast<const MessagesEditMessageRequest*>(&request)) {
        Channel& c = checkChannel(r->peer->channelId, r->peer->accessHash);
        auto it = c.messages.find(r->id);
        if (it == c.messages.end())
            rpcFail(400, QStringLiteral("MESSAGE_ID_INVALID"));
        const auto upload = std::dynamic_pointer_cast<const InputFileObj>(r->media->file);
        // The new content gets a new file id. The old file stays in documents, so locations taken
        // before the edit still lead to the old bytes.
        it->second.fileId = storeFile(uploads.at(upload->id));
        it->second.text = QString::fromUtf8(MessagesEditMessageRequest::message);
        it->second.attributes = r->media->attributes.toList();
        editedMessages.append(r->id);
        return make<UpdatesObj>();
    }
    if (auto r = dynamic_cast<const MessagesUpdatePinnedMessageRequest*>(&request)) {
        checkChannel(r->peer->channelId, r->peer->accessHash).pinned = r->id;
        return make<UpdatesObj>();
    }
    if (auto r = dynamic_cast<const ChannelsDeleteMessagesRequest*>(&request)) {
        Channel& c = checkChannel(r->channel->channelId, r->channel->accessHash);
        // Keeps the id list of each request as one entry, so tests can see how deletions were
        // split into batches. Ids that do not exist are ignored by the erase.
        deleteBatches.append(r->id);
        for (const auto id : r->id)
            c.messages.erase(id);
        return make<UpdatesObj>();
    }
    // Only the source channel is checked and the request logged; no message is copied to the
    // target.
    if (auto r = dynamic_cast<const MessagesForwardMessagesRequest*>(&request)) {
        checkChannel(r->fromPeer->channelId, r->fromPeer->accessHash);
        forwards.append(Forward{r->toPeer, r->id, r->randomId});
        return make<UpdatesObj>();
    }
    if (dynamic_cast<const MessagesGetDialogsRequest*>(&request)) {
        // An answer preset by the test replaces the list built from the channels.
        if (dialogsAnswer)
            return *dialogsAnswer;
        QList<std::shared_ptr<const Dialog>> dialogs;
        QList<std::shared_ptr<const Chat>> chats;
        for (const auto& [id, c] : channels) {
            auto dialog = make<DialogObj>();
            dialog->peer = channelPeerOf(id);
            dialogs.append(dialog);
            // Needs the qualified name, because inside this class a plain Channel means the
            // service's own record type.
            auto chat = make<korallo::tg::Channel>();
            chat->id = id;
            chat->accessHash = c.accessHash;
            chat->title = c.title;
            chat->creator = c.creator;
            chats.append(chat);
        }
        auto answer = make<MessagesDialogsObj>();
        answer->dialogs = dialogs;
        answer->chats = chats;
        return answer;
    }
    if (dynamic_cast<const UsersGetUsersRequest*>(&request)) {
        auto self = make<UserObj>();
        self->self = true;
        self->id = kSelfId;
        self->accessHash = 1;
        if (firstName)
            self->firstName = *firstName;
        if (lastName)
            self->lastName = *lastName;
        return std::make_shared<korallo::VectorResult>(QList<TlObjectPtr>{self});
    }
    if (dynamic_cast<const ChannelsCreateChannelRequest*>(&request)) {
        const std::int64_t id = nextChannelId++;
        addChannel(id, id * 13, QString::fromUtf8(ChannelsCreateChannelRequest::title));
        auto chat = make<korallo::tg::Channel>();
        chat->id = id;
        // Must equal the hash stored by addChannel() above, or checkChannel() would refuse later
        // requests for the new channel.
        chat->accessHash = id * 13;
        chat->title = QString::fromUtf8(ChannelsCreateChannelRequest::title);
        chat->creator = true;
        auto answer = make<UpdatesObj>();
        answer->chats = QList<std::shared_ptr<const Chat>>{chat};
        return answer;
    }
    if (auto r = dynamic_cast<const AuthResendCodeRequest*>(&request)) {
        if (r->phoneCodeHash != client.sentCodeHash)
            rpcFail(400, QStringLiteral("PHONE_CODE_HASH_EMPTY"));
        auto type = make<AuthSentCodeTypeCall>();
        type->length = 6;
        auto sent = make<AuthSentCodeObj>();
        sent->type = type;
        // Replaces the earlier hash, so signIn() accepts only the resent one from here on.
        client.sentCodeHash = QStringLiteral("hash-resent");
        sent->phoneCodeHash = client.sentCodeHash;
        sent->timeout = 90;
        return sent;
    }
    if (dynamic_cast<const AuthExportLoginTokenRequest*>(&request)) {
        if (loginTokens.empty())
            rpcFail(400, QStringLiteral("AUTH_TOKEN_EXPIRED"));
        // Tokens are handed out in the order the test queued them. Reaching a success entry also
        // signs the client in, so a login that polls can see several pending tokens first.
        auto next = loginTokens.front();
        loginTokens.pop_front();
        if (std::dynamic_pointer_cast<const AuthLoginTokenSuccess>(next))
            client.authorized = true;
        return next;
    }
    if (dynamic_cast<const AuthImportLoginTokenRequest*>(&request)) {
        // With a password set, the client stays signed out here and has to go through
        // checkPassword().
        if (password)
            rpcFail(401, QStringLiteral("SESSION_PASSWORD_NEEDED"));
        client.authorized = true;
        return make<AuthLoginTokenSuccess>();
    }
    rpcFail(400, QStringLiteral("METHOD_NOT_IN_FAKE"));
}

// --- FakeMtpClient

std::shared_ptr<FakeTelegram> FakeMtpClient::service() const {
    auto service = service_.lock();
    if (!service)
        throw StateError(QStringLiteral("The service is gone"));
    return service;
}

// Counts the attempt, waits if connects are being held, and then applies failures: first a queued
// one, then connectFails, which lasts until it is reset. An existing session file makes the client
// authorized, which is how a session written by close() carries over to a later client.
QCoro::Task<> FakeMtpClient::connect() {
    ++service()->connects;
    if (service()->holdConnects) {
        auto held = std::make_shared<Completer<>>();
        service()->heldConnects.push_back(held);
        // No strong pointer to the service is kept across this wait. One held in the coroutine
        // would keep the service alive, and its destructor could not run to fail the held
        // connects.
        co_await held->future();
    }
    service()->maybeFail(QStringLiteral("connect"));
    if (service()->connectFails)
        throw SocketError(QStringLiteral("Connection refused"));
    // A session file that exists belongs to a signed-in account.
    authorized = authorized || (!options_.sessionPath.isEmpty() && QFile::exists(options_.sessionPath));
}

// The session is written only for a client that is signed in and has not logged out, so closing a
// client halfway through sign-in leaves no file for connect() to find.
QCoro::Task<> FakeMtpClient::close() {
    closed_ = true;
    // Closing writes the session, as the real client does.
    if (authorized && !loggedOut_ && !options_.sessionPath.isEmpty()) {
        QFile file(options_.sessionPath);
        if (file.open(QIODevice::WriteOnly))
            file.write("session of dc " + QByteArray::number(options_.dcId.value_or(0)));
    }
    co_return;
}

QCoro::Task<bool> FakeMtpClient::isAuthorized() {
    ++service()->updateStateAsks;
    co_return authorized;
}

// The name is logged before the closed check, so requests made on a closed client still appear in
// the log. The same name is the key for queued failures.
QCoro::Task<TlObjectPtr> FakeMtpClient::invoke(TlObjectPtr request) {
    const QString name = QString::fromLatin1(request->className());
    service()->requests.append(name);
    if (closed_)
        throw StateError(QStringLiteral("Client is closed"));
    service()->maybeFail(name);
    co_return service()->answer(*request, *this);
}

QCoro::Task<TlObjectPtr> FakeMtpClient::sendCode(QString phone) {
    service()->requests.append(QStringLiteral("AuthSendCodeRequest:") + phone);
    service()->maybeFail(QStringLiteral("AuthSendCodeRequest"));
    if (phone != service()->phone)
        rpcFail(400, QStringLiteral("PHONE_NUMBER_INVALID"));
    // Covers the case where the service signs the client in directly; no code hash is issued then.
    if (service()->signedInWithoutCode) {
        authorized = true;
        co_return make<AuthSentCodeSuccess>();
    }
    auto sent = make<AuthSentCodeObj>();
    // A type preset by the test replaces the default of a five-digit SMS code, and in that case no
    // timeout or next type is filled in.
    if (service()->sentCodeType) {
        sent->type = std::dynamic_pointer_cast<const AuthSentCodeType>(service()->sentCodeType);
    } else {
        auto sms = make<AuthSentCodeTypeSms>();
        sms->length = 5;
        sent->type = sms;
        sent->timeout = 60;
        sent->nextType = make<AuthCodeTypeCall>();
    }
    sentCodeHash = QStringLiteral("hash-1");
    sent->phoneCodeHash = sentCodeHash;
    co_return sent;
}

// The checks run in a fixed order: phone and hash, then code, then sign-up, then password. A wrong
// code is therefore reported even when a password is set. A required sign-up comes back as a
// normal answer, while a required password is thrown as an error; both leave the client
// unauthorized.
QCoro::Task<TlObjectPtr> FakeMtpClient::signIn(QString phone, QString phoneCodeHash, QString code) {
    service()->requests.append(QStringLiteral("AuthSignInRequest:") + code);
    service()->maybeFail(QStringLiteral("AuthSignInRequest"));
    if (phone != service()->phone || phoneCodeHash != sentCodeHash)
        rpcFail(400, QStringLiteral("PHONE_CODE_EXPIRED"));
    if (code != service()->code)
        rpcFail(400, QStringLiteral("PHONE_CODE_INVALID"));
    if (service()->signUpRequired)
        co_return make<AuthAuthorizationSignUpRequired>();
    if (service()->password)
        rpcFail(401, QStringLiteral("SESSION_PASSWORD_NEEDED"));
    authorized = true;
    co_return make<AuthAuthorizationObj>();
}

QCoro::Task<TlObjectPtr> FakeMtpClient::checkPassword(QString password) {
    service()->requests.append(QStringLiteral("AuthCheckPasswordRequest"));
    if (!service()->password || password != *service()->password)
        rpcFail(400, QStringLiteral("PASSWORD_HASH_INVALID"));
    authorized = true;
    co_return make<AuthAuthorizationObj>();
}

// Setting loggedOut_ as well as removing the file keeps a later close() from writing the session
// back.
QCoro::Task<> FakeMtpClient::logOut() {
    ++service()->logOuts;
    loggedOut_ = true;
    authorized = false;
    QFile::remove(options_.sessionPath);
    co_return;
}

QCoro::Task<InputFilePtr> FakeMtpClient::uploadFile(QString path, QString name, TransferProgress progress) {
    service()->requests.append(QStringLiteral("uploadFile:") + name);
    service()->maybeFail(QStringLiteral("uploadFile"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open"), path);
    const QByteArray bytes = file.readAll();
    // Ids follow the number of uploads so far: 900000 for the first, 900001 for the second.
    // sendMedia() uses the id to find the bytes.
    const std::int64_t id = 900000 + std::int64_t(service()->uploads.size());
    service()->uploads[id] = bytes;
    if (progress) {
        // Reports twice so that callers see an intermediate step: a five-byte file gives 2 of 5,
        // then 5 of 5.
        progress(bytes.size() / 2, bytes.size());
        progress(bytes.size(), bytes.size());
    }
    co_return std::make_shared<const InputFileObj>(id, 1, name, QStringLiteral("md5"));
}

// Retries with a refreshed location for as long as the reference is reported as expired. Attempts
// 0 to 19 may each refresh once, so after 20 refreshes the next failure reaches the caller. Other
// errors, or a missing refresher, end it at once.
QCoro::Task<QByteArray> FakeMtpClient::fetch(FileLocationPtr location, LocationRefresher refresher) {
    for (int attempt = 0;; ++attempt) {
        service()->lastLocation = location;
        try {
            co_return service()->fileBytes(*location);
        } catch (const korallo::TgError& e) {
            if (e.message() != QLatin1String("FILE_REFERENCE_EXPIRED") || !refresher || attempt >= 20)
                throw;
        }
        ++service()->refreshes;
        // Sits outside the catch block because co_await is not allowed inside a handler.
        location = co_await refresher(location);
    }
}

QCoro::Task<QString> FakeMtpClient::downloadToFile(FileLocationPtr location, QString path, int, TransferProgress progress,
                                                   LocationRefresher refresher, std::int64_t) {
    service()->requests.append(QStringLiteral("downloadToFile"));
    // downloadFile() uses the same key, so a failure queued as "download" hits whichever of the
    // two runs first.
    service()->maybeFail(QStringLiteral("download"));
    // Fetched before the target is opened, so a failed download neither creates the file nor
    // truncates an existing one.
    const QByteArray bytes = co_await fetch(location, refresher);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot write"), path);
    file.write(bytes);
    if (progress)
        progress(bytes.size(), bytes.size());
    co_return path;
}

QCoro::Task<QByteArray> FakeMtpClient::downloadFile(FileLocationPtr location, int, LocationRefresher refresher,
                                                    std::int64_t) {
    service()->requests.append(QStringLiteral("downloadFile"));
    service()->maybeFail(QStringLiteral("download"));
    co_return co_await fetch(location, refresher);
}

// The range is half-open: start 4 and end 7 return the three bytes 4, 5 and 6. An end beyond the
// file gives a shorter result, since mid() stops at the last byte.
QCoro::Task<QByteArray> FakeMtpClient::downloadRange(DocumentLocationPtr location, int, std::int64_t start,
                                                     std::int64_t end, LocationRefresher refresher) {
    service()->requests.append(QStringLiteral("downloadRange"));
    if (start < 0 || start >= end)
        throw ArgumentError(QStringLiteral("bad range [%1,%2)").arg(start).arg(end));
    const QByteArray bytes = co_await fetch(location, refresher);
    co_return bytes.mid(start, end - start);
}

QCoro::Task<TlObjectPtr> FakeMtpClient::historyAbove(ChannelPeerPtr channel, std::int32_t afterId,
                                                     std::int32_t limit) {
    service()->requests.append(QStringLiteral("history:%1").arg(afterId));
    // Shared with historyBelow(), so one queued "history" failure affects the next page request in
    // either direction.
    service()->maybeFail(QStringLiteral("history"));
    co_return service()->history(channel->channelId, afterId, limit);
}

QCoro::Task<TlObjectPtr> FakeMtpClient::historyBelow(ChannelPeerPtr channel, std::int32_t beforeId,
                                                     std::int32_t skip, std::int32_t limit) {
    service()->requests.append(QStringLiteral("historyBelow:%1").arg(beforeId));
    service()->maybeFail(QStringLiteral("history"));
    co_return service()->historyDown(channel->channelId, beforeId, skip, limit);
}

} // namespace kelpbox::testing
