/*
 * Carries length-prefixed messages over one TCP socket with coroutines. Socket signals feed Impl:
 * onReadyRead queues chunks and wakes readers, bytesWritten wakes writers, and errors go to fail.
 * readMsg works through readAbridged and readExact, which wait until enough bytes are buffered;
 * writeMsg frames the payload and then waits in drain. A waiter leaves a Completer in readers or
 * writers and checks its condition again after each normal wake. connect has to finish before the
 * first read or write, and after a failure both refuse.
 */
#include "korallo/transport/tcp_transport.h"

#include "base/async.h"
#include "korallo/transport/deadlines.h"

#include <QIODevice>
#include <QTcpSocket>
#include <QtEndian>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace korallo {

using kelpbox::Completer;
using kelpbox::SocketError;
using kelpbox::TimeoutError;

QString toString(TransportModeVariant variant) {
    switch (variant) {
    case TransportModeVariant::abridged:
        return QStringLiteral("TransportModeVariant.abridged");
    }
    return {};
}

// The code is positive: readMsg negates the number it received.
TransportError::TransportError(int code)
    : kelpbox::Exception(QStringLiteral("TransportError(%1)").arg(code)), code_(code) {}

// The argument has no effect; the result is an AbridgedMode whatever variant is passed.
std::unique_ptr<TransportMode> TransportMode::create(TransportModeVariant) {
    return std::make_unique<AbridgedMode>();
}

QByteArray AbridgedMode::header(qsizetype length) {
    if (length % 4 != 0)
        throw kelpbox::ArgumentError(QStringLiteral("Message length must be a multiple of 4"));
    // The length is counted in 4-byte words. Up to 126 words fit in one byte, so 8 bytes give 02.
    // From 127 on, 0x7F marks the long form and three bytes follow, lowest first: 1024 bytes are
    // 256 words and give 7F 00 01 00.
    const qsizetype words = length / 4;
    if (words <= 126)
        return QByteArray(1, char(words));
    const char longForm[4] = {char(0x7F), char(words & 0xFF), char((words >> 8) & 0xFF), char((words >> 16) & 0xFF)};
    return QByteArray(longForm, 4);
}

QByteArray AbridgedMode::frame(const QByteArray& payload) { return header(payload.size()) + payload; }

// Header and payload go to the sink separately: the sink copies anyway.
void AbridgedMode::writeMsg(const QByteArray& payload, QIODevice& sink) const {
    sink.write(header(payload.size()));
    sink.write(payload);
}

// Splits an address into host and port. A host with colons of its own must be in brackets:
// "[a:b]:443" has its bracket at index 4, so the host is the 3 characters from index 1 and the
// port starts at index 6. Without brackets the last colon separates the two. An empty or
// non-numeric port is a FormatError.
HostPort dcHostPort(const QString& address) {
    HostPort out;
    QString portText;
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        if (close < 0 || address.mid(close + 1, 1) != QLatin1String(":"))
            throw kelpbox::FormatError(QStringLiteral("Bad address: ") + address);
        out.host = address.mid(1, close - 1);
        portText = address.mid(close + 2);
    } else {
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            throw kelpbox::FormatError(QStringLiteral("Bad address: ") + address);
        out.host = address.left(colon);
        portText = address.mid(colon + 1);
    }
    bool ok = false;
    out.port = portText.toInt(&ok, 10);
    if (!ok)
        throw kelpbox::FormatError(QStringLiteral("Bad port: ") + portText);
    return out;
}

// Everything a suspended read, write or the idle watchdog touches, shared
// with their frames so that dropping the transport mid-wait is safe.
struct TcpTransport::Impl {
    Impl(QString h, int p, std::chrono::milliseconds t, kelpbox::Clock& c, kelpbox::Sleeper& s)
        : host(std::move(h)), port(p), timeout(t), clock(c), sleeper(s), deadlines(c, s), lastActivity(c.now()) {}

    struct Reader {
        Completer<> signal;
        // Monotonic time at which this wait began; the idle watchdog measures from it.
        std::chrono::microseconds since;
    };

    QString host;
    int port;
    std::chrono::milliseconds timeout;
    kelpbox::Clock& clock;
    kelpbox::Sleeper& sleeper;
    // The connect and write deadlines.
    DeadlineSet deadlines;

    // Null until connect sets it.
    std::unique_ptr<TransportMode> mode;
    QTcpSocket* socket = nullptr;
    std::vector<QMetaObject::Connection> subscription;
    std::deque<QByteArray> chunks; // received, not yet read; the front one from `headOffset`
    qsizetype headOffset = 0;
    // Equals the sizes of all chunks less headOffset; readExact relies on it before it calls take.
    qsizetype buffered = 0;
    std::vector<Reader> readers;
    std::vector<Completer<>> writers; // writes waiting for the socket to drain
    bool closed = false;
    std::exception_ptr error;
    // Reported to callers only. The idle check uses the monotonic times in readers instead.
    kelpbox::DateTime lastActivity;
    bool watchdogRunning = false;
    // Wakes the watchdog's sleep when the transport is gone.
    kelpbox::StopSource stop;

    // Prefers the failure that ended the transport; the message serves only when none is stored,
    // as before the first connect.
    std::exception_ptr storedOr(const char* message) const {
        return error ? error : std::make_exception_ptr(SocketError(QString::fromLatin1(message)));
    }

    static void settle(Completer<>& c, const std::exception_ptr& e) {
        if (e)
            c.completeError(e);
        else
            c.complete();
    }

    void wakeReaders(std::exception_ptr e) {
        // The list is emptied before the waiters are settled, so one that waits again joins a
        // fresh list and does not disturb this loop.
        for (auto& r : std::exchange(readers, {}))
            settle(r.signal, e);
    }

    void wakeWriters(std::exception_ptr e) {
        for (auto& w : std::exchange(writers, {}))
            settle(w, e);
    }

    // The first failure sticks; the socket stays until close().
    void fail(std::exception_ptr e) {
        if (closed)
            return;
        // The state is set before the wake, so a resumed waiter already sees the transport as
        // closed.
        closed = true;
        error = e;
        wakeReaders(e);
        wakeWriters(e);
    }

    void unsubscribe() {
        for (auto& c : subscription)
            QObject::disconnect(c);
        subscription.clear();
    }

    void dropSocket() {
        // Disconnected before abort(), so signals it causes do not come back into fail().
        unsubscribe();
        if (socket) {
            // Never deleted in place: we may be inside one of its signals.
            socket->abort();
            socket->deleteLater();
            socket = nullptr;
        }
    }

    void close() {
        // After fail() the transport is closed but still has its socket, so that case goes on to
        // release it. A second close() stops here.
        if (closed && !socket)
            return;
        if (!closed) {
            closed = true;
            // An earlier failure is kept, so callers learn the real cause and not just that the
            // transport was closed.
            if (!error)
                error = std::make_exception_ptr(SocketError(QStringLiteral("Closed by caller")));
        }
        wakeReaders(error);
        wakeWriters(error);
        dropSocket();
        chunks.clear();
        headOffset = 0;
        buffered = 0;
    }

    void onReadyRead() {
        // An empty read neither counts as activity nor wakes the readers.
        QByteArray chunk = socket->readAll();
        if (chunk.isEmpty())
            return;
        buffered += chunk.size();
        chunks.push_back(std::move(chunk));
        lastActivity = clock.now();
        wakeReaders(nullptr);
    }

    void onError(QAbstractSocket::SocketError code) {
        if (code == QAbstractSocket::RemoteHostClosedError)
            fail(std::make_exception_ptr(SocketError(QStringLiteral("Peer closed connection"))));
        else
            fail(std::make_exception_ptr(SocketError(socket->errorString())));
    }

    // Removes exactly n bytes from the queue, joining chunks as needed. At least n must be
    // buffered, or front() would run on an empty queue. With chunks of 5 and 10 bytes and
    // headOffset 3, take(4) uses the last 2 bytes of the first and the first 2 of the second;
    // headOffset ends at 2 and buffered falls from 12 to 8.
    QByteArray take(qsizetype n) {
        QByteArray out;
        out.reserve(n);
        while (out.size() < n) {
            const QByteArray& head = chunks.front();
            const qsizetype part = std::min(n - out.size(), head.size() - headOffset);
            out.append(head.constData() + headOffset, part);
            headOffset += part;
            if (headOffset == head.size()) {
                chunks.pop_front();
                headOffset = 0;
            }
        }
        buffered -= n;
        return out;
    }
};

namespace {

using Impl = TcpTransport::Impl;

// One watchdog per transport at a time: it fails the transport once a reader
// has waited the whole idle time-out without a chunk arriving. Each chunk
// wakes the readers, who wait again from then on. It holds the transport
// weakly, and the transport's end wakes its sleep.
QCoro::Task<> idleWatchdog(std::weak_ptr<Impl> weak, kelpbox::Sleeper& sleeper) {
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(TcpTransport::kReadIdleTimeout);
    for (;;) {
        std::chrono::milliseconds nap{0};
        kelpbox::StopToken stop;
        {
            auto impl = weak.lock();
            if (!impl)
                co_return;
            // Clearing the flag lets the next readExact that has to wait start a new watchdog.
            if (impl->closed || impl->readers.empty()) {
                impl->watchdogRunning = false;
                co_return;
            }
            auto oldest = impl->readers.front().since;
            for (const auto& r : impl->readers)
                oldest = std::min(oldest, r.since);
            // A reader woken by a chunk queues again with a new start time. If that happened 10 s
            // into the wait, this wake-up finds 10 s still missing from the limit and naps that
            // much longer.
            const auto waited = impl->clock.monotonic() - oldest;
            if (waited >= limit) {
                impl->watchdogRunning = false;
                impl->fail(std::make_exception_ptr(TimeoutError(
                    QStringLiteral("read idle timeout"),
                    std::chrono::duration_cast<std::chrono::milliseconds>(TcpTransport::kReadIdleTimeout))));
                co_return;
            }
            // Rounded up so that the watchdog does not wake just short of the limit. The strong
            // reference ends with this block, so the sleep does not keep the transport alive.
            nap = std::chrono::ceil<std::chrono::milliseconds>(limit - waited);
            stop = impl->stop.token();
        }
        if (!co_await sleeper.sleepOrStop(nap, stop))
            co_return;
    }
}

QCoro::Task<QByteArray> readExact(std::shared_ptr<Impl> impl, qsizetype n) {
    // The count is checked before the closed flag, so a read whose bytes are already buffered
    // still succeeds after a failure. A wake only means that something changed: several readers
    // may wake for one chunk, and each checks again. A count of zero returns an empty array at
    // once.
    while (impl->buffered < n) {
        if (impl->closed)
            std::rethrow_exception(impl->storedOr("Connection closed"));
        Completer<> signal;
        impl->readers.push_back({signal, impl->clock.monotonic()});
        if (!impl->watchdogRunning) {
            impl->watchdogRunning = true;
            kelpbox::detach(idleWatchdog(impl, impl->sleeper), "read idle watchdog");
        }
        co_await signal.future();
    }
    co_return impl->take(n);
}

// Reads one frame in up to three steps, each of which may suspend. Calls must not overlap, or one
// could take bytes that belong to the other's frame.
QCoro::Task<QByteArray> readAbridged(std::shared_ptr<Impl> impl) {
    const QByteArray first = co_await readExact(impl, 1);
    const auto b = static_cast<unsigned char>(first[0]);
    // With the top bit set, the first byte is not a length; it and the next three bytes are
    // returned as they are.
    if (b >= 0x80) {
        const QByteArray rest = co_await readExact(impl, 3);
        co_return first + rest;
    }
    qsizetype words = b;
    // The reverse of AbridgedMode::header: 7F 80 00 00 means 128 words, so 512 bytes follow.
    if (b == 0x7F) {
        const QByteArray len = co_await readExact(impl, 3);
        words = qsizetype(static_cast<unsigned char>(len[0])) | (qsizetype(static_cast<unsigned char>(len[1])) << 8) |
                (qsizetype(static_cast<unsigned char>(len[2])) << 16);
    }
    co_return co_await readExact(impl, words * 4);
}

// Waits until the socket handed everything to the system, a failure, or the time-out.
QCoro::Task<> drain(std::shared_ptr<Impl> impl) {
    auto timedOut = std::make_shared<bool>(false);
    // The callback holds Impl weakly because Impl owns the deadline set that stores it; a strong
    // reference would form a cycle.
    const DeadlineSet::Id deadline =
        impl->deadlines.add(impl->timeout, [timedOut, weak = std::weak_ptr<Impl>(impl)] {
            *timedOut = true;
            if (auto alive = weak.lock())
                alive->wakeWriters(nullptr);
        });
    // Removes the deadline on every way out, including exceptions. For a deadline that has already
    // run, remove does nothing.
    struct Settle {
        DeadlineSet& set;
        DeadlineSet::Id id;
        ~Settle() { set.remove(id); }
    } settle{impl->deadlines, deadline};
    // bytesToWrite covers the whole socket, so overlapping writes wait for each other's bytes too.
    // The time-out wakes all writers without an error; only the one whose own timedOut is set
    // throws, and only if bytes are still pending.
    while (!impl->closed && impl->socket && impl->socket->bytesToWrite() > 0) {
        if (*timedOut)
            throw TimeoutError(QStringLiteral("Write timed out"), impl->timeout);
        Completer<> progress;
        impl->writers.push_back(progress);
        co_await progress.future();
    }
    if (impl->closed)
        std::rethrow_exception(impl->storedOr("Connection closed"));
}

} // namespace

TcpTransport::TcpTransport(QString host, int port, std::chrono::milliseconds timeout, kelpbox::Clock& clock,
                           kelpbox::Sleeper& sleeper)
    : impl_(std::make_shared<Impl>(std::move(host), port, timeout, clock, sleeper)) {}

// Settles all waiting reads and writes with an error and disconnects the signal handlers, which
// hold a plain pointer to Impl.
TcpTransport::~TcpTransport() { impl_->close(); }

QCoro::Task<> TcpTransport::connect() {
    // The frame holds its own reference, and nothing after the first co_await touches this, so the
    // transport may be destroyed meanwhile.
    auto impl = impl_;
    impl->mode = TransportMode::create(TransportModeVariant::abridged);
    impl->closed = false;
    impl->error = nullptr;
    impl->lastActivity = impl->clock.now();

    auto* socket = new QTcpSocket;
    {
        // Three outcomes meet in this Completer: connected, a socket error or the deadline. The
        // handlers hold copies that share its result.
        Completer<> opened;
        auto c1 = QObject::connect(socket, &QTcpSocket::connected, socket, [opened]() mutable { opened.complete(); });
        auto c2 = QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [opened, socket]() mutable {
            opened.completeError(SocketError(socket->errorString()));
        });
        const DeadlineSet::Id deadline =
            impl->deadlines.add(impl->timeout, [opened, timeout = impl->timeout]() mutable {
                opened.completeError(TimeoutError(QStringLiteral("Connect timed out"), timeout));
            });
        socket->connectToHost(impl->host, quint16(impl->port));
        try {
            co_await opened.future();
            impl->deadlines.remove(deadline);
        } catch (...) {
            impl->deadlines.remove(deadline);
            QObject::disconnect(c1);
            QObject::disconnect(c2);
            socket->abort();
            socket->deleteLater();
            throw;
        }
        QObject::disconnect(c1);
        QObject::disconnect(c2);
    }
    // The new socket is not in Impl during the wait, so close() cannot abort it and leaves only
    // the closed flag. The socket is therefore released here.
    if (impl->closed) { // closed by the caller while connecting
        socket->abort();
        socket->deleteLater();
        std::rethrow_exception(impl->storedOr("Closed by caller"));
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    impl->socket = socket;
    // Plain pointer, as a shared one would let the socket's connections keep Impl alive. close()
    // disconnects them before Impl can go.
    Impl* raw = impl.get();
    impl->subscription.push_back(
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [raw] { raw->onReadyRead(); }));
    impl->subscription.push_back(QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                                                  [raw](QAbstractSocket::SocketError e) { raw->onError(e); }));
    impl->subscription.push_back(QObject::connect(socket, &QTcpSocket::disconnected, socket, [raw] {
        raw->fail(std::make_exception_ptr(SocketError(QStringLiteral("Peer closed connection"))));
    }));
    impl->subscription.push_back(
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [raw] { raw->wakeWriters(nullptr); }));
    // There is no suspension between setting impl->socket and this write, so the announcement
    // precedes every message.
    socket->write(impl->mode->announcement());
    socket->flush();
    // What arrived, or ended, while this coroutine waited to resume.
    if (socket->bytesAvailable() > 0)
        impl->onReadyRead();
    // A disconnected signal sent before the subscription is not repeated; without this check a
    // read would wait for the idle time-out.
    if (socket->state() != QAbstractSocket::ConnectedState)
        impl->fail(std::make_exception_ptr(SocketError(QStringLiteral("Peer closed connection"))));
}

QCoro::Task<QByteArray> TcpTransport::readMsg() {
    auto impl = impl_;
    if (!impl->socket || impl->closed)
        std::rethrow_exception(impl->storedOr("Not connected"));
    if (!dynamic_cast<AbridgedMode*>(impl->mode.get()))
        throw kelpbox::UnsupportedError(QStringLiteral("Unknown transport mode"));
    QByteArray payload = co_await readAbridged(impl);
    // Four bytes that form a negative little-endian number are an error code, not a message: 6C FE
    // FF FF is -404 and becomes TransportError(404). It fails the whole transport, so later reads
    // and writes get the same error. Other four-byte payloads are returned.
    if (payload.size() == 4) {
        const auto value = qFromLittleEndian<std::int32_t>(payload.constData());
        if (value < 0) {
            auto error = std::make_exception_ptr(TransportError(-value));
            impl->fail(error);
            std::rethrow_exception(error);
        }
    }
    co_return payload;
}

QCoro::Task<> TcpTransport::writeMsg(QByteArray payload) {
    auto impl = impl_;
    if (!impl->socket || impl->closed)
        std::rethrow_exception(impl->storedOr("Not connected"));
    try {
        impl->mode->writeMsg(payload, *impl->socket);
        co_await drain(impl);
        if (impl->socket)
            impl->socket->flush();
    } catch (...) {
        // Any failure here ends the transport for its readers as well, whether it is a time-out
        // with part of a frame unsent or a payload length that header() rejects.
        impl->fail(std::current_exception());
        throw;
    }
}

void TcpTransport::close() { impl_->close(); }

// Before connect, both this and isClosed are false. After fail(), isClosed and hasSocket are true
// until close() drops the socket.
bool TcpTransport::isConnected() const { return impl_->socket && !impl_->closed; }
bool TcpTransport::isClosed() const { return impl_->closed; }
bool TcpTransport::hasSocket() const { return impl_->socket != nullptr; }
std::exception_ptr TcpTransport::failure() const { return impl_->error; }
kelpbox::DateTime TcpTransport::lastActivity() const { return impl_->lastActivity; }
const QString& TcpTransport::host() const { return impl_->host; }
int TcpTransport::port() const { return impl_->port; }
std::chrono::milliseconds TcpTransport::timeout() const { return impl_->timeout; }

} // namespace korallo
