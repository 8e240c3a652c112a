#pragma once

// A small HTTP/1.1 server on the loopback interface that serves drive files
// by byte range to the media player, reading through the repository's
// `readRange`. A random token in every path keeps other local programs out.
// Bodies are pumped as the socket drains, so a slow reader never makes the
// server hold more than a few chunks of a file.

#include "data/repository/file_repository.h"

#include "base/clock.h"
#include "base/observable.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

// The pure parts of the request handling, exposed for tests and fuzzing.
namespace streamhttp {

constexpr int kMaxHeadBytes = 16 * 1024;

struct RequestHead {
    QByteArray method;
    QByteArray target;
    bool keepAlive = true;
    std::optional<QByteArray> range; // the first "range" header
    bool hasBody = false;            // a content-length above 0 or a transfer-encoding
};

enum class HeadStatus { incomplete, ok, malformed, tooLarge };

struct HeadResult {
    HeadStatus status = HeadStatus::incomplete;
    RequestHead head;
    qsizetype consumed = 0; // bytes of the request head, blank line included
};

// Reads one request head from the start of `buffer`.
HeadResult parseHead(const QByteArray& buffer);

// The decoded path segments of a request target ("/a/b%20c" gives a, "b c").
QStringList pathSegments(const QByteArray& target);

struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0; // exclusive
    bool partial = false; // 206 with content-range, else 200
    bool satisfiable = true;
};

// The range to serve for a "range" header value (none: the whole file).
// Returns none when a number in it is too long to parse.
std::optional<Range> resolveRange(const std::optional<QByteArray>& header, std::int64_t size);

// By the lower-cased extension of a file name.
QByteArray contentTypeFor(const QString& fileName);

} // namespace streamhttp

// A body the server set out to send: [start, end) of a file.
struct ServedRange {
    QString fileId;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool partial = false; // answered 206 to a range request

    bool operator==(const ServedRange&) const = default;
};

class LocalStreamServer {
public:
    // What one client may hold of the server, so that a program that opens
    // connections and never finishes a request cannot use it up.
    struct Limits {
        // From the start of a connection, or the first byte of a later request, to the end of its head.
        std::chrono::milliseconds headTimeout{10'000};
        // A kept-alive connection between requests.
        std::chrono::milliseconds idleTimeout{30'000};
        // Open connections; one more is answered 503 and closed.
        int maxConnections = 32;
        // Accepting rests this long after the system refused a connection (no descriptor left).
        std::chrono::milliseconds acceptPause{1'000};
    };

    explicit LocalStreamServer(std::shared_ptr<FileRepository> repository, Random& random = SecureRandom::instance());
    // The clock must be monotonic and the sleeper must outlive the server's connections.
    LocalStreamServer(std::shared_ptr<FileRepository> repository, Random& random, Limits limits, Clock& clock,
                      Sleeper& sleeper);
    ~LocalStreamServer();
    LocalStreamServer(const LocalStreamServer&) = delete;
    LocalStreamServer& operator=(const LocalStreamServer&) = delete;

    // Starts the server when needed, records the file's size and gives its URL:
    // http://127.0.0.1:<port>/<token>/<id>/<name>.
    [[nodiscard]] QCoro::Task<QUrl> urlFor(QString fileId, QString fileName, std::int64_t size);

    // Stops listening and drops every open connection at once.
    [[nodiscard]] QCoro::Task<> close();

    const QString& token() const;
    // 0 while not listening.
    quint16 port() const;
    int openConnections() const;
    // How many times a listening socket was opened.
    int startCount() const;
    // False while accepting rests after a refused connection.
    bool isAccepting() const;
    // `onServe` for every body the server starts to send, until the subscription goes.
    [[nodiscard]] Subscription listenServed(std::function<void(const ServedRange&)> onServe);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace kelpbox
