// The session file and the peer cache inside it: the reader's table, the
// protected form, and a client that restarts from its file.

#include "korallo/client/mtp_client.h"
#include "korallo/client/peer_cache.h"
#include "korallo/client/session_file.h"

#include "base/errors.h"
#include "korallo/mtproto/service_config.h"
#include "korallo/session/session.h"
#include "korallo/tg/tl_requests.h"
#include "support/fake_dc/fake_dc.h"
#include "support/run_sync.h"
#include "support/tl_wire.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>

namespace korallo {
namespace {

using kelpbox::Json;
using kelpbox::testing::runSync;

// The ends of the signed 64-bit range serve as salt and access hashes. A value that passed through
// a double would be caught here: a double holds 53 bits exactly, so kMax would come back as 2^63.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// 256 equal bytes stand for an authorisation key and 32 for a file key. One repeated letter gives
// each key its own Base64 text, which the tests can search for in a file.
QByteArray key(char fill) { return QByteArray(256, fill); }
QByteArray fileKey() { return QByteArray(32, 'F'); }

// Holds what loadSessionInto fills, plus its result. dcId starts on 2, so a row of the table can
// tell a kept DC (2) from the default one (4).
struct Loaded {
    MtpSession session{kelpbox::SystemClock::instance(), kelpbox::SecureRandom::instance()};
    PeerCache peers;
    std::map<int, QByteArray> dcKeys;
    int dcId = 2;
    LoadedSession result;
};

// Writes the text to the same s.session on each call, replacing what was there, and loads it into
// a fresh Loaded. Without withKey the config has no file key.
std::unique_ptr<Loaded> loadText(const QTemporaryDir& dir, const QByteArray& text, const QByteArray& withKey = {}) {
    const QString path = dir.filePath(QStringLiteral("s.session"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Closing flushes the buffered text. The load below opens the file again by its path and could
    // otherwise see it empty or cut short.
    f.close();
    ServiceConfig config;
    config.sessionFileKey = withKey;
    auto out = std::make_unique<Loaded>();
    out->result = loadSessionInto(path, out->session, out->peers, out->dcKeys, out->dcId, config);
    return out;
}

TEST(SessionFile, TheReadersTable) {
    QTemporaryDir dir;
    const QByteArray k = key('k').toBase64();
    // The salt's eight bytes are stored lowest first: 08 07 06 05 04 03 02 01 reads as
    // 0x0102030405060708. That is 72623859790382856 in decimal, so the Base64 row and the integer
    // row expect the same salt.
    const QByteArray saltBytes = QByteArray::fromHex("0807060504030201");
    const struct {
        const char* name;
        QByteArray text;
        int dcId;          // the client's DC after loading (it started on 2)
        std::int64_t salt;
        bool hasKey;
        std::vector<int> dcKeys;
    } rows[] = {
        {"dc_id 0 keeps the client's DC", "{\"key\":\"" + k + "\",\"salt\":5,\"dc_id\":0}", 2, 5, true, {}},
        {"a negative dc_id too", "{\"key\":\"" + k + "\",\"salt\":5,\"dc_id\":-1}", 2, 5, true, {}},
        {"no dc_id means DC 4", "{\"key\":\"" + k + "\",\"salt\":5}", 4, 5, true, {}},
        {"salt as Base64", "{\"key\":null,\"salt\":\"" + saltBytes.toBase64() + "\",\"dc_id\":3}", 3,
         0x0102030405060708, false, {}},
        {"salt as an integer", "{\"salt\":72623859790382856,\"dc_id\":3}", 3, 0x0102030405060708, false, {}},
        {"salt at the ends of int64", "{\"salt\":-9223372036854775808}", 4, kMin, false, {}},
        {"a bad dc_keys entry is skipped",
         "{\"dc_id\":2,\"dc_keys\":{\"2\":\"" + k + "\",\"word\":\"" + k + "\",\"5\":7}}", 2, 0, false, {2}},
        {"a bad users entry stops before dc_keys",
         "{\"key\":\"" + k + "\",\"salt\":9,\"dc_id\":5,\"peers\":{\"users\":{\"1\":{\"id\":\"x\"}}},\"dc_keys\":{\"5\":\"" +
             k + "\"}}",
         5, 9, true, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto l = loadText(dir, r.text);
        EXPECT_EQ(l->dcId, r.dcId);
        EXPECT_EQ(l->session.salt(), r.salt);
        EXPECT_EQ(l->session.hasAuthKey(), r.hasKey);
        // The map gives its DC numbers in ascending order, so the expected lists must be sorted
        // too. In the dc_keys row "word" is no number and 7 is no key text, which leaves {2}.
        std::vector<int> dcs;
        for (const auto& [dc, value] : l->dcKeys)
            dcs.push_back(dc);
        EXPECT_EQ(dcs, r.dcKeys);
    }
    // A wrong type for a required field fails the whole read.
    EXPECT_FALSE(loadText(dir, "{\"dc_id\":\"two\"}")->result.error.isEmpty());
    // Valid JSON that is not an object fails as well. loadSessionInto reports both failures as
    // text in result.error and does not throw.
    EXPECT_FALSE(loadText(dir, "[1,2]")->result.error.isEmpty());
    ServiceConfig none;
    // loadSessionFile, unlike loadSessionInto above, lets the failure out as an exception. The
    // catch takes just FileSystemError, so another type would fail the test.
    try {
        loadSessionFile(dir.filePath(QStringLiteral("missing")), none);
        ADD_FAILURE() << "expected a failure";
    } catch (const kelpbox::FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Session file not found"));
    }
}

TEST(SessionFile, KeysAreNeverWrittenReadable) {
    QTemporaryDir dir;
    SessionData d;
    d.authKey = key('a');
    d.dcId = 2;
    d.salt = kMax;
    d.hostname = QStringLiteral("127.0.0.1:443");
    d.appId = 12345;
    // DC 2 repeats the main key, so the searches for key 'a' below would find it whether it leaked
    // through "key" or through "dc_keys".
    d.dcKeys = {{2, key('a')}, {4, key('b')}};
    auto& random = kelpbox::SecureRandom::instance();

    // Without a file key the keys stay out of the file.
    const QByteArray plain = sessionFileBytes(d, {}, random);
    const Json o = kelpbox::jsonParseObject(plain);
    EXPECT_TRUE(o["key"].is_null());
    EXPECT_FALSE(o.contains("dc_keys"));
    EXPECT_FALSE(plain.contains(key('a').toBase64()));
    // The other keys, in their order.
    std::vector<std::string> keys;
    for (const auto& [name, value] : o.items())
        keys.push_back(name);
    // "key" stays in the object as null, while "dc_keys" is left out altogether. The comparison
    // also depends on Json keeping its members in the order of the text.
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "hash", "salt", "hostname", "app_id", "dc_id"}));

    // With one, the whole file is sealed and reads back exactly.
    const QByteArray sealed = sessionFileBytes(d, fileKey(), random);
    EXPECT_TRUE(sealed.startsWith(kSealedSessionTag));
    EXPECT_FALSE(sealed.contains(key('a').toBase64()));
    // Starts as true, so the check below passes only if the reader itself sets it to false.
    bool wasPlain = true;
    const SessionData back = readSessionFileBytes(sealed, fileKey(), &wasPlain);
    EXPECT_FALSE(wasPlain);
    EXPECT_EQ(back.authKey, d.authKey);
    EXPECT_EQ(back.salt, kMax);
    EXPECT_EQ(back.dcKeys, d.dcKeys);
    // The two failures have different types: a wrong file key gives FormatError, and a sealed file
    // opened with no key at all gives StateError.
    EXPECT_THROW(readSessionFileBytes(sealed, QByteArray(32, 'G')), kelpbox::FormatError);
    EXPECT_THROW(readSessionFileBytes(sealed, {}), kelpbox::StateError);

    // An older plain file with its keys still reads, and asks to be rewritten.
    auto l = loadText(dir, d.toJsonBytes(true), fileKey());
    // The flag is set because a file key is configured and the text on disk was plain. The keys
    // are loaded all the same, so the session goes on.
    EXPECT_TRUE(l->result.needsRewrite);
    EXPECT_EQ(l->session.authKey(), key('a'));
    EXPECT_EQ(l->dcKeys.size(), 2u);
    // No "dc_keys" is written for an empty map.
    SessionData bare;
    EXPECT_FALSE(kelpbox::jsonParseObject(bare.toJsonBytes(true)).contains("dc_keys"));

    // Writing over a file leaves that one file and nothing beside it.
    ServiceConfig config;
    config.sessionFileKey = fileKey();
    const QString path = dir.filePath(QStringLiteral("s.session"));
    // s.session already exists from loadText above, so both saves replace a file. A temporary file
    // left behind by either would show up in the listing.
    saveSessionFile(path, d, config);
    saveSessionFile(path, d, config);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("s.session")});
    EXPECT_EQ(loadSessionFile(path, config).authKey, d.authKey);
}

TEST(PeerCache, UsersChannelsAndTheirJson) {
    PeerCache cache;
    // Counts the requests to save. The checks on it show which updates change the cache and which
    // leave it as it was.
    int dirty = 0;
    cache.onDirty = [&] { ++dirty; };
    tg::UserObj alice;
    alice.id = 1;
    alice.accessHash = kMin;
    alice.username = TlString(QStringLiteral("Alice"));
    cache.updateUser(alice);
    EXPECT_EQ(dirty, 1);
    // No hash and the same name: the hash stays and nothing is saved.
    tg::UserObj again;
    again.id = 1;
    again.username = TlString(QStringLiteral("Alice"));
    cache.updateUser(again);
    EXPECT_EQ(dirty, 1);
    EXPECT_EQ(cache.getUserAccessHash(1), kMin);
    // A new name replaces the old one's index entry.
    again.username = TlString(QStringLiteral("Alicia"));
    cache.updateUser(again);
    EXPECT_EQ(dirty, 2);
    // Names are looked up without regard to case: "Alicia" is found as "ALICIA", and the old name
    // is gone in lower case too.
    EXPECT_FALSE(cache.idForUsername(QStringLiteral("alice")));
    EXPECT_EQ(cache.idForUsername(QStringLiteral("ALICIA")), 1);
    // An unknown user gives 0 and no error, so 0 means that no hash is known.
    EXPECT_EQ(cache.getUserAccessHash(99), 0);

    auto channel = std::make_shared<tg::Channel>();
    channel->id = 5;
    channel->accessHash = kMax;
    TlList<std::shared_ptr<const tg::Chat>> chats(QList<std::shared_ptr<const tg::Chat>>{channel, channel});
    cache.updateFromChats(chats);
    EXPECT_EQ(dirty, 3); // stored twice, saved once
    EXPECT_EQ(cache.getChannelAccessHash(5), kMax);

    // The JSON keeps every 64-bit value exactly, and reads back to the same cache.
    const Json json = cache.toJson();
    EXPECT_EQ(json["users"]["1"]["ah"].get<std::int64_t>(), kMin);
    EXPECT_EQ(json["channels"]["5"]["ah"].get<std::int64_t>(), kMax);
    // A user without a name gets no "un" member at all. Bob is added after json was taken, so the
    // copy below is compared with the cache as it stood before him.
    tg::UserObj bob;
    bob.id = 2;
    cache.updateUser(bob);
    EXPECT_FALSE(cache.toJson()["users"]["2"].contains("un"));
    PeerCache copy;
    // Goes through text and back, so the 64-bit values must survive both the dump and the parser.
    copy.loadJson(kelpbox::jsonParse(kelpbox::jsonDump(json)));
    EXPECT_EQ(copy.toJson(), json);
}

TEST(PeerCache, TheOldestUserMakesRoom) {
    PeerCache cache;
    // Adds one user more than the cache holds, so the last update has to push out id 1, the first
    // one added.
    for (std::int64_t id = 1; id <= std::int64_t(PeerCache::kMaxUsers) + 1; ++id) {
        tg::UserObj u;
        u.id = id;
        u.accessHash = id;
        if (id == 1)
            u.username = TlString(QStringLiteral("first"));
        cache.updateUser(u);
    }
    EXPECT_EQ(cache.userCount(), PeerCache::kMaxUsers);
    // The evicted user's hash and its name in the index must go together, or the name would still
    // lead to an id without a hash. User 2 is kept, so just one user made room.
    EXPECT_EQ(cache.getUserAccessHash(1), 0);
    EXPECT_FALSE(cache.idForUsername(QStringLiteral("first")));
    EXPECT_EQ(cache.getUserAccessHash(2), 2);
}

// A client that closes writes its session; the next one starts from it
// without a new key exchange.
TEST(SessionFile, AClientRestartsFromItsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("telegram_account.session"));
    korallo::testing::FakeDataCentre dc;
    dc.serveSessions([](korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        c.replyRpcResult(rpc.msgId, kelpbox::testing::le32(0x997275b5));
    });
    ServiceConfig config = dc.serviceConfig();
    config.sessionFileKey = fileKey();
    MtpClientOptions options;
    options.dcId = 2;
    QByteArray firstKey;
    {
        // The inner block ends the first client before the second opens the same file. close() is
        // awaited first, since the session is written by then.
        MtpClient first(config, QStringLiteral("hash"), 1, path, options);
        runSync(first.invoke(std::make_shared<tg::UpdatesGetStateRequest>()));
        firstKey = first.authKey();
        runSync(first.close());
    }
    ASSERT_TRUE(QFile::exists(path));
    MtpClient second(config, QStringLiteral("hash"), 1, path, options);
    // The key is there right after construction, before any request, so it came from the file.
    EXPECT_EQ(second.authKey(), firstKey);
    runSync(second.invoke(std::make_shared<tg::UpdatesGetStateRequest>()));
    // Checked after the second client's request, because a missing key would have forced a
    // handshake on connecting. The one counted belongs to the first client.
    EXPECT_EQ(dc.handshakesCompleted(), 1);
    runSync(second.close());
}

// A plain file from an earlier version is read, then written again sealed.
TEST(SessionFile, APlainFileIsRewrittenProtected) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("telegram_account.session"));
    SessionData old;
    old.authKey = key('p');
    old.dcId = 2;
    old.salt = 5;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old.toJsonBytes(true));
    f.close();
    ServiceConfig config;
    config.sessionFileKey = fileKey();
    MtpClientTimings timings;
    // Shortens the wait between a change of the session and its writing, so the loop below ends
    // soon.
    timings.sessionWriteDelay = std::chrono::milliseconds(10);
    MtpClient client(config, QStringLiteral("hash"), 1, path, MtpClientOptions{}, timings);
    EXPECT_EQ(client.authKey(), key('p'));
    EXPECT_EQ(client.dcId(), 2);
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    // The client is not asked to do anything here, so the rewrite must follow from loading alone.
    // It runs on the event loop, which has to be turned by hand; after 3 seconds the checks below
    // fail.
    while (!bytes.startsWith(kSealedSessionTag) && waited.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The file is opened anew on each round, because a handle kept open could go on showing
        // the old contents once the file is replaced.
        QFile reread(path);
        if (reread.open(QIODevice::ReadOnly))
            bytes = reread.readAll();
    }
    EXPECT_TRUE(bytes.startsWith(kSealedSessionTag));
    EXPECT_FALSE(bytes.contains(key('p').toBase64()));
    EXPECT_EQ(loadSessionFile(path, config).authKey, key('p'));
    runSync(client.close());
}

} // namespace
} // namespace korallo
