// Share on the Linux desktop: the file shown selected in the file manager
// through the desktop's FileManager1 service on the session bus, else its
// folder opened. The file manager here is a small service of the test's own,
// on the private bus that scripts/test.sh runs the tests in.
#include "data/platform/desktop_opener.h"

#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelpbox {
namespace {

using testing::runSync;

constexpr auto kService = "org.freedesktop.FileManager1";
constexpr auto kPath = "/org/freedesktop/FileManager1";

// The desktop's file manager, as far as Share needs it: records what it is asked to show.
class FileManager final : public QDBusVirtualObject {
public:
    QStringList shown;
    QString startupId;
    bool refuse = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kService) || message.member() != QLatin1String("ShowItems"))
            return false;
        if (refuse) {
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no window to show it in")));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        shown += args.value(0).toStringList();
        startupId = args.value(1).toString();
        connection.send(message.createReply());
        return true;
    }
};

class DesktopShare : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a D-Bus session (run through scripts/test.sh)";
        QFile f(dir.filePath(QStringLiteral("tide chart.pdf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4");
        path = f.fileName();
    }
    void TearDown() override {
        if (serving) {
            bus.unregisterObject(QLatin1String(kPath));
            bus.unregisterService(QLatin1String(kService));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }
    // The file manager on a connection of its own, as another program would be.
    void serve() {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
        ASSERT_TRUE(bus.registerVirtualObject(QLatin1String(kPath), &manager));
        ASSERT_TRUE(bus.registerService(QLatin1String(kService)));
        serving = true;
    }

    QTemporaryDir dir;
    QString path;
    FileManager manager;
    QList<QUrl> opened; // what went to the desktop's handler of addresses
    QDBusConnection bus{QString()};
    bool serving = false;
    SystemDesktopOpener opener{[this](const QUrl& url) {
        opened.append(url);
        return true;
    }};
};

TEST_F(DesktopShare, TheFileManagerShowsTheFileSelected) {
    serve();
    EXPECT_TRUE(runSync(opener.share(path)));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(path).toString()});
    EXPECT_EQ(manager.startupId, QString());
    EXPECT_TRUE(opened.isEmpty()) << "no folder window besides";
}

TEST_F(DesktopShare, WithoutAFileManagerThatAnswersTheFolderOpens) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "it refuses" : "none on the bus");
        if (present) {
            serve();
            manager.refuse = true;
        }
        opened.clear();
        EXPECT_TRUE(runSync(opener.share(path)));
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        EXPECT_TRUE(manager.shown.isEmpty());
    }
}

} // namespace
} // namespace kelpbox
