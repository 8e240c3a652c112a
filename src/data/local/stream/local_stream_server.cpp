#include "data/local/stream/local_stream_server.h"

#include "base/async.h"
#include "base/errors.h"
#include "korallo/crypto/hashes.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <set>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelpbox {

namespace {

using namespace streamhttp;

// The next slice of a body is written only while the socket holds less than
// the high-water mark, so a slow reader keeps the socket buffer under 768 KiB.
// Slices of half a MiB keep the number of event-loop turns per MiB low.
constexpr qsizetype kSliceBytes = 512 * 1024;
constexpr qint64 kHighWaterBytes = 256 * 1024;

// Part of `whole` sharing its storage, so that slicing a large chunk for the
// socket copies nothing; the slice keeps the storage alive on its own.
QByteArray sharedSlice(const QByteArray& whole, qsizetype pos, qsizetype len) {
    if (pos == 0 && len == whole.size())
        return whole;
    QByteArray::DataPointer dp = const_cast<QByteArray&>(whole).data_ptr();
    if (!dp.d) // raw data we do not own
        return whole.mid(pos, len);
    dp.ptr += pos;
    dp.size = len;
    return QByteArray(std::move(dp));
}

struct Connection {
    explicit Connection(QTcpSocket* s) : socket(s) {}
    ~Connection() { socket->deleteLater(); }

    QTcpSocket* socket;
    QByteArray inbox;
    bool busy = false;    // a response is being sent
    bool pumping = false; // inside pump(), which must not nest
    bool closed = false;
    bool inHead = true;   // part of a request head is due; a new connection starts in one
    // When the connection is dropped unless a request arrives (monotonic time); none while busy.
    std::optional<std::chrono::microseconds> deadline;
    std::optional<Completer<>> waiter;

    void wake() {
        if (waiter) {
            auto w = std::move(*waiter);
            waiter.reset();
            w.complete();
        }
    }
    SharedFuture<> nextWake() {
        waiter.emplace();
        return waiter->future();
    }
    // Drops the connection at once, also one that was closing gracefully.
    void abort() {
        closed = true;
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        wake();
    }
};

struct Plan {
    QByteArray head;
    QString fileId;
    std::int64_t start = 0;
    std::int64_t length = 0; // bytes of body to send
    bool keepAlive = true;
    bool partial = false;
};

QByteArray statusHead(int code, const char* reason, bool keepAlive, const QList<QByteArray>& headers = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\n";
    for (const QByteArray& h : headers)
        out += h + "\r\n";
    out += keepAlive ? "connection: keep-alive\r\n" : "connection: close\r\n";
    out += "\r\n";
    return out;
}

// A listener on the same listening socket as `old`, which is closed; none when
// no descriptor is free for it. Connections waiting in the queue stay there.
std::unique_ptr<QTcpServer> renewedListener(QTcpServer& old) {
    auto fresh = std::make_unique<QTcpServer>();
#ifdef Q_OS_WIN
    const quint16 port = old.serverPort();
    old.close();
    if (!fresh->listen(QHostAddress(QHostAddress::LocalHost), port))
        return nullptr;
#else
    const int fd = ::fcntl(int(old.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (!fresh->setSocketDescriptor(fd)) {
        ::close(fd);
        return nullptr;
    }
    old.close();
#endif
    return fresh;
}

QString newToken(Random& random) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString token;
    for (int i = 0; i < 24; ++i)
        token.append(QLatin1Char(digits[random.nextBelow(36)]));
    return token;
}

} // namespace

struct LocalStreamServer::Impl : std::enable_shared_from_this<LocalStreamServer::Impl> {
    std::shared_ptr<FileRepository> repository;
    QString token;
    QHash<QString, std::int64_t> sizes;
    std::unique_ptr<QTcpServer> server;
    std::exception_ptr startFailure; // a failed start is final for this server
    std::set<std::shared_ptr<Connection>> connections;
    int startCount = 0;
    bool paused = false; // accepting rests after a refused connection
    Limits limits;
    Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    EventSource<ServedRange> served;
    StopSource stop; // the server's end wakes the sleeps of its watches

    // SocketError when no port can be opened.
    void listen();
    void accept();
    void refuseBusy(QTcpSocket* socket);
    void acceptFailed();
    void serve(std::unique_ptr<QTcpServer> listener);
    void pump(const std::shared_ptr<Connection>& c);
    // Starts the head or idle time of a connection that waits for a request.
    void awaitRequest(Connection& c);
    void refuse(const std::shared_ptr<Connection>& c, int code, const char* reason);
    Plan plan(const RequestHead& head) const;
    void closeAll();

    static QCoro::Task<> respond(std::weak_ptr<Impl> owner, std::shared_ptr<Connection> c,
                                 std::shared_ptr<FileRepository> repository, Plan plan);
    // Drops the connection once its deadline passes; one per connection.
    static QCoro::Task<> watch(std::weak_ptr<Impl> owner, std::weak_ptr<Connection> weak);
    static QCoro::Task<> resumeAcceptingLater(std::weak_ptr<Impl> owner, const QTcpServer* pausedServer);
};

void LocalStreamServer::Impl::listen() {
    if (startFailure)
        std::rethrow_exception(startFailure);
    auto opened = std::make_unique<QTcpServer>();
    if (!opened->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        startFailure =
            std::make_exception_ptr(SocketError(QStringLiteral("Cannot start the stream server: ") + opened->errorString()));
        std::rethrow_exception(startFailure);
    }
    ++startCount;
    serve(std::move(opened));
}

void LocalStreamServer::Impl::serve(std::unique_ptr<QTcpServer> listener) {
    std::weak_ptr<Impl> weak = weak_from_this();
    QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [weak] {
        if (auto impl = weak.lock())
            impl->accept();
    });
    QObject::connect(listener.get(), &QTcpServer::acceptError, listener.get(), [weak](QAbstractSocket::SocketError) {
        if (auto impl = weak.lock())
            impl->acceptFailed();
    });
    server = std::move(listener);
}

// The system refused a connection, mostly for want of a descriptor. Trying
// again at once would fail the same way for as long as none is free, so
// accepting rests a while; the waiting clients stay queued meanwhile.
void LocalStreamServer::Impl::acceptFailed() {
    if (!server || !server->isListening())
        return;
    if (paused)
        return;
    paused = true;
    server->pauseAccepting();
    detach(resumeAcceptingLater(weak_from_this(), server.get()), "stream server accept pause");
}

QCoro::Task<> LocalStreamServer::Impl::resumeAcceptingLater(std::weak_ptr<Impl> owner, const QTcpServer* pausedServer) {
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds pause{};
    StopToken stop;
    if (auto impl = owner.lock()) {
        sleeper = impl->sleeper;
        pause = impl->limits.acceptPause;
        stop = impl->stop.token();
    }
    if (!sleeper || !co_await sleeper->sleepOrStop(pause, stop))
        co_return;
    auto impl = owner.lock();
    if (!impl || !impl->server || impl->server.get() != pausedServer)
        co_return;
    // Qt's socket engine keeps the first error it met and would report the end
    // of every later batch of connections as that error: accepting goes on
    // through a fresh listener on the same socket.
    std::unique_ptr<QTcpServer> fresh = renewedListener(*impl->server);
    if (!fresh) {
        // Still no descriptor to spare: rest once more.
        detach(resumeAcceptingLater(owner, pausedServer), "stream server accept pause");
        co_return;
    }
    impl->paused = false;
    impl->serve(std::move(fresh));
}

// Over the cap: a short answer and the connection closes, instead of a
// client left hanging in the queue.
void LocalStreamServer::Impl::refuseBusy(QTcpSocket* socket) {
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->setReadBufferSize(1);
    socket->write(statusHead(503, "Service Unavailable", false, {"content-length: 0", "retry-after: 1"}));
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void LocalStreamServer::Impl::accept() {
    while (server && server->hasPendingConnections()) {
        QTcpSocket* socket = server->nextPendingConnection();
        socket->setParent(nullptr);
        if (int(connections.size()) >= limits.maxConnections) {
            refuseBusy(socket);
            continue;
        }
        socket->setReadBufferSize(kMaxHeadBytes);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto c = std::make_shared<Connection>(socket);
        connections.insert(c);
        c->deadline = clock->monotonic() + limits.headTimeout;
        detach(watch(weak_from_this(), c), "stream connection watch");

        std::weak_ptr<Impl> owner = weak_from_this();
        std::weak_ptr<Connection> weak = c;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [owner, weak] {
            auto impl = owner.lock();
            auto conn = weak.lock();
            if (impl && conn)
                impl->pump(conn);
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [weak] {
            if (auto conn = weak.lock())
                conn->wake();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [owner, weak] {
            auto conn = weak.lock();
            if (!conn)
                return;
            conn->closed = true;
            conn->wake();
            if (auto impl = owner.lock())
                impl->connections.erase(conn);
        });
        // Data may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            pump(c);
    }
}

QCoro::Task<> LocalStreamServer::Impl::watch(std::weak_ptr<Impl> owner, std::weak_ptr<Connection> weak) {
    for (;;) {
        Sleeper* sleeper = nullptr;
        std::chrono::microseconds wait{};
        StopToken stop;
        {
            const auto impl = owner.lock();
            const auto c = weak.lock();
            if (!impl || !c || c->closed)
                co_return;
            const auto now = impl->clock->monotonic();
            if (c->deadline && now >= *c->deadline) {
                c->abort();
                impl->connections.erase(c);
                co_return;
            }
            // While a response streams there is no deadline: look again after an idle time.
            wait = c->deadline ? *c->deadline - now : std::chrono::microseconds(impl->limits.idleTimeout);
            sleeper = impl->sleeper;
            stop = impl->stop.token();
        }
        if (!co_await sleeper->sleepOrStop(std::chrono::ceil<std::chrono::milliseconds>(wait), stop))
            co_return;
    }
}

void LocalStreamServer::Impl::awaitRequest(Connection& c) {
    const auto now = clock->monotonic();
    if (!c.deadline) {
        // A response has just ended: the kept-alive connection idles until the next request.
        c.inHead = false;
        c.deadline = now + limits.idleTimeout;
    }
    if (!c.inbox.isEmpty() && !c.inHead) {
        // The first bytes of a request: the whole head must follow in time.
        c.inHead = true;
        c.deadline = now + limits.headTimeout;
    }
}

void LocalStreamServer::Impl::refuse(const std::shared_ptr<Connection>& c, int code, const char* reason) {
    c->socket->write(statusHead(code, reason, false, {"content-length: 0"}));
    c->closed = true;
    c->socket->disconnectFromHost();
}

Plan LocalStreamServer::Impl::plan(const RequestHead& head) const {
    Plan p;
    p.keepAlive = head.keepAlive;
    const QStringList segments = pathSegments(head.target);
    const auto known = segments.size() == 3 ? sizes.constFind(segments[1]) : sizes.cend();
    if (segments.size() != 3 || !korallo::constantTimeEquals(segments[0].toUtf8(), token.toUtf8()) || known == sizes.cend()) {
        p.head = statusHead(404, "Not Found", p.keepAlive, {"content-length: 0"});
        return p;
    }
    const std::int64_t size = *known;
    QList<QByteArray> headers{"accept-ranges: bytes", "content-type: " + contentTypeFor(segments[2])};

    const auto range = resolveRange(head.range, size);
    if (!range) {
        p.head.clear(); // a number too long to read: drop the connection without an answer
        return p;
    }
    if (!range->satisfiable) {
        headers << "content-range: bytes */" + QByteArray::number(size) << "content-length: 0";
        p.head = statusHead(416, "Range Not Satisfiable", p.keepAlive, headers);
        return p;
    }
    const std::int64_t length = range->end - range->start;
    if (range->partial)
        headers << "content-range: bytes " + QByteArray::number(range->start) + '-' +
                       QByteArray::number(range->end - 1) + '/' + QByteArray::number(size);
    headers << "content-length: " + QByteArray::number(length);
    p.head = range->partial ? statusHead(206, "Partial Content", p.keepAlive, headers)
                            : statusHead(200, "OK", p.keepAlive, headers);
    if (head.method != "HEAD") {
        p.fileId = segments[1];
        p.start = range->start;
        p.length = length;
        p.partial = range->partial;
    }
    return p;
}

void LocalStreamServer::Impl::pump(const std::shared_ptr<Connection>& c) {
    if (c->pumping || c->busy || c->closed)
        return;
    c->pumping = true;
    while (!c->busy && !c->closed) {
        if (c->inbox.size() < kMaxHeadBytes)
            c->inbox += c->socket->read(kMaxHeadBytes - c->inbox.size());
        HeadResult r = parseHead(c->inbox);
        if (r.status == HeadStatus::incomplete) {
            awaitRequest(*c);
            break;
        }
        if (r.status == HeadStatus::tooLarge) {
            refuse(c, 431, "Request Header Fields Too Large");
            break;
        }
        if (r.status == HeadStatus::malformed || r.head.hasBody) {
            refuse(c, 400, "Bad Request");
            break;
        }
        c->inbox.remove(0, r.consumed);
        Plan p = plan(r.head);
        if (p.head.isEmpty()) {
            c->abort();
            break;
        }
        c->busy = true;
        c->deadline.reset();
        if (p.length > 0)
            served.notify(ServedRange{p.fileId, p.start, p.start + p.length, p.partial});
        detach(respond(weak_from_this(), c, repository, std::move(p)), "stream response");
    }
    c->pumping = false;
}

QCoro::Task<> LocalStreamServer::Impl::respond(std::weak_ptr<Impl> owner, std::shared_ptr<Connection> c,
                                               std::shared_ptr<FileRepository> repository, Plan plan) {
    try {
        c->socket->write(plan.head);
        if (plan.length > 0) {
            std::int64_t remaining = plan.length;
            ByteStream stream = repository->readRange(plan.fileId, plan.start, plan.start + plan.length);
            auto it = co_await stream.begin();
            while (!c->closed && it != stream.end()) {
                const QByteArray chunk = *it; // shares, never steals, the producer's buffer
                const qsizetype usable = qsizetype(std::min<std::int64_t>(chunk.size(), remaining));
                for (qsizetype pos = 0; pos < usable && !c->closed;) {
                    while (!c->closed && c->socket->bytesToWrite() >= kHighWaterBytes)
                        co_await c->nextWake();
                    if (c->closed)
                        break;
                    const qsizetype n = std::min(kSliceBytes, usable - pos);
                    c->socket->write(sharedSlice(chunk, pos, n));
                    pos += n;
                }
                remaining -= usable;
                if (remaining == 0 || c->closed)
                    break; // leaving the loop destroys the stream, which cancels it
                co_await ++it;
            }
            // A stream that ended short leaves the body incomplete: the client must see a cut.
            if (remaining > 0)
                c->abort();
        }
    } catch (...) {
        c->abort();
    }
    c->busy = false;
    if (c->closed)
        co_return;
    if (!plan.keepAlive) {
        c->closed = true;
        c->socket->disconnectFromHost();
        co_return;
    }
    if (auto impl = owner.lock())
        impl->pump(c);
}

void LocalStreamServer::Impl::closeAll() {
    if (server)
        server->close();
    server.reset();
    paused = false;
    auto open = std::move(connections);
    connections.clear();
    for (const auto& c : open)
        c->abort();
}

LocalStreamServer::LocalStreamServer(std::shared_ptr<FileRepository> repository, Random& random)
    : LocalStreamServer(std::move(repository), random, Limits{}, SystemClock::instance(), SystemClock::instance()) {}

LocalStreamServer::LocalStreamServer(std::shared_ptr<FileRepository> repository, Random& random, Limits limits,
                                     Clock& clock, Sleeper& sleeper)
    : impl_(std::make_shared<Impl>()) {
    impl_->repository = std::move(repository);
    impl_->token = newToken(random);
    impl_->limits = limits;
    impl_->clock = &clock;
    impl_->sleeper = &sleeper;
}

LocalStreamServer::~LocalStreamServer() { impl_->closeAll(); }

QCoro::Task<QUrl> LocalStreamServer::urlFor(QString fileId, QString fileName, std::int64_t size) {
    const std::shared_ptr<Impl> impl = impl_;
    if (size < 0)
        throw ArgumentError(QStringLiteral("A file size cannot be negative"));
    if (!impl->server)
        impl->listen(); // synchronous, so concurrent callers never start two servers
    impl->sizes.insert(fileId, size);
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(impl->server->serverPort()) + '/' +
                           QUrl::toPercentEncoding(impl->token) + '/' + QUrl::toPercentEncoding(fileId) + '/' +
                           QUrl::toPercentEncoding(fileName);
    co_return QUrl::fromEncoded(url, QUrl::StrictMode);
}

QCoro::Task<> LocalStreamServer::close() {
    impl_->closeAll();
    co_return;
}

const QString& LocalStreamServer::token() const { return impl_->token; }

quint16 LocalStreamServer::port() const { return impl_->server ? impl_->server->serverPort() : 0; }

int LocalStreamServer::openConnections() const { return int(impl_->connections.size()); }

int LocalStreamServer::startCount() const { return impl_->startCount; }

bool LocalStreamServer::isAccepting() const { return impl_->server && impl_->server->isListening() && !impl_->paused; }

Subscription LocalStreamServer::listenServed(std::function<void(const ServedRange&)> onServe) {
    return impl_->served.listen(std::move(onServe));
}

} // namespace kelpbox
