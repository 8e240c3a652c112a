/*
 * Gives each remote call a small immutable class derived from TlObject. The constructor takes what
 * varies, const fields keep it, and encode, declared by the macro and defined in the source file,
 * writes those fields together with the class constants. Three classes take another request as
 * their query and so can be nested around it. Objects passed by shared pointer are checked for
 * null at construction, before any encoding starts.
 */
#pragma once

// The requests the client sends. Each writes its method id and parameters in
// schema order; parameters that never vary are constants of the class, not
// constructor arguments, so no caller can send another value.

#include "korallo/tg/tl_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace korallo::tg {

// Boilerplate shared by every request class.
#define KORALLO_TL_REQUEST(Name, Id)                                                                        \
public:                                                                                                     \
    static constexpr std::uint32_t kId = Id;                                                                \
    std::uint32_t constructorId() const override { return kId; }                                            \
    const char* className() const override { return #Name; }                                                \
    void encode(TlEncoder& encoder) const override;

// ---- Connection and service -------------------------------------------------

class InvokeWithLayerRequest final : public TlObject {
    // The macro starts with public:, which also makes the members after it public.
    KORALLO_TL_REQUEST(InvokeWithLayerRequest, 0xda9b0d0du)
    // The server answers in the layer the client announces.
    static constexpr std::int32_t layer = 228;

    explicit InvokeWithLayerRequest(TlObjectPtr query);
    const TlObjectPtr query;
};

// Introduces the client to the server and carries a query along. The flags word is not a constant
// here; encode writes it as 0.
class InitConnectionRequest final : public TlObject {
    KORALLO_TL_REQUEST(InitConnectionRequest, 0xc1cd5ea9u)
    static constexpr const char* systemVersion = "1.0";
    static constexpr const char* systemLangCode = "en";
    static constexpr const char* langPack = "";
    static constexpr const char* langCode = "en";

    InitConnectionRequest(std::int32_t apiId, QString deviceModel, QString appVersion, TlObjectPtr query);
    const std::int32_t apiId;
    const QString deviceModel;
    const QString appVersion;
    const TlObjectPtr query;
};

class InvokeWithoutUpdatesRequest final : public TlObject {
    KORALLO_TL_REQUEST(InvokeWithoutUpdatesRequest, 0xbf9459b7u)
    explicit InvokeWithoutUpdatesRequest(TlObjectPtr query);
    const TlObjectPtr query;
};

class HelpGetConfigRequest final : public TlObject {
    KORALLO_TL_REQUEST(HelpGetConfigRequest, 0xc4f9186bu)
};

class GetFutureSaltsRequest final : public TlObject {
    KORALLO_TL_REQUEST(GetFutureSaltsRequest, 0xb921bd04u)
    static constexpr std::int32_t num = 8;
};

// The server closes the connection unless another such ping arrives within disconnectDelay, so
// pings must come less than 75 seconds apart.
class PingDelayDisconnectRequest final : public TlObject {
    KORALLO_TL_REQUEST(PingDelayDisconnectRequest, 0xf3427b8cu)
    static constexpr std::int32_t disconnectDelay = 75; // seconds

    // The pong carries the same id back, which lets the caller match it to this ping.
    explicit PingDelayDisconnectRequest(std::int64_t pingId) : pingId(pingId) {}
    const std::int64_t pingId;
};

// ---- Sign-in and account ----------------------------------------------------

class AuthSendCodeRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthSendCodeRequest, 0xa677244fu)
    AuthSendCodeRequest(QString phoneNumber, std::int32_t apiId, QString apiHash,
                        std::shared_ptr<const CodeSettingsObj> settings);
    const QString phoneNumber;
    const std::int32_t apiId;
    const QString apiHash;
    const std::shared_ptr<const CodeSettingsObj> settings;
};

// flags and phoneCode belong together: encode writes the code without looking at flags, so
// clearing the bit would leave a field that the server does not expect.
class AuthSignInRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthSignInRequest, 0x8d52a951u)
    static constexpr std::uint32_t flags = 1; // phone_code present, no email_verification

    // With three strings in a row, a swapped pair would still compile. phoneCodeHash is the one
    // that came with the answer to the code request for this same number.
    AuthSignInRequest(QString phoneNumber, QString phoneCodeHash, QString phoneCode)
        : phoneNumber(std::move(phoneNumber)), phoneCodeHash(std::move(phoneCodeHash)),
          phoneCode(std::move(phoneCode)) {}
    const QString phoneNumber;
    const QString phoneCodeHash;
    const QString phoneCode;
};

class AuthLogOutRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthLogOutRequest, 0x3e72ba19u)
};

// First half of taking a sign-in to another DC: dcId is the target, and the answer holds the id
// and bytes for AuthImportAuthorizationRequest.
class AuthExportAuthorizationRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthExportAuthorizationRequest, 0xe5bfffcdu)
    explicit AuthExportAuthorizationRequest(std::int32_t dcId) : dcId(dcId) {}
    const std::int32_t dcId;
};

// Second half, sent to the target DC with the id and bytes as the export returned them.
class AuthImportAuthorizationRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthImportAuthorizationRequest, 0xa57a7dadu)
    AuthImportAuthorizationRequest(std::int64_t id, QByteArray bytes) : id(id), bytes(std::move(bytes)) {}
    const std::int64_t id;
    const QByteArray bytes;
};

// Carries an SRP proof built from the answer to AccountGetPasswordRequest; the password itself is
// not a field.
class AuthCheckPasswordRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthCheckPasswordRequest, 0xd18b4d16u)
    explicit AuthCheckPasswordRequest(std::shared_ptr<const InputCheckPasswordSRP> password);
    const std::shared_ptr<const InputCheckPasswordSRP> password;
};

class AuthResendCodeRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthResendCodeRequest, 0xcae47523u)
    static constexpr std::uint32_t flags = 0; // no reason

    // Takes the hash of the earlier code request, which ties the new code to that sign-in attempt.
    AuthResendCodeRequest(QString phoneNumber, QString phoneCodeHash)
        : phoneNumber(std::move(phoneNumber)), phoneCodeHash(std::move(phoneCodeHash)) {}
    const QString phoneNumber;
    const QString phoneCodeHash;
};

class AuthExportLoginTokenRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthExportLoginTokenRequest, 0xb7e085feu)
    // except_ids is always the empty vector.
    AuthExportLoginTokenRequest(std::int32_t apiId, QString apiHash) : apiId(apiId), apiHash(std::move(apiHash)) {}
    const std::int32_t apiId;
    const QString apiHash;
};

class AuthImportLoginTokenRequest final : public TlObject {
    KORALLO_TL_REQUEST(AuthImportLoginTokenRequest, 0x95ac5ce4u)
    explicit AuthImportLoginTokenRequest(QByteArray token) : token(std::move(token)) {}
    const QByteArray token;
};

// Its answer holds the SRP parameters that a password check needs, so it comes before
// AuthCheckPasswordRequest.
class AccountGetPasswordRequest final : public TlObject {
    KORALLO_TL_REQUEST(AccountGetPasswordRequest, 0x548a30f5u)
};

class UsersGetUsersRequest final : public TlObject {
    KORALLO_TL_REQUEST(UsersGetUsersRequest, 0x0d91a548u)
    explicit UsersGetUsersRequest(QList<std::shared_ptr<const InputUser>> id);
    // A null anywhere in the list is refused at construction; an empty list is not.
    const QList<std::shared_ptr<const InputUser>> id;
};

// ---- Messages ---------------------------------------------------------------

class MessagesGetDialogsRequest final : public TlObject {
    KORALLO_TL_REQUEST(MessagesGetDialogsRequest, 0xa0f4cb4fu)
    static constexpr std::uint32_t flags = 0; // exclude_pinned off, no folder_id
    // Zero offsets start at the top of the list. As they are constants, this class fetches the
    // first dialogs up to limit and cannot ask for a further page.
    static constexpr std::int32_t offsetDate = 0;
    static constexpr std::int32_t offsetId = 0;
    // Zero says that the client holds no earlier result, so the server sends the list rather than
    // "not modified".
    static constexpr std::int64_t hash = 0;
    // offset_peer is always inputPeerEmpty.

    explicit MessagesGetDialogsRequest(std::int32_t limit) : limit(limit) {}
    const std::int32_t limit;
};

// Pages backwards through a channel, up to 100 messages at a time. With offsetId 500 and minId 200
// the answer holds messages below 500 and above 200, newest first; the lowest id received is the
// offsetId of the next page. An offsetId of 0 starts at the newest message.
class MessagesGetHistoryRequest final : public TlObject {
    KORALLO_TL_REQUEST(MessagesGetHistoryRequest, 0x4423e6c5u)
    static constexpr std::int32_t offsetDate = 0;
    static constexpr std::int32_t addOffset = 0;
    static constexpr std::int32_t limit = 100;
    static constexpr std::int32_t maxId = 0;
    static constexpr std::int64_t hash = 0;

    MessagesGetHistoryRequest(std::shared_ptr<const InputPeerChannel> peer, std::int32_t offsetId,
                              std::int32_t minId);
    const std::shared_ptr<const InputPeerChannel> peer;
    const std::int32_t offsetId;
    const std::int32_t minId;
};

// randomId identifies the act of sending, not the content. A retry with the same value can be
// recognised: the service answers RANDOM_ID_DUPLICATE, which rpcFailureKind maps to alreadyDone. A
// new value would post a second message.
class MessagesSendMediaRequest final : public TlObject {
    KORALLO_TL_REQUEST(MessagesSendMediaRequest, 0x0330e77fu)
    static constexpr std::uint32_t flags = 0x20; // silent; nothing else

    MessagesSendMediaRequest(std::shared_ptr<const InputPeerChannel> peer,
                             std::shared_ptr<const InputMediaUploadedDocument> media, QString message,
                             std::int64_t randomId);
    const std::shared_ptr<const InputPeerChannel> peer;
    const std::shared_ptr<const InputMediaUploadedDocument> media;
    const QString message;
    const std::int64_t randomId;
};

// 0x1800 is 0x800 plus 0x1000, bits 11 and 12, one for each of the two options. The constructor
// throws when the two lists differ in length.
class MessagesForwardMessagesRequest final : public TlObject {
    KORALLO_TL_REQUEST(MessagesForwardMessagesRequest, 0x13704a7cu)
    static constexpr std::uint32_t flags = 0x1800; // drop_author and drop_media_captions

    // `id` and `randomId` are parallel: one random id per message, same order.
    MessagesForwardMessagesRequest(std::shared_ptr<const InputPeerChannel> fromPeer, QList<std::int32_t> id,
                                   QList<std::int64_t> randomId, std::shared_ptr<const InputPeer> toPeer);
    const std::shared_ptr<const InputPeerChannel> fromPeer;
    const QList<std::int32_t> id;
    const QList<std::int64_t> randomId;
    const std::shared_ptr<const InputPeer> toPeer;
};

// 0x4800 is 0x800 for the message plus 0x4000 for the media, and both bits must match what encode
// writes. An edit keeps the message id, so references to the message still hold.
class MessagesEditMessageRequest final : public TlObject {
    KORALLO_TL_REQUEST(MessagesEditMessageRequest, 0xb106e66cu)
    static constexpr std::uint32_t flags = 0x4800; // message and media present
    // The caption of the pinned index message, wherever it is written.
    static constexpr const char* message =
        "Kelpbox index \u2014 keep this message pinned. It maps your folders and files to the messages in this chat.";

    MessagesEditMessageRequest(std::shared_ptr<const InputPeerChannel> peer, std::int32_t id,
                               std::shared_ptr<const InputMediaUploadedDocument> media);
    const std::shared_ptr<const InputPeerChannel> peer;
    const std::int32_t id;
    const std::shared_ptr<const InputMediaUploadedDocument> media;
};

// With unpin off, this class can pin a message but not release one.
class MessagesUpdatePinnedMessageRequest final : public TlObject {
    KORALLO_TL_REQUEST(MessagesUpdatePinnedMessageRequest, 0xd2aaf7ecu)
    static constexpr std::uint32_t flags = 1; // silent; unpin and pm_oneside off

    MessagesUpdatePinnedMessageRequest(std::shared_ptr<const InputPeerChannel> peer, std::int32_t id);
    const std::shared_ptr<const InputPeerChannel> peer;
    const std::int32_t id;
};

// ---- Updates ----------------------------------------------------------------

class UpdatesGetStateRequest final : public TlObject {
    // Its answer supplies the pts, date and qts from which UpdatesGetDifferenceRequest starts.
    KORALLO_TL_REQUEST(UpdatesGetStateRequest, 0xedd4882au)
};

// Asks for what happened after the given state. The three numbers share a type, so a swapped order
// compiles; they belong to one state and should be taken from it together.
class UpdatesGetDifferenceRequest final : public TlObject {
    KORALLO_TL_REQUEST(UpdatesGetDifferenceRequest, 0x19c2f763u)
    static constexpr std::uint32_t flags = 0; // no pts_limit, pts_total_limit or qts_limit

    UpdatesGetDifferenceRequest(std::int32_t pts, std::int32_t date, std::int32_t qts)
        : pts(pts), date(date), qts(qts) {}
    const std::int32_t pts;
    const std::int32_t date;
    const std::int32_t qts;
};

// A channel counts its own pts, separate from the account-wide one in UpdatesGetDifferenceRequest,
// so the two must not be mixed.
class UpdatesGetChannelDifferenceRequest final : public TlObject {
    KORALLO_TL_REQUEST(UpdatesGetChannelDifferenceRequest, 0x03173d78u)
    static constexpr std::uint32_t flags = 0; // force off
    // Bounds one answer, so a long gap takes several requests, each starting at the pts of the
    // answer before.
    static constexpr std::int32_t limit = 100;
    // filter is always channelMessagesFilterEmpty.

    UpdatesGetChannelDifferenceRequest(std::shared_ptr<const InputChannelObj> channel, std::int32_t pts);
    const std::shared_ptr<const InputChannelObj> channel;
    const std::int32_t pts;
};

// ---- Files ------------------------------------------------------------------

class UploadSaveFilePartRequest final : public TlObject {
    // Parts count from 0, and the parts of one file share the same fileId, which the client picks.
    KORALLO_TL_REQUEST(UploadSaveFilePartRequest, 0xb304a621u)
    UploadSaveFilePartRequest(std::int64_t fileId, std::int32_t filePart, QByteArray bytes)
        : fileId(fileId), filePart(filePart), bytes(std::move(bytes)) {}
    const std::int64_t fileId;
    const std::int32_t filePart;
    const QByteArray bytes;
};

// The form for large files. filePart runs from 0 to fileTotalParts - 1, so 3 parts are numbered 0,
// 1 and 2.
class UploadSaveBigFilePartRequest final : public TlObject {
    KORALLO_TL_REQUEST(UploadSaveBigFilePartRequest, 0xde7b673du)
    UploadSaveBigFilePartRequest(std::int64_t fileId, std::int32_t filePart, std::int32_t fileTotalParts,
                                 QByteArray bytes)
        : fileId(fileId), filePart(filePart), fileTotalParts(fileTotalParts), bytes(std::move(bytes)) {}
    const std::int64_t fileId;
    const std::int32_t filePart;
    const std::int32_t fileTotalParts;
    const QByteArray bytes;
};

class UploadGetFileRequest final : public TlObject {
    KORALLO_TL_REQUEST(UploadGetFileRequest, 0xbe5335beu)
    static constexpr std::uint32_t flags = 1; // precise; cdn_supported off
    // This is 512 * 1024 bytes, so chunks read in a row start at 0, 524288, 1048576 and so on.
    static constexpr std::int32_t limit = 524288;

    UploadGetFileRequest(std::shared_ptr<const InputFileLocation> location, std::int64_t offset);
    const std::shared_ptr<const InputFileLocation> location;
    const std::int64_t offset;
};

// Reads from a CDN DC, where fileToken takes the place of the location. The chunk size equals that
// of UploadGetFileRequest, so offsets step the same way.
class UploadGetCdnFileRequest final : public TlObject {
    KORALLO_TL_REQUEST(UploadGetCdnFileRequest, 0x395f69dau)
    static constexpr std::int32_t limit = 524288;

    UploadGetCdnFileRequest(QByteArray fileToken, std::int64_t offset)
        : fileToken(std::move(fileToken)), offset(offset) {}
    const QByteArray fileToken;
    const std::int64_t offset;
};

// Sent when the CDN answers that it lacks the file; requestToken comes from that answer, and the
// CDN read can then be repeated.
class UploadReuploadCdnFileRequest final : public TlObject {
    KORALLO_TL_REQUEST(UploadReuploadCdnFileRequest, 0x9b2754a8u)
    UploadReuploadCdnFileRequest(QByteArray fileToken, QByteArray requestToken)
        : fileToken(std::move(fileToken)), requestToken(std::move(requestToken)) {}
    const QByteArray fileToken;
    const QByteArray requestToken;
};

// The answer lists hashes for stretches of the file from offset on, against which the CDN data can
// be checked.
class UploadGetCdnFileHashesRequest final : public TlObject {
    KORALLO_TL_REQUEST(UploadGetCdnFileHashesRequest, 0x91dc3f31u)
    UploadGetCdnFileHashesRequest(QByteArray fileToken, std::int64_t offset)
        : fileToken(std::move(fileToken)), offset(offset) {}
    const QByteArray fileToken;
    const std::int64_t offset;
};

// ---- Channels ---------------------------------------------------------------

class ChannelsDeleteMessagesRequest final : public TlObject {
    KORALLO_TL_REQUEST(ChannelsDeleteMessagesRequest, 0x84c1fd4eu)
    ChannelsDeleteMessagesRequest(std::shared_ptr<const InputChannelObj> channel, QList<std::int32_t> id);
    const std::shared_ptr<const InputChannelObj> channel;
    // These ids count within this channel, since channels number their messages separately.
    const QList<std::int32_t> id;
};

class ChannelsGetMessagesRequest final : public TlObject {
    KORALLO_TL_REQUEST(ChannelsGetMessagesRequest, 0xad8c9a23u)
    ChannelsGetMessagesRequest(std::shared_ptr<const InputChannelObj> channel,
                               QList<std::shared_ptr<const InputMessage>> id);
    const std::shared_ptr<const InputChannelObj> channel;
    const QList<std::shared_ptr<const InputMessage>> id;
};

class ChannelsGetFullChannelRequest final : public TlObject {
    KORALLO_TL_REQUEST(ChannelsGetFullChannelRequest, 0x08736a09u)
    explicit ChannelsGetFullChannelRequest(std::shared_ptr<const InputChannelObj> channel);
    const std::shared_ptr<const InputChannelObj> channel;
};

// With nothing to pass in, each instance asks for the same title and text, and each successful
// call creates another channel.
class ChannelsCreateChannelRequest final : public TlObject {
    KORALLO_TL_REQUEST(ChannelsCreateChannelRequest, 0x91006707u)
    static constexpr std::uint32_t flags = 1; // broadcast; nothing else
    static constexpr const char* title = "Kelpbox Storage";
    static constexpr const char* about =
        "Private storage for the Kelpbox app. Please keep the messages here: they are your files.";
};

#undef KORALLO_TL_REQUEST

} // namespace korallo::tg
