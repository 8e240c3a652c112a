// The account seam over korallo's client, on the loopback data centres: the
// session file is sealed under a key of the protected key storage.
#include "data/account/korallo_mtp_api.h"

#include "base/errors.h"
#include "data/platform/fake_secure_store.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_types.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/run_sync.h"

#include "support/fake_dc/loopback_account.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using kelpbox::testing::runSync;
using kelpbox::testing::clientOptions;
using kelpbox::testing::loopbackClients;
using korallo::testing::FakeCluster;

namespace {

using kelpbox::testing::kWait;

// One run of the app on a device: a session file path and a client factory tied to one secure
// store. Two of these with the same path and store act as a restart. The same path with another
// store acts as a device that holds the file but not the key it was sealed under.
struct ClientDevice {
    ClientDevice(FakeCluster& cluster, std::shared_ptr<SecureStore> store, QString sessionPath)
        : path(std::move(sessionPath)), clients(loopbackClients(cluster, std::move(store))) {}

    std::shared_ptr<MtpApi> client(std::optional<int> dcId = {}) { return clients(clientOptions(path, dcId)); }

    QString path;
    MtpApiFactory clients;
};

// A file that cannot be opened gives the same empty result as an empty one, so callers must rule
// out emptiness before drawing anything from the content.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SecureSessionKey, IsMadeOnceAndThenReadBack) {
    auto store = std::make_shared<FakeSecureStore>();
    auto first = std::make_shared<SecureSessionKey>(store);
    const QByteArray key = runSync(first->key(), kWait);
    EXPECT_EQ(key.size(), SecureSessionKey::kKeyBytes);
    // Asking the same object again must not make or store another key, so the write count stays at
    // 1.
    EXPECT_EQ(runSync(first->key(), kWait), key);
    EXPECT_EQ(store->writeCount(), 1);
    // A fresh object has nothing in memory from the first, so an equal key can only have come out
    // of the store.
    auto second = std::make_shared<SecureSessionKey>(store);
    EXPECT_EQ(runSync(second->key(), kWait), key) << "another run of the app opens the same file";
    EXPECT_EQ(store->writeCount(), 1);
    EXPECT_TRUE(store->contains(QStringLiteral("telegram_session_key")));
}

TEST(SecureSessionKey, AStoreThatFailsGivesNoKey) {
    auto store = std::make_shared<FakeSecureStore>();
    // A failed read must not be taken for "no key yet": storing a new key then would replace the
    // one an existing session file is sealed under. Hence the check for zero writes.
    store->setFailReads(true);
    auto key = std::make_shared<SecureSessionKey>(store);
    EXPECT_THROW(runSync(key->key(), kWait), SecureStoreException);
    EXPECT_EQ(store->writeCount(), 0);
    // Reads work again and the store is still empty, so this call gets as far as making a key and
    // fails on keeping it.
    store->setFailReads(false);
    store->setFailWrites(true);
    EXPECT_THROW(runSync(key->key(), kWait), SecureStoreException) << "a key that cannot be kept is not used";
    store->setFailWrites(false);
    // The same object is asked a third time: neither earlier failure may stick to it.
    EXPECT_EQ(runSync(key->key(), kWait).size(), SecureSessionKey::kKeyBytes);
}

TEST(KoralloMtpApi, SignsInWithCodeAndPasswordAndKeepsTheKeysSealed) {
    FakeCluster cluster;
    cluster.setPassword(QStringLiteral("hunter2"));
    QTemporaryDir dir;
    auto store = std::make_shared<FakeSecureStore>();
    ClientDevice device(cluster, store, dir.filePath(QStringLiteral("account.session")));

    auto client = device.client(4); // the phone lives on DC 2: the client moves there
    runSync(client->connect(), kWait);
    const auto sent = std::dynamic_pointer_cast<const korallo::tg::AuthSentCodeObj>(
        runSync(client->sendCode(cluster.phone), kWait));
    ASSERT_TRUE(sent);
    try {
        // The code is right, yet the sign-in still ends in an error, because the account has a
        // password. That error's kind is what tells the caller to go on to checkPassword.
        runSync(client->signIn(cluster.phone, sent->phoneCodeHash.toString(), cluster.code), kWait);
        FAIL() << "the two-step password was not asked for";
    } catch (const korallo::TgError& e) {
        EXPECT_EQ(e.kind(), kelpbox::FailureKind::passwordNeeded);
    }
    // A wrong password must leave the sign-in open, since the next call tries again on the same
    // client.
    EXPECT_THROW(runSync(client->checkPassword(QStringLiteral("wrong")), kWait), korallo::TgError);
    runSync(client->checkPassword(QStringLiteral("hunter2")), kWait);
    EXPECT_TRUE(runSync(client->isAuthorized(), kWait));
    // Taken while the client is still open, to be searched for in the file once it has closed. The
    // cast relies on the factory making KoralloMtpApi objects.
    const QByteArray authKey = static_cast<KoralloMtpApi&>(*client).client()->authKey();
    runSync(client->close(), kWait);

    const QByteArray file = fileBytes(device.path);
    // Without this, a missing file would pass the next check, as empty bytes contain no key.
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains(authKey)) << "the auth key is never written in the clear";

    // The next run reads the same key from the store and is still signed in.
    ClientDevice again(cluster, store, device.path);
    auto reopened = again.client();
    runSync(reopened->connect(), kWait);
    EXPECT_TRUE(runSync(reopened->isAuthorized(), kWait));
    runSync(reopened->close(), kWait);

    // Another store's key cannot open the file: no account.
    ClientDevice stranger(cluster, std::make_shared<FakeSecureStore>(), device.path);
    auto locked = stranger.client();
    // Connecting still succeeds with a file that cannot be opened; the client just comes up signed
    // out instead of throwing.
    runSync(locked->connect(), kWait);
    EXPECT_FALSE(runSync(locked->isAuthorized(), kWait));
    runSync(locked->close(), kWait);
}

TEST(KoralloMtpApi, LogOutEndsTheSessionAndDeletesItsFile) {
    FakeCluster cluster;
    QTemporaryDir dir;
    ClientDevice device(cluster, std::make_shared<FakeSecureStore>(), dir.filePath(QStringLiteral("account.session")));
    auto client = device.client(2);
    runSync(client->connect(), kWait);
    const auto sent = std::dynamic_pointer_cast<const korallo::tg::AuthSentCodeObj>(
        runSync(client->sendCode(cluster.phone), kWait));
    ASSERT_TRUE(sent);
    // No password is set on this cluster, so the code alone completes the sign-in.
    runSync(client->signIn(cluster.phone, sent->phoneCodeHash.toString(), cluster.code), kWait);
    runSync(client->close(), kWait);
    ASSERT_TRUE(QFile::exists(device.path));

    // The log-out runs on a second client, which knows the account only through the saved file.
    auto again = device.client();
    runSync(again->connect(), kWait);
    runSync(again->logOut(), kWait);
    EXPECT_EQ(cluster.logOuts(), 1);
    runSync(again->close(), kWait);
    EXPECT_FALSE(QFile::exists(device.path)) << "closing after a log-out writes no session";
}

TEST(KoralloMtpApi, ConcurrentConnectsMakeOneClient) {
    FakeCluster cluster;
    QTemporaryDir dir;
    auto store = std::make_shared<FakeSecureStore>();
    ClientDevice device(cluster, store, dir.filePath(QStringLiteral("account.session")));
    auto client = device.client(2);
    auto first = client->connect();
    // Called before the first connect is waited for, so the two overlap. A second client would
    // show up below as another key read or another connection.
    auto second = client->connect();
    runSync(std::move(first), kWait);
    runSync(std::move(second), kWait);
    EXPECT_EQ(store->readCount(), 1) << "the session key was read once";
    EXPECT_EQ(cluster.dc(2).connections().size(), 1);
    runSync(client->close(), kWait);
}

TEST(KoralloMtpApi, CallsBeforeConnectFailPlainly) {
    FakeCluster cluster;
    ClientDevice device(cluster, std::make_shared<FakeSecureStore>(), QString());
    auto client = device.client();
    EXPECT_THROW(runSync(client->sendCode(cluster.phone), kWait), StateError);
    // Unlike sendCode, this has a truthful answer without a client, so it returns false instead of
    // throwing.
    EXPECT_FALSE(runSync(client->isAuthorized(), kWait));
    runSync(client->logOut(), kWait); // never throws
    runSync(client->close(), kWait);
}

} // namespace
