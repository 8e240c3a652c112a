/*
 * Turns request objects into the bytes of a TL method call. Each encode writes the method id first
 * and then the parameters one after another, and nested objects write themselves into the same
 * encoder. Nothing in the stream names a field, so the order of the writes is the format, and a
 * flags word has to agree with the optional fields after it. The constructors refuse null objects
 * through required and requiredAll; as the fields are const, encode can then follow the pointers
 * without a check.
 */
#include "korallo/tg/tl_requests.h"

#include "base/errors.h"
#include "korallo/tg/tl_write.h"
#include "korallo/tl/tl_encoder.h"

namespace korallo::tg {

namespace {

// A missing object would only show up as a crash deep inside encode.
template <typename T>
T required(T object, const char* what) {
    // The name passed in makes the failure point to the constructor argument rather than to a
    // place inside encode. The guarantee rests on missingField not returning.
    if (!object)
        write::missingField(what);
    return object;
}

// Checks the elements one by one and hands the same list back, so it fits in a member initialiser.
// An empty list passes.
template <typename T>
QList<T> requiredAll(QList<T> objects, const char* what) {
    for (const T& object : objects)
        required(object, what);
    return objects;
}

// The header carries the count, and the elements follow as bare 4-byte numbers: for 5 and 9 that
// is a count of 2, then 5, then 9. An empty list is just the header.
void writeInts(TlEncoder& e, const QList<std::int32_t>& values) {
    write::vectorHeader(e, values.size());
    for (std::int32_t v : values)
        e.writeInt32(v);
}

// Unlike in writeInts, the elements write themselves through their own encode. They must not be
// null, which requiredAll has checked for the lists that come here.
template <typename T>
void writeObjects(TlEncoder& e, const QList<T>& objects) {
    write::vectorHeader(e, objects.size());
    for (const T& object : objects)
        object->encode(e);
}

// TL strings are UTF-8 on the wire, as the constants already are.
void writeUtf8(TlEncoder& e, const char* text) { e.writeBytes(QByteArray(text)); }

} // namespace

// ---- Connection and service -------------------------------------------------

InvokeWithLayerRequest::InvokeWithLayerRequest(TlObjectPtr query) : query(required(std::move(query), "query")) {}

// The wrapped query follows inline with no length or marker of its own, so it has to be the last
// thing written.
void InvokeWithLayerRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt32(layer);
    query->encode(e);
}

InitConnectionRequest::InitConnectionRequest(std::int32_t apiId, QString deviceModel, QString appVersion,
                                             TlObjectPtr query)
    : apiId(apiId), deviceModel(std::move(deviceModel)), appVersion(std::move(appVersion)),
      query(required(std::move(query), "query")) {}

void InitConnectionRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    // With no bits set, apiId must follow directly; setting a bit would mean writing the matching
    // parameter at its place in the schema.
    e.writeUint32(0); // no proxy, no params
    e.writeInt32(apiId);
    e.writeString(deviceModel);
    // The constants are char pointers and go through writeUtf8, while the QString fields use
    // writeString.
    writeUtf8(e, systemVersion);
    e.writeString(appVersion);
    writeUtf8(e, systemLangCode);
    writeUtf8(e, langPack);
    writeUtf8(e, langCode);
    query->encode(e);
}

InvokeWithoutUpdatesRequest::InvokeWithoutUpdatesRequest(TlObjectPtr query)
    : query(required(std::move(query), "query")) {}

void InvokeWithoutUpdatesRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    query->encode(e);
}

// The method has no parameters, so its id is the whole request.
void HelpGetConfigRequest::encode(TlEncoder& e) const { e.writeUint32(kId); }

void GetFutureSaltsRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt32(num);
}

void PingDelayDisconnectRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt64(pingId);
    e.writeInt32(disconnectDelay);
}

// ---- Sign-in and account ----------------------------------------------------

AuthSendCodeRequest::AuthSendCodeRequest(QString phoneNumber, std::int32_t apiId, QString apiHash,
                                         std::shared_ptr<const CodeSettingsObj> settings)
    : phoneNumber(std::move(phoneNumber)), apiId(apiId), apiHash(std::move(apiHash)),
      settings(required(std::move(settings), "settings")) {}

void AuthSendCodeRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeString(phoneNumber);
    e.writeInt32(apiId);
    e.writeString(apiHash);
    settings->encode(e);
}

// phoneCode is optional in the schema but is written unconditionally, which holds only while bit 0
// of flags is set.
void AuthSignInRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    e.writeString(phoneNumber);
    e.writeString(phoneCodeHash);
    e.writeString(phoneCode);
}

void AuthLogOutRequest::encode(TlEncoder& e) const { e.writeUint32(kId); }

void AuthExportAuthorizationRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt32(dcId);
}

void AuthImportAuthorizationRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt64(id);
    // Binary data, not text, so it goes out unconverted.
    e.writeBytes(bytes);
}

AuthCheckPasswordRequest::AuthCheckPasswordRequest(std::shared_ptr<const InputCheckPasswordSRP> password)
    : password(required(std::move(password), "password")) {}

void AuthCheckPasswordRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    password->encode(e);
}

void AuthResendCodeRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    e.writeString(phoneNumber);
    e.writeString(phoneCodeHash);
}

void AuthExportLoginTokenRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt32(apiId);
    e.writeString(apiHash);
    // The list is not optional in the schema, so an empty one still needs its header.
    write::vectorHeader(e, 0); // except_ids
}

void AuthImportLoginTokenRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeBytes(token);
}

void AccountGetPasswordRequest::encode(TlEncoder& e) const { e.writeUint32(kId); }

UsersGetUsersRequest::UsersGetUsersRequest(QList<std::shared_ptr<const InputUser>> id)
    : id(requiredAll(std::move(id), "id")) {}

void UsersGetUsersRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    writeObjects(e, id);
}

// ---- Messages ---------------------------------------------------------------

void MessagesGetDialogsRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    e.writeInt32(offsetDate);
    e.writeInt32(offsetId);
    // The offset peer is a required parameter; with no peer to name, the empty constructor fills
    // its place.
    InputPeerEmpty().encode(e);
    e.writeInt32(limit);
    e.writeInt64(hash);
}

MessagesGetHistoryRequest::MessagesGetHistoryRequest(std::shared_ptr<const InputPeerChannel> peer,
                                                     std::int32_t offsetId, std::int32_t minId)
    : peer(required(std::move(peer), "peer")), offsetId(offsetId), minId(minId) {}

// Six 32-bit numbers follow the peer. Two of them swapped would give a request of the same length
// that still parses, so check any change here against the schema order.
void MessagesGetHistoryRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    peer->encode(e);
    e.writeInt32(offsetId);
    e.writeInt32(offsetDate);
    e.writeInt32(addOffset);
    e.writeInt32(limit);
    e.writeInt32(maxId);
    e.writeInt32(minId);
    e.writeInt64(hash);
}

MessagesSendMediaRequest::MessagesSendMediaRequest(std::shared_ptr<const InputPeerChannel> peer,
                                                   std::shared_ptr<const InputMediaUploadedDocument> media,
                                                   QString message, std::int64_t randomId)
    : peer(required(std::move(peer), "peer")), media(required(std::move(media), "media")),
      message(std::move(message)), randomId(randomId) {}

// The text comes after the media here, while MessagesEditMessageRequest writes it before the
// media.
void MessagesSendMediaRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    peer->encode(e);
    media->encode(e);
    e.writeString(message);
    e.writeInt64(randomId);
}

MessagesForwardMessagesRequest::MessagesForwardMessagesRequest(std::shared_ptr<const InputPeerChannel> fromPeer,
                                                               QList<std::int32_t> id,
                                                               QList<std::int64_t> randomId,
                                                               std::shared_ptr<const InputPeer> toPeer)
    : fromPeer(required(std::move(fromPeer), "fromPeer")), id(std::move(id)), randomId(std::move(randomId)),
      toPeer(required(std::move(toPeer), "toPeer")) {
    // The parameters hide the fields of the same name and have been moved from, so this-> is
    // needed to see the real sizes. Three message ids with two random ids throw; two empty lists
    // pass.
    if (this->id.size() != this->randomId.size())
        throw kelpbox::ArgumentError(QStringLiteral("forwardMessages: %1 message ids but %2 random ids")
                                         .arg(this->id.size())
                                         .arg(this->randomId.size()));
}

void MessagesForwardMessagesRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    fromPeer->encode(e);
    writeInts(e, id);
    // Random ids take 8 bytes each, so writeInts, which writes 4-byte numbers, does not fit.
    write::vectorHeader(e, randomId.size());
    for (std::int64_t r : randomId)
        e.writeInt64(r);
    toPeer->encode(e);
}

MessagesEditMessageRequest::MessagesEditMessageRequest(std::shared_ptr<const InputPeerChannel> peer,
                                                       std::int32_t id,
                                                       std::shared_ptr<const InputMediaUploadedDocument> media)
    : peer(required(std::move(peer), "peer")), id(id), media(required(std::move(media), "media")) {}

// The caption and the media can both follow without a test because flags is a constant that
// announces both.
void MessagesEditMessageRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    peer->encode(e);
    e.writeInt32(id);
    // The caption is sent again with each edit, so the index message gets this text back whatever
    // it held before.
    writeUtf8(e, message);
    media->encode(e);
}

MessagesUpdatePinnedMessageRequest::MessagesUpdatePinnedMessageRequest(std::shared_ptr<const InputPeerChannel> peer,
                                                                       std::int32_t id)
    : peer(required(std::move(peer), "peer")), id(id) {}

void MessagesUpdatePinnedMessageRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    peer->encode(e);
    e.writeInt32(id);
}

// ---- Updates ----------------------------------------------------------------

void UpdatesGetStateRequest::encode(TlEncoder& e) const { e.writeUint32(kId); }

// The date stands between the two counters. All three are 32-bit numbers, so a swap would not
// change the length.
void UpdatesGetDifferenceRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    e.writeInt32(pts);
    e.writeInt32(date);
    e.writeInt32(qts);
}

UpdatesGetChannelDifferenceRequest::UpdatesGetChannelDifferenceRequest(std::shared_ptr<const InputChannelObj> channel,
                                                                       std::int32_t pts)
    : channel(required(std::move(channel), "channel")), pts(pts) {}

void UpdatesGetChannelDifferenceRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    channel->encode(e);
    // The filter is a required parameter, so the empty one is written where a real filter would
    // go.
    ChannelMessagesFilterEmpty().encode(e);
    e.writeInt32(pts);
    e.writeInt32(limit);
}

// ---- Files ------------------------------------------------------------------

void UploadSaveFilePartRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt64(fileId);
    e.writeInt32(filePart);
    e.writeBytes(bytes);
}

// Differs from the plain form by the total, which sits between the part number and the data.
void UploadSaveBigFilePartRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeInt64(fileId);
    e.writeInt32(filePart);
    e.writeInt32(fileTotalParts);
    e.writeBytes(bytes);
}

UploadGetFileRequest::UploadGetFileRequest(std::shared_ptr<const InputFileLocation> location, std::int64_t offset)
    : location(required(std::move(location), "location")), offset(offset) {}

void UploadGetFileRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    location->encode(e);
    e.writeInt64(offset);
    e.writeInt32(limit);
}

// There is no flags word here, unlike in UploadGetFileRequest, and a token stands in place of the
// location.
void UploadGetCdnFileRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeBytes(fileToken);
    e.writeInt64(offset);
    e.writeInt32(limit);
}

// Both tokens are byte strings with their own length, so only the order tells them apart.
void UploadReuploadCdnFileRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeBytes(fileToken);
    e.writeBytes(requestToken);
}

void UploadGetCdnFileHashesRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeBytes(fileToken);
    e.writeInt64(offset);
}

// ---- Channels ---------------------------------------------------------------

ChannelsDeleteMessagesRequest::ChannelsDeleteMessagesRequest(std::shared_ptr<const InputChannelObj> channel,
                                                             QList<std::int32_t> id)
    : channel(required(std::move(channel), "channel")), id(std::move(id)) {}

void ChannelsDeleteMessagesRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    channel->encode(e);
    // Plain numbers here; ChannelsGetMessagesRequest takes its ids as objects and needs
    // writeObjects instead.
    writeInts(e, id);
}

ChannelsGetMessagesRequest::ChannelsGetMessagesRequest(std::shared_ptr<const InputChannelObj> channel,
                                                       QList<std::shared_ptr<const InputMessage>> id)
    : channel(required(std::move(channel), "channel")), id(requiredAll(std::move(id), "id")) {}

void ChannelsGetMessagesRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    channel->encode(e);
    writeObjects(e, id);
}

ChannelsGetFullChannelRequest::ChannelsGetFullChannelRequest(std::shared_ptr<const InputChannelObj> channel)
    : channel(required(std::move(channel), "channel")) {}

void ChannelsGetFullChannelRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    channel->encode(e);
}

// The fields are all class constants, so each call writes the same bytes.
void ChannelsCreateChannelRequest::encode(TlEncoder& e) const {
    e.writeUint32(kId);
    e.writeUint32(flags);
    writeUtf8(e, title);
    writeUtf8(e, about);
}

} // namespace korallo::tg
