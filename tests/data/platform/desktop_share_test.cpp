// Share on the Linux desktop: the file shown selected in the file manager
// through the desktop's FileManager1 service on the session bus, else its
// folder opened. The file manager here is a small service of the test's own,
// on a bus that each test process starts for itself: tests that run side by
// side must not answer each other's calls, and the bus starts no file manager
// that the machine happens to have installed.
#include "data/platform/desktop_opener.h"

#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

// A session bus with no services to start, its address set before the
// process first asks for its session bus.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !dir_.isValid())
            return;
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The desktop session's own policy, without its folders of services to start.
        config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                    "<auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                         .arg(dir_.path())
                         .toUtf8());
        config.close();
        daemon_.start(daemon, {QStringLiteral("--config-file=") + config.fileName(),
                               QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // The address is one line; it can arrive in pieces.
        while (!daemon_.canReadLine())
            if (!daemon_.waitForReadyRead(10'000))
                return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

class DesktopShare : public ::testing::Test {
protected:
    static void SetUpTestSuite() { privateBus = new PrivateBus; }
    static void TearDownTestSuite() {
        delete privateBus;
        privateBus = nullptr;
    }
    void SetUp() override {
        if (privateBus->address().isEmpty())
            GTEST_SKIP() << "needs dbus-daemon to start a bus of the test's own";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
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
        bus = QDBusConnection::connectToBus(privateBus->address(), QStringLiteral("file-manager"));
        ASSERT_TRUE(bus.registerVirtualObject(QLatin1String(kPath), &manager));
        ASSERT_TRUE(bus.registerService(QLatin1String(kService)));
        serving = true;
    }

    static inline PrivateBus* privateBus = nullptr;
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
