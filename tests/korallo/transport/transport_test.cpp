/*
 * Runs the TCP transport against a real loopback socket, and checks the data-centre address
 * functions without one. The connected() helper sets up a listening peer, connects a transport to
 * it and hands back both ends; a test then inspects the bytes the peer recorded or has it send raw
 * frames. Reads go through runSync, or through pendingRead when they must already be waiting while
 * the peer acts. The time-out tests pass one virtual clock as both clock and sleeper, so seconds
 * pass only by advance() while bytes still travel in real time. Once a transport has failed, later
 * calls are expected to repeat the first error.
 */
#include "korallo/mtproto/service_config.h"
#include "korallo/transport/dc_table.h"
#include "korallo/transport/tcp_transport.h"

#include "base/virtual_clock.h"
#include "korallo/test_helpers.h"
#include "support/live_sleeps.h"
#include "support/run_sync.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using kelpbox::testing::waitUntil;
using testing::hex;
using testing::pattern;
using namespace std::chrono_literals;

// A bare loopback peer: records what the client sends and writes raw bytes back.
class RawPeer {
public:
    RawPeer() {
        // Port 0 lets the system choose a free port, which port() then reports.
        server_.listen(QHostAddress::LocalHost, 0);
        // The handler runs from the event loop, so socket_ stays null for a while even after the
        // client's connect has succeeded.
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            socket_ = server_.nextPendingConnection();
            QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
                if (reading_)
                    received_.append(socket_->readAll());
            });
        });
    }

    quint16 port() const { return server_.serverPort(); }
    bool waitForClient() { return waitUntil([this] { return socket_ != nullptr; }); }
    QByteArray received() const { return received_; }
    bool waitForBytes(qsizetype n) { return waitUntil([&] { return received_.size() >= n; }); }
    // Needs an accepted client, as socket_ is used unchecked; connected() has waited for one. The
    // flush hands the bytes to the system now instead of at the next turn of the event loop.
    void send(const QByteArray& bytes) {
        socket_->write(bytes);
        socket_->flush();
    }
    // Qt sends what is still queued before it closes, so frames sent just before this call still
    // arrive.
    void close() { socket_->disconnectFromHost(); }
    // Stop reading, so that the client's writes back up.
    void stopReading() {
        // Both steps are needed. The flag stops the handler from emptying the socket, and the
        // one-byte buffer stops Qt from pulling data out of the system's buffer, which then fills
        // up and blocks the sender.
        reading_ = false;
        socket_->setReadBufferSize(1);
    }

private:
    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    QByteArray received_;
    bool reading_ = true;
};

// Members are destroyed in reverse order, so the transport goes before the peer it talks to.
struct Connected {
    RawPeer peer;
    std::unique_ptr<TcpTransport> transport;
};

std::unique_ptr<Connected> connected(kelpbox::Clock& clock = kelpbox::SystemClock::instance(),
                                     kelpbox::Sleeper& sleeper = kelpbox::SystemClock::instance(),
                                     std::chrono::milliseconds timeout = 5s) {
    // Kept on the heap because the peer's handlers capture its address, which must not change.
    auto c = std::make_unique<Connected>();
    c->transport = std::make_unique<TcpTransport>(QStringLiteral("127.0.0.1"), c->peer.port(), timeout, clock, sleeper);
    runSync(c->transport->connect());
    // The client can be connected before the peer's handler has run; without this wait a following
    // send() could meet a null socket.
    EXPECT_TRUE(c->peer.waitForClient());
    return c;
}

// A read left waiting while the test acts on the peer.
kelpbox::SharedFuture<QByteArray> pendingRead(TcpTransport& t) {
    return kelpbox::SharedFuture<QByteArray>::fromTask(t.readMsg());
}

// A call that does not throw yields "<no error>", so a missing failure shows up as a text
// mismatch.
QString failureText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return kelpbox::errorText(e);
    }
    return QStringLiteral("<no error>");
}

TEST(TcpTransport, AnnouncesAbridgedThenFramesAtThe126WordBoundary) {
    auto c = connected();
    struct Row {
        int length;
        const char* header;
    };
    // The header counts four-byte words. 504 / 4 = 126 = 7e is the last count that fits one byte;
    // 508 / 4 = 127 needs 7f and a three-byte little-endian count, 7f 00 00. 4096 bytes are 1024 =
    // 0x400 words, sent as 00 04 00.
    const Row rows[] = {{4, "01"}, {504, "7e"}, {508, "7f7f0000"}, {4096, "7f000400"}, {1 << 20, "7f000004"}};
    // Starts at 1 for the single ef byte that comes before the first frame and is not repeated.
    qsizetype expected = 1;
    for (const Row& r : rows) {
        runSync(c->transport->writeMsg(pattern(r.length, 1, r.length)));
        expected += QByteArray::fromHex(r.header).size() + r.length;
    }
    // The slices below must lie within the received bytes, so a short delivery ends the test here.
    ASSERT_TRUE(c->peer.waitForBytes(expected));
    const QByteArray wire = c->peer.received();
    EXPECT_EQ(wire.first(1).toHex(), QByteArray("ef"));
    qsizetype at = 1;
    for (const Row& r : rows) {
        const QByteArray header = QByteArray::fromHex(r.header);
        EXPECT_EQ(wire.sliced(at, header.size()).toHex(), QByteArray(r.header)) << r.length;
        at += header.size();
        EXPECT_EQ(wire.sliced(at, r.length), pattern(r.length, 1, r.length)) << r.length;
        at += r.length;
    }
    // The same frames back from the peer read whole.
    for (const Row& r : rows)
        c->peer.send(QByteArray::fromHex(r.header) + pattern(r.length, 3, r.length));
    for (const Row& r : rows)
        EXPECT_EQ(runSync(c->transport->readMsg()), pattern(r.length, 3, r.length)) << r.length;
}

TEST(TcpTransport, FramesSplitAndMergedAcrossReads) {
    auto c = connected();
    const QByteArray a = pattern(8, 1, 1), b = pattern(508, 1, 2), d = pattern(12, 1, 3);
    // Three frames in one write.
    c->peer.send(AbridgedMode::frame(a) + AbridgedMode::frame(b) + AbridgedMode::frame(d));
    EXPECT_EQ(runSync(c->transport->readMsg()), a);
    EXPECT_EQ(runSync(c->transport->readMsg()), b);
    EXPECT_EQ(runSync(c->transport->readMsg()), d);
    // One frame in pieces, the long header itself cut in two, the read waiting throughout.
    const QByteArray frame = AbridgedMode::frame(b);
    auto read = pendingRead(*c->transport);
    // The frame is 4 + 508 = 512 bytes long. The cut at 2 falls inside the header, and the one at
    // 5 leaves a single payload byte behind it.
    const qsizetype cuts[] = {0, 2, 5, 300, frame.size()};
    for (int i = 0; i + 1 < int(std::size(cuts)); ++i) {
        c->peer.send(frame.sliced(cuts[i], cuts[i + 1] - cuts[i]));
        // The condition is never true, so this just runs the event loop for 20 ms and lets the
        // piece arrive by itself.
        waitUntil([] { return false; }, 20ms);
        if (cuts[i + 1] < frame.size()) {
            EXPECT_FALSE(read.isDone()) << "after " << cuts[i + 1] << " bytes";
        }
    }
    EXPECT_EQ(kelpbox::testing::runSyncAwait(read), b);
}

TEST(TcpTransport, NegativeFourByteFrameIsATransportError) {
    auto c = connected();
    // Three frames of one word each. The middle one, 6c fe ff ff, is 0xfffffe6c, or -404 as a
    // signed number, and is reported as code 404.
    c->peer.send(hex("01" "01000000" "01" "6cfeffff" "01" "02000000"));
    // A positive 4-byte payload is an ordinary packet.
    EXPECT_EQ(runSync(c->transport->readMsg()).toHex(), QByteArray("01000000"));
    const QString first = failureText([&] { runSync(c->transport->readMsg()); });
    EXPECT_EQ(first, QStringLiteral("TransportError(404)"));
    try {
        runSync(c->transport->readMsg());
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), 404);
    }
    // The same error from then on, for writes too; the frame behind it stays unread.
    EXPECT_EQ(failureText([&] { runSync(c->transport->writeMsg(QByteArray(4, 'x'))); }), first);
    EXPECT_FALSE(c->transport->isConnected());
}

TEST(TcpTransport, PeerCloseBeatsABufferedFrame) {
    auto c = connected();
    // A reader already waiting is woken by the close.
    auto waiting = pendingRead(*c->transport);
    c->peer.send(AbridgedMode::frame(pattern(8, 1, 0)) + AbridgedMode::frame(pattern(8, 2, 0)));
    c->peer.close();
    // The next read must start after the transport has noticed the close; started earlier, it
    // could still be given the second frame.
    ASSERT_TRUE(waitUntil([&] { return c->transport->isClosed(); }));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(waiting), pattern(8, 1, 0));
    // The second frame arrived too, but the connection is gone.
    EXPECT_EQ(failureText([&] { runSync(c->transport->readMsg()); }), QStringLiteral("Peer closed connection"));
}

TEST(TcpTransport, ReadIdleTimeoutInVirtualTime) {
    kelpbox::VirtualClock clock;
    auto c = connected(clock, clock);
    auto read = pendingRead(*c->transport);
    clock.advance(50s);
    // A chunk (half a frame) at 50 s restarts the wait.
    const auto before = c->transport->lastActivity();
    // The header 02 announces eight bytes and only two follow, so the read stays unfinished.
    c->peer.send(hex("02" "0102"));
    // The chunk travels in real time. Advancing the clock before it is counted would let the first
    // 75 s run out.
    ASSERT_TRUE(waitUntil([&] { return c->transport->lastActivity() != before; }));
    // This is 124 s after the read began but 74 s after the chunk, so only a restarted wait is
    // still running. The extra second below completes the 75.
    clock.advance(74s);
    EXPECT_FALSE(read.isDone());
    EXPECT_TRUE(c->transport->isConnected());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return read.isDone(); }));
    try {
        kelpbox::testing::runSyncAwait(read);
        ADD_FAILURE() << "expected a time-out";
    } catch (const kelpbox::TimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("read idle timeout"));
        EXPECT_EQ(e.duration(), 75s);
    }
    // The next read fails at once with the same time-out.
    EXPECT_EQ(failureText([&] { runSync(c->transport->readMsg()); }), QStringLiteral("read idle timeout"));
}

// A dropped transport leaves nothing asleep: the read watchdog (75 s) and the
// connect deadline's watch end with it instead of sleeping their time out.
TEST(TcpTransport, DroppingItEndsItsWatchdogAndDeadlineSleeps) {
    kelpbox::testing::LiveSleeps sleeper;
    auto c = connected(kelpbox::SystemClock::instance(), sleeper);
    auto read = pendingRead(*c->transport);
    // Waits until both sleeps have begun; dropping the transport earlier would not show that
    // sleeping ones are ended.
    ASSERT_TRUE(waitUntil([&] { return sleeper.live() >= 2; }));
    c->transport.reset();
    // The pending read has to finish as well, or whoever awaits it would hang.
    EXPECT_TRUE(waitUntil([&] { return read.isDone() && sleeper.live() == 0; }));
}

TEST(TcpTransport, CloseAndNotConnected) {
    TcpTransport fresh(QStringLiteral("127.0.0.1"), 1, 1s);
    EXPECT_EQ(failureText([&] { runSync(fresh.readMsg()); }), QStringLiteral("Not connected"));
    EXPECT_EQ(failureText([&] { runSync(fresh.writeMsg(QByteArray(4, 'x'))); }), QStringLiteral("Not connected"));

    auto c = connected();
    auto waiting = pendingRead(*c->transport);
    c->transport->close();
    c->transport->close(); // a second close does nothing
    EXPECT_EQ(failureText([&] { kelpbox::testing::runSyncAwait(waiting); }), QStringLiteral("Closed by caller"));
    EXPECT_EQ(failureText([&] { runSync(c->transport->writeMsg(QByteArray(4, 'x'))); }),
              QStringLiteral("Closed by caller"));
    EXPECT_FALSE(c->transport->hasSocket());
}

TEST(TcpTransport, BadLengthsAndStalledWritesFailTheTransport) {
    {
        // The frame header counts whole words, so five bytes cannot be expressed. The bad write
        // fails the transport as a whole, and the read after it reports the same text.
        auto c = connected();
        EXPECT_EQ(failureText([&] { runSync(c->transport->writeMsg(QByteArray(5, 'x'))); }),
                  QStringLiteral("Message length must be a multiple of 4"));
        EXPECT_EQ(failureText([&] { runSync(c->transport->readMsg()); }),
                  QStringLiteral("Message length must be a multiple of 4"));
    }
    {
        // The peer stops reading: the socket never drains and the write times
        // out when the sleeper says the time is up, not before.
        kelpbox::VirtualClock clock;
        auto c = connected(clock, clock, 300ms);
        c->peer.stopReading();
        // 48 MiB is meant to exceed what the socket buffers take, and is still a valid frame:
        // 12,582,912 words fit the three-byte count.
        auto write = kelpbox::SharedFuture<>::fromTask(c->transport->writeMsg(QByteArray(48 << 20, 'x')));
        clock.advance(299ms);
        EXPECT_FALSE(write.isDone());
        clock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return write.isDone(); }));
        const QString error = failureText([&] { kelpbox::testing::runSyncAwait(write); });
        EXPECT_EQ(error, QStringLiteral("Write timed out"));
        EXPECT_EQ(failureText([&] { runSync(c->transport->readMsg()); }), error);
    }
}

TEST(TcpTransport, ConnectFailureLeavesNoSocket) {
    // Listening and closing again yields a port that was free a moment ago, so the connect is
    // refused instead of reaching some server.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 unused = probe.serverPort();
    probe.close();
    TcpTransport t(QStringLiteral("127.0.0.1"), unused, 2s);
    EXPECT_THROW(runSync(t.connect()), kelpbox::SocketError);
    EXPECT_FALSE(t.hasSocket());
    EXPECT_FALSE(t.isConnected());
}

TEST(DataCentres, AddressesFromTheSettings) {
    struct Split {
        const char* address;
        const char* host;
        int port;
    };
    // An IPv6 host is full of colons, so brackets mark where it ends and the port begins. They are
    // removed, and the host text is otherwise kept as written.
    for (const Split& s : {Split{"[2001:0b28:f23d:f001:0000:0000:0000:000a]:443", "2001:0b28:f23d:f001:0000:0000:0000:000a", 443},
                           Split{"149.154.167.51:443", "149.154.167.51", 443},
                           Split{"localhost:8080", "localhost", 8080}}) {
        const HostPort hp = dcHostPort(QString::fromLatin1(s.address));
        EXPECT_EQ(hp.host, QString::fromLatin1(s.host));
        EXPECT_EQ(hp.port, s.port);
    }
    EXPECT_THROW(dcHostPort(QStringLiteral("127.0.0.1:https")), kelpbox::FormatError);

    ServiceConfig settings;
    // Row n gets port 440 + n, so the port in a result shows which row was chosen.
    for (int id = 1; id <= 5; ++id)
        settings.dcTable.append({id, QStringLiteral("10.0.0.%1").arg(id), QStringLiteral("::%1").arg(id), 440 + id});
    EXPECT_EQ(getDcAddress(4, settings.dcTable), QStringLiteral("10.0.0.4:444"));
    EXPECT_EQ(getDcAddress(2, settings.dcTable), QStringLiteral("10.0.0.2:442"));
    // Id 9 has no row and gets the address of id 2. In the next check the table has no row 2
    // either, and its only row is used.
    EXPECT_EQ(getDcAddress(9, settings.dcTable), getDcAddress(2, settings.dcTable));
    EXPECT_EQ(getDcAddress(7, {DcOption{1, QStringLiteral("10.1.1.1"), {}, 443}}), QStringLiteral("10.1.1.1:443"));
}

TEST(DataCentres, ProductionTableHasFiveRowsOnPort443) {
    const ServiceConfig production = ServiceConfig::production();
    ASSERT_EQ(production.dcTable.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(production.dcTable[i].id, i + 1);
        EXPECT_EQ(production.dcTable[i].port, 443);
        // Seven colons separate the eight groups of an address written out in full.
        EXPECT_EQ(production.dcTable[i].ipv6.count(QLatin1Char(':')), 7);
    }
}

} // namespace
} // namespace korallo
