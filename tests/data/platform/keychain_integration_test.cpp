// The real key storage: qtkeychain over D-Bus to a running secret service.
// scripts/test.sh runs the tests inside a private D-Bus session with an
// unlocked keyring; every other test uses FakeSecureStore.
#include "data/platform/secure_store.h"

#include "support/run_sync.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace kelpbox {
namespace {

using testing::runSync;

TEST(KeychainSecureStore, WritesReadsReplacesAndDeletesInTheSecretService) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a D-Bus session with an unlocked secret service (run through scripts/test.sh)";

    KeychainSecureStore store; // the app's own service name, "kelpbox"
    const QString key = QStringLiteral("kelpbox-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString value = QStringLiteral(R"({"kind":"bot","chatTitle":"Dr\u00f6ve \u2708"})");

    EXPECT_EQ(runSync(store.read(key)), std::nullopt);
    runSync(store.write(key, value));
    EXPECT_EQ(runSync(store.read(key)), value);
    runSync(store.write(key, QStringLiteral("second")));
    EXPECT_EQ(runSync(store.read(key)), QStringLiteral("second"));
    runSync(store.remove(key));
    EXPECT_EQ(runSync(store.read(key)), std::nullopt);
    EXPECT_NO_THROW(runSync(store.remove(key))) << "deleting a missing entry is not an error";
}

} // namespace
} // namespace kelpbox
