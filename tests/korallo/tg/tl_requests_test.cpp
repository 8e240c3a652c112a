/*
 * Checks that request objects serialize to known wire bytes, that they report the expected class
 * names, and that bad arguments are refused at construction. requestCases() pairs a factory for
 * each request with the bytes it must produce, and one loop builds, encodes and compares them row
 * by row. The expected side is spelled out as hex, with tlBytes for longer strings and the shared
 * constants for channel and media, so those constants must stay in step with the small helpers
 * that build the same objects.
 */
#include "korallo/tg/tl_requests.h"

#include "base/errors.h"
#include "korallo/tg/tl_inputs.h"
#include "tl_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace korallo;
using namespace korallo::tg;
using kelpbox::testing::encoded;
using kelpbox::testing::hex;
using kelpbox::testing::tlBytes;

namespace {

// The storage channel of every fixture: id 1, access hash 2.
const QByteArray kPeerChannel = hex("FCBBBC27 0100000000000000 0200000000000000");
// Same id and hash as the peer form but under another constructor id, so a request that wraps the
// channel in the wrong type differs in these four bytes.
const QByteArray kInputChannel = hex("28EC5AF3 0100000000000000 0200000000000000");

// A stored part as the account back end sends it: inputFileBig(7, 3, "a.bin"),
// force_file only, the octet-stream type and one filename attribute.
const QByteArray kStoredPartMedia =
    hex("30937C03 10000000") + hex("B50B4FFA 0700000000000000 03000000 05612E62 696E0000") +
    tlBytes("application/octet-stream") + hex("15C4B51C 01000000 68005915 05612E62 696E0000");

std::shared_ptr<const InputPeerChannel> channelPeer() { return std::make_shared<InputPeerChannel>(1, 2); }
std::shared_ptr<const InputChannelObj> inputChannel() { return std::make_shared<InputChannelObj>(1, 2); }
// Must describe the same part as kStoredPartMedia. The name is passed twice because it is written
// twice, once in the file and once in the filename attribute: 05, the five letters, then two zero
// bytes to reach a multiple of four.
std::shared_ptr<const InputMediaUploadedDocument> partMedia() {
    return storedPartMedia(std::make_shared<InputFileBig>(7, 3, QStringLiteral("a.bin")), QStringLiteral("a.bin"));
}

// One row of the table. The request is held as a factory, so it is constructed only when the loop
// reaches its row.
struct RequestCase {
    const char* name;
    std::function<TlObjectPtr()> build;
    // The whole expected encoding, starting with the constructor id. It must hold at least four
    // bytes, because the test reads the id back from its start.
    QByteArray bytes;
};

// To add a row, write integers little-endian (12345 is 0x3039, so 39300000) and short strings as a
// length byte, the data and zeros up to a multiple of four. "abc" fills its four bytes exactly,
// while "+1" needs one zero: 022B3100.
std::vector<RequestCase> requestCases() {
    // Expected by the messages.editMessage row, whose factory passes no text: the request supplies
    // this caption itself. Its flag word 0x4800 has bits 11 and 14 set, for the text and the
    // media. The dash is given as its three UTF-8 bytes.
    const QByteArray caption = tlBytes("Kelpbox index \xE2\x80\x94 keep this message pinned. It maps your folders and "
                                       "files to the messages in this chat.");
    return {
        {"invokeWithLayer(initConnection(help.getConfig))",
         [] {
             // The layer, the language strings and one of the two "1.0" strings are not passed
             // here; the classes fill them in, so changing those defaults breaks this row. Each
             // wrapper writes its own fields first and the inner query last, with no length in
             // between.
             return std::make_shared<InvokeWithLayerRequest>(std::make_shared<InitConnectionRequest>(
                 12345, QStringLiteral("Kelpbox"), QStringLiteral("1.0"), std::make_shared<HelpGetConfigRequest>()));
         },
         hex("0D0D9BDA E4000000"                      // invokeWithLayer, layer 228
             "A95ECDC1 00000000 39300000"             // initConnection, flags 0, api_id 12345
             "074B656C 70626F78 03312E30 03312E30"    // "Kelpbox", "1.0", "1.0"
             "02656E00 00000000 02656E00"             // "en", "", "en"
             "6B18F9C4")},                            // help.getConfig
        {"invokeWithoutUpdates",
         [] { return std::make_shared<InvokeWithoutUpdatesRequest>(std::make_shared<HelpGetConfigRequest>()); },
         hex("B75994BF 6B18F9C4")},
        {"help.getConfig", [] { return std::make_shared<HelpGetConfigRequest>(); }, hex("6B18F9C4")},
        {"get_future_salts", [] { return std::make_shared<GetFutureSaltsRequest>(); }, hex("04BD21B9 08000000")},
        {"ping_delay_disconnect", [] { return std::make_shared<PingDelayDisconnectRequest>(1); },
         hex("8C7B42F3 0100000000000000 4B000000")},
        {"auth.sendCode",
         [] {
             // The phone number has 12 characters, so with its length byte it takes 13 and gets
             // three zeros, 16 in all. The settings object closes the request as its id and an
             // empty flag word.
             return std::make_shared<AuthSendCodeRequest>(QStringLiteral("+15551234567"), 12345, QStringLiteral("abc"),
                                                          std::make_shared<CodeSettingsObj>());
         },
         hex("4F2477A6 0C2B3135 35353132 33343536 37000000 39300000 03616263 783D25AD 00000000")},
        {"auth.signIn",
         [] {
             // The flag word is 1 because the code is an optional field and bit 0 announces it.
             return std::make_shared<AuthSignInRequest>(QStringLiteral("+1"), QStringLiteral("h"),
                                                        QStringLiteral("12345"));
         },
         hex("51A9528D 01000000 022B3100 01680000 05313233 34350000")},
        {"auth.logOut", [] { return std::make_shared<AuthLogOutRequest>(); }, hex("19BA723E")},
        {"auth.exportAuthorization", [] { return std::make_shared<AuthExportAuthorizationRequest>(4); },
         hex("CDFFBFE5 04000000")},
        {"auth.importAuthorization",
         [] { return std::make_shared<AuthImportAuthorizationRequest>(-2, QByteArray("\x01\x02", 2)); },
         hex("AD7D7AA5 FEFFFFFFFFFFFFFF 02010200")},
        {"auth.checkPassword",
         [] { return std::make_shared<AuthCheckPasswordRequest>(std::make_shared<InputCheckPasswordEmpty>()); },
         hex("164D8BD1 58F68098")},
        {"auth.resendCode",
         [] { return std::make_shared<AuthResendCodeRequest>(QStringLiteral("+1"), QStringLiteral("h")); },
         hex("2375E4CA 00000000 022B3100 01680000")},
        {"auth.exportLoginToken",
         [] { return std::make_shared<AuthExportLoginTokenRequest>(12345, QStringLiteral("abc")); },
         hex("FE85E0B7 39300000 03616263 15C4B51C 00000000")},
        {"auth.importLoginToken", [] { return std::make_shared<AuthImportLoginTokenRequest>(QByteArray("\xAA")); },
         hex("E45CAC95 01AA0000")},
        {"account.getPassword", [] { return std::make_shared<AccountGetPasswordRequest>(); }, hex("F5308A54")},
        {"users.getUsers",
         [] {
             // The list type is spelled out so that the pointer to the derived class converts to
             // the element type. On the wire the vector is its id, the count 1 and the element's
             // bare id, as this user form has no fields.
             return std::make_shared<UsersGetUsersRequest>(
                 QList<std::shared_ptr<const InputUser>>{std::make_shared<InputUserSelf>()});
         },
         hex("48A5910D 15C4B51C 01000000 3FB1C1F7")},
        {"messages.getDialogs", [] { return std::make_shared<MessagesGetDialogsRequest>(50); },
         hex("4FCBF4A0 00000000 00000000 00000000 EA183B7F 32000000 0000000000000000")},
        {"messages.getHistory", [] { return std::make_shared<MessagesGetHistoryRequest>(channelPeer(), 10, 3); },
         hex("C5E62344") + kPeerChannel +
             hex("0A000000 00000000 00000000 64000000 00000000 03000000 0000000000000000")},
        {"messages.sendMedia",
         [] {
             // The random id has eight different bytes, so a wrong byte order cannot pass: it must
             // come out as 0807060504030201. The flag word 0x20 sets bit 5 without any argument
             // asking for it.
             return std::make_shared<MessagesSendMediaRequest>(channelPeer(), partMedia(), QStringLiteral("cap"),
                                                               0x0102030405060708LL);
         },
         hex("7FE73003 20000000") + kPeerChannel + kStoredPartMedia + hex("03636170 0807060504030201")},
        {"messages.forwardMessages",
         [] {
             // The source peer comes first and the destination last, with both vectors between
             // them. Message ids take four bytes each and random ids eight. The fixed flag word
             // 0x1800 sets bits 11 and 12.
             return std::make_shared<MessagesForwardMessagesRequest>(channelPeer(), QList<std::int32_t>{5, 6, 7},
                                                                     QList<std::int64_t>{1, 2, 3},
                                                                     std::make_shared<InputPeerSelf>());
         },
         hex("7C4A7013 00180000") + kPeerChannel + hex("15C4B51C 03000000 05000000 06000000 07000000") +
             hex("15C4B51C 03000000 0100000000000000 0200000000000000 0300000000000000") + hex("C97EA07D")},
        {"messages.editMessage",
         [] { return std::make_shared<MessagesEditMessageRequest>(channelPeer(), 42, partMedia()); },
         hex("6CE606B1 00480000") + kPeerChannel + hex("2A000000") + caption + kStoredPartMedia},
        {"messages.updatePinnedMessage",
         [] { return std::make_shared<MessagesUpdatePinnedMessageRequest>(channelPeer(), 42); },
         hex("ECF7AAD2 01000000") + kPeerChannel + hex("2A000000")},
        {"updates.getState", [] { return std::make_shared<UpdatesGetStateRequest>(); }, hex("2A88D4ED")},
        {"updates.getDifference", [] { return std::make_shared<UpdatesGetDifferenceRequest>(100, 1700000000, 5); },
         hex("63F7C219 00000000 64000000 00F15365 05000000")},
        {"updates.getChannelDifference",
         [] { return std::make_shared<UpdatesGetChannelDifferenceRequest>(inputChannel(), 77); },
         hex("783D1703 00000000") + kInputChannel + hex("E72ED494 4D000000 64000000")},
        {"upload.saveFilePart",
         [] { return std::make_shared<UploadSaveFilePartRequest>(9, 0, QByteArray("\x01\x02\x03")); },
         hex("21A604B3 0900000000000000 00000000 03010203")},
        {"upload.saveBigFilePart",
         [] {
             // File id, part index 2, part count 5, then the data. Three data bytes and their
             // length byte make four, so no padding follows.
             return std::make_shared<UploadSaveBigFilePartRequest>(0x1122334455667788LL, 2, 5,
                                                                   QByteArray("\xAB\xCD\xEF"));
         },
         hex("3D677BDE 8877665544332211 02000000 05000000 03ABCDEF")},
        {"upload.getFile",
         [] {
             // The second argument is the offset, written in eight bytes: 1048576 is 0x100000. The
             // limit that follows is not passed; the request writes 0x80000, which is 524288, in
             // four bytes.
             return std::make_shared<UploadGetFileRequest>(
                 std::make_shared<InputDocumentFileLocation>(1, 2, QByteArray("\xAA"), QStringLiteral("y")), 1048576);
         },
         hex("BE3553BE 01000000 8475D0BA 0100000000000000 0200000000000000 01AA0000 01790000"
             "0000100000000000 00000800")},
        {"upload.getCdnFile", [] { return std::make_shared<UploadGetCdnFileRequest>(QByteArray("\xAA"), 524288); },
         hex("DA695F39 01AA0000 0000080000000000 00000800")},
        {"upload.reuploadCdnFile",
         [] { return std::make_shared<UploadReuploadCdnFileRequest>(QByteArray("\xAA"), QByteArray("\xBB")); },
         hex("A854279B 01AA0000 01BB0000")},
        {"upload.getCdnFileHashes",
         [] { return std::make_shared<UploadGetCdnFileHashesRequest>(QByteArray("\xAA"), 0); },
         hex("313FDC91 01AA0000 0000000000000000")},
        // An empty id list still writes the vector header.
        {"channels.deleteMessages", [] { return std::make_shared<ChannelsDeleteMessagesRequest>(inputChannel(), QList<std::int32_t>{}); },
         hex("4EFDC184") + kInputChannel + hex("15C4B51C 00000000")},
        {"channels.getMessages",
         [] {
             // Each element is boxed, so the constructor id 22A376A6 is repeated before 10 and
             // before 11.
             return std::make_shared<ChannelsGetMessagesRequest>(
                 inputChannel(), QList<std::shared_ptr<const InputMessage>>{std::make_shared<InputMessageID>(10),
                                                                       std::make_shared<InputMessageID>(11)});
         },
         hex("239A8CAD") + kInputChannel + hex("15C4B51C 02000000 22A376A6 0A000000 22A376A6 0B000000")},
        {"channels.getFullChannel", [] { return std::make_shared<ChannelsGetFullChannelRequest>(inputChannel()); },
         hex("096A7308") + kInputChannel},
        {"channels.createChannel", [] { return std::make_shared<ChannelsCreateChannelRequest>(); },
         hex("07670091 01000000") + tlBytes("Kelpbox Storage") +
             tlBytes("Private storage for the Kelpbox app. Please keep the messages here: they are your files.")},
    };
}

} // namespace

TEST(TlRequestsTest, EveryRequestMatchesItsHandWrittenBytes) {
    for (const RequestCase& c : requestCases()) {
        // Names the row in a failure message; the checks below are non-fatal, so one mismatch does
        // not hide the later rows.
        SCOPED_TRACE(c.name);
        const TlObjectPtr request = c.build();
        // Compared as spaced hex so that a failure prints readable bytes that can be set against
        // the table.
        EXPECT_EQ(encoded(*request).toHex(' '), c.bytes.toHex(' '));
        // The id is also available without encoding, so it is checked separately. For example
        // 6B18F9C4 read little-endian is 0xC4F9186B. A wrapper reports its own id, not that of the
        // query inside.
        EXPECT_EQ(request->constructorId(), qFromLittleEndian<std::uint32_t>(c.bytes.constData()));
    }
}

// The rule drops dots and underscores, raises the letter after each and the first one, and appends
// Request. The samples cover a dotted name and one with underscores; the constructor arguments
// play no part.
TEST(TlRequestsTest, ClassNamesFollowTheNamingRule) {
    EXPECT_STREQ(HelpGetConfigRequest().className(), "HelpGetConfigRequest");
    EXPECT_STREQ(PingDelayDisconnectRequest(1).className(), "PingDelayDisconnectRequest");
    EXPECT_STREQ(MessagesGetHistoryRequest(channelPeer(), 0, 0).className(), "MessagesGetHistoryRequest");
}

// The exception has to come from the constructor itself, since nothing here is ever encoded.
TEST(TlRequestsTest, ConstructionRejectsWhatCouldNotBeSent) {
    // Message ids and random ids are parallel vectors.
    EXPECT_THROW(MessagesForwardMessagesRequest(channelPeer(), {1, 2}, {1}, std::make_shared<InputPeerSelf>()),
                 kelpbox::ArgumentError);
    // The media is valid, so the null peer is the only thing left to object to.
    EXPECT_THROW(MessagesSendMediaRequest(nullptr, partMedia(), QString(), 0), kelpbox::ArgumentError);
    // This is a list with one null element, not an empty list, so the constructor has to look at
    // the elements and not just at the channel.
    EXPECT_THROW(ChannelsGetMessagesRequest(inputChannel(), {nullptr}), kelpbox::ArgumentError);
    // A wrapper needs a query to wrap.
    EXPECT_THROW(InvokeWithLayerRequest(nullptr), kelpbox::ArgumentError);
}
