#pragma once

#include "base/clock.h"
#include "base/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

class QIODevice;

namespace korallo {

enum class TransportModeVariant { abridged };
// "TransportModeVariant.abridged".
QString toString(TransportModeVariant variant);

// A transport error code the server sent as a 4-byte negative frame; the code
// is positive (404 for -404). Text: "TransportError(404)".
class TransportError : public kelpbox::Exception {
public:
    explicit TransportError(int code);
    int code() const { return code_; }

private:
    int code_;
};

// The framing of one connection.
class TransportMode {
public:
    virtual ~TransportMode() = default;
    // Sent once, right after connecting.
    virtual QByteArray announcement() const = 0;
    // Writes one frame to the sink without flushing.
    virtual void writeMsg(const QByteArray& payload, QIODevice& sink) const = 0;

    static std::unique_ptr<TransportMode> create(TransportModeVariant variant);
};

// Abridged framing: a one-byte length in words up to 126, else 0x7F and the
// length in words as 3 little-endian bytes.
class AbridgedMode final : public TransportMode {
public:
    QByteArray announcement() const override { return QByteArray(1, char(0xEF)); }
    // ArgumentError "Message length must be a multiple of 4".
    void writeMsg(const QByteArray& payload, QIODevice& sink) const override;
    static QByteArray header(qsizetype payloadLength);
    static QByteArray frame(const QByteArray& payload);
};

struct HostPort {
    QString host;
    int port = 0;
};
// "[v6]:port" or "host:port" (split at the last colon); a port that is not a
// number fails with FormatError.
HostPort dcHostPort(const QString& address);

// One TCP connection to one data centre, carrying abridged frames. Every way
// the connection can end becomes one stored failure, which every later read
// and write reports. A transport is never reused after it failed or closed.
class TcpTransport {
public:
    static constexpr std::chrono::seconds kReadIdleTimeout{75};

    // The clock stamps activity; the sleeper times the connect and write
    // deadlines and the read idle time-out. Both must outlive the transport's
    // operations.
    TcpTransport(QString host, int port, std::chrono::milliseconds timeout,
                 kelpbox::Clock& clock = kelpbox::SystemClock::instance(),
                 kelpbox::Sleeper& sleeper = kelpbox::SystemClock::instance());
    ~TcpTransport();
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // Opens the socket within the time-out (a failure leaves no socket),
    // turns no-delay on, starts listening and sends the announcement.
    [[nodiscard]] QCoro::Task<> connect();
    // The payload of the next frame. A 4-byte negative frame fails the
    // transport with TransportError.
    [[nodiscard]] QCoro::Task<QByteArray> readMsg();
    // Writes one frame and waits until the socket took it, within the time-out.
    [[nodiscard]] QCoro::Task<> writeMsg(QByteArray payload);
    // Fails the transport with "Closed by caller" (unless it already failed),
    // wakes the waiting readers, drops the socket and the buffer.
    void close();

    // Has a socket and has neither failed nor closed.
    bool isConnected() const;
    bool isClosed() const;
    bool hasSocket() const;
    // The first failure, or null.
    std::exception_ptr failure() const;
    // Construction, connect, and every received chunk.
    kelpbox::DateTime lastActivity() const;

    const QString& host() const;
    int port() const;
    std::chrono::milliseconds timeout() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace korallo
