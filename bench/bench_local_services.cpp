// Reading a 256 MiB file through the loopback stream server in 4 MiB range
// requests, against reading the same file straight from disk in 4 MiB reads.
// The stream path should keep at least half of the disk path's throughput.
// BM_StreamServerRead and BM_DiskRead drop the file from the page cache before
// every pass, so both really read the disk; the *Cached twins keep it cached,
// which turns the disk path into a memory copy and leaves the stream path
// bound by loopback TCP (BM_LoopbackSocketRead is that ceiling).

#include "data/local/stream/local_stream_server.h"
#include "data/demo/mock_file_repository.h"

#include "base/errors.h"
#include "support/run_sync.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string_view>
#include <thread>

namespace {

using namespace kelpbox;

constexpr std::int64_t kServedFileBytes = 256ll * 1024 * 1024;
// Must divide kServedFileBytes evenly: here 256 / 4 gives 64 requests. The fixture writes whole
// blocks of this size and the client asks for whole ranges, and neither trims the last one.
constexpr std::int64_t kRequestBytes = 4ll * 1024 * 1024;
constexpr qint64 kStreamChunkBytes = 1024 * 1024;

// One file for the whole run, written once and flushed to disk.
const QString& fixtureFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("stream.bin"));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        std::mt19937_64 random(42);
        QByteArray block(kRequestBytes, Qt::Uninitialized);
        for (std::int64_t written = 0; written < kServedFileBytes; written += block.size()) {
            auto* words = reinterpret_cast<std::uint64_t*>(block.data());
            for (qsizetype i = 0; i < block.size() / 8; ++i)
                words[i] = random();
            f.write(block);
        }
        // Passes QFile's own buffer to the kernel, so that the fsync covers the whole file and no
        // write-back runs into the first measurements.
        f.flush();
        ::fsync(f.handle());
        return p;
    }();
    return path;
}

// Yields the bytes from start up to but not including end in chunks of at most 1 MiB; a 4 MiB
// range gives four. The generator is suspended between chunks, so it reads no further ahead than
// the consumer asks, and it throws if the file cannot be opened or ends too early.
ByteStream readFileRange(QString path, std::int64_t start, std::int64_t end) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
        throw FileSystemError(QStringLiteral("Cannot open file"), path);
    for (std::int64_t pos = start; pos < end;) {
        const qint64 want = std::min<std::int64_t>(kStreamChunkBytes, end - pos);
        QByteArray chunk(want, Qt::Uninitialized);
        const qint64 got = file.read(chunk.data(), want);
        // Zero means the file ended before the range did; without the throw the loop would spin
        // here with pos unchanged.
        if (got <= 0)
            throw FileSystemError(QStringLiteral("Short read"), path);
        chunk.truncate(got);
        pos += got;
        co_yield chunk;
    }
}

// Serves every id's ranges from one local file.
class DiskRepository : public MockFileRepository {
public:
    explicit DiskRepository(QString path) : path_(std::move(path)) {}
    ByteStream readRange(QString, std::int64_t start, std::int64_t end) override {
        // A range reaching past the file is cut at its size, since readFileRange treats running
        // out of data as an error.
        return readFileRange(path_, start, std::min(end, kServedFileBytes));
    }

private:
    QString path_;
};

// Evicts the file's pages so that the next read comes from the disk.
void dropFromPageCache(const QString& path) {
    // The data is synced first because the kernel keeps dirty pages when told to drop a file;
    // offset 0 with length 0 means the whole file. If the open fails, the pages simply stay
    // cached.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// send may accept only part of the data, so this repeats from the first unsent byte. On false an
// unknown part may already have gone out.
bool sendAll(int fd, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, 0);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// A player stand-in on its own thread: one keep-alive connection, the whole
// file in consecutive 4 MiB ranges. Gives the body bytes received.
std::int64_t readThroughServer(quint16 port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // No failure value equals the file size, so the caller's comparison catches this as well
        // as a short total.
        return -1;
    }
    std::vector<char> buffer(kRequestBytes + 64 * 1024);
    std::int64_t total = 0;
    for (std::int64_t start = 0; start < kServedFileBytes; start += kRequestBytes) {
        // Range ends are inclusive, hence the - 1: the first request is bytes=0-4194303 and the
        // second starts at 4194304. HTTP/1.1 keeps the connection open without a header asking for
        // it.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                                    std::to_string(start) + "-" + std::to_string(start + kRequestBytes - 1) +
                                    "\r\n\r\n";
        if (!sendAll(fd, request))
            break;
        // Head first, then exactly content-length bytes of body.
        std::size_t have = 0;
        std::size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
            if (n <= 0)
                return -1;
            have += std::size_t(n);
            // Searches all bytes so far, because the blank line can be split between two reads.
            headEnd = std::string_view(buffer.data(), have).find("\r\n\r\n");
        }
        const std::string_view head(buffer.data(), headEnd);
        // The match is case-sensitive and depends on the server writing this name in lower case;
        // 16 below is the length of the searched text. atoll stops at the line end after the
        // digits.
        const auto at = head.find("content-length: ");
        if (at == std::string_view::npos)
            return -1;
        const std::int64_t length = std::atoll(head.data() + at + 16);
        // Bytes behind the blank line already belong to the body: with 1000 received and headEnd
        // at 196, that is 1000 - 200 = 800.
        std::int64_t body = std::int64_t(have - (headEnd + 4));
        while (body < length) {
            // Asks for no more than this body still lacks, so the next response stays untouched in
            // the socket. The buffer is overwritten from its start, and head must not be read from
            // here on.
            const ssize_t n = ::recv(fd, buffer.data(), std::size_t(std::min<std::int64_t>(buffer.size(), length - body)), 0);
            if (n <= 0)
                return -1;
            body += n;
        }
        total += body;
    }
    ::close(fd);
    return total;
}

void streamServerRead(benchmark::State& state, bool fromDisk) {
    const QString file = fixtureFile();
    auto repo = std::make_shared<DiskRepository>(file);
    LocalStreamServer server(repo);
    const QUrl url = testing::runSync(server.urlFor(QStringLiteral("bench"), QStringLiteral("bench.mkv"), kServedFileBytes));
    const std::string path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
    const quint16 port = quint16(url.port());

    for (auto _ : state) {
        if (fromDisk) {
            state.PauseTiming();
            dropFromPageCache(file);
            state.ResumeTiming();
        }
        QEventLoop loop;
        std::int64_t received = 0;
        // The client blocks in its socket calls, so it gets a thread of its own while this one
        // runs the event loop.
        std::thread client([&] {
            received = readThroughServer(port, path);
            // Queued, so quit runs on the loop's own thread. If the client ends before exec
            // starts, the event waits and ends the loop then; a direct quit would be lost.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        client.join();
        if (received != kServedFileBytes) {
            state.SkipWithError("the client did not receive the whole file");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kServedFileBytes);
    testing::runSync(server.close());
}

void BM_StreamServerRead(benchmark::State& state) { streamServerRead(state, true); }
BENCHMARK(BM_StreamServerRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_StreamServerReadCached(benchmark::State& state) { streamServerRead(state, false); }
BENCHMARK(BM_StreamServerReadCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The ceiling of any loopback server: the file read in 1 MiB chunks and sent
// over a plain socket to a reader thread, with no HTTP and no event loop.
void BM_LoopbackSocketRead(benchmark::State& state) {
    const QString file = fixtureFile();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose one; getsockname writes the choice back into addr, which the
    // reader threads then connect to.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        state.SkipWithError("cannot listen");
        ::close(listener);
        return;
    }
    for (auto _ : state) {
        std::int64_t received = 0;
        // Counts bytes up to the file size and then leaves, without waiting for the sender to
        // close; that is why it can be joined before peer is closed.
        std::thread client([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                std::vector<char> buffer(kRequestBytes);
                ssize_t n;
                while (received < kServedFileBytes && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
                    received += n;
            }
            ::close(fd);
        });
        const int peer = ::accept(listener, nullptr, nullptr);
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        QByteArray chunk(kStreamChunkBytes, Qt::Uninitialized);
        qint64 n;
        while ((n = f.read(chunk.data(), chunk.size())) > 0)
            if (!sendAll(peer, std::string_view(chunk.constData(), std::size_t(n))))
                break;
        client.join();
        ::close(peer);
        if (received != kServedFileBytes) {
            state.SkipWithError("the reader did not receive the whole file");
            break;
        }
    }
    ::close(listener);
    state.SetBytesProcessed(state.iterations() * kServedFileBytes);
}
BENCHMARK(BM_LoopbackSocketRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The file is reopened in each round, which puts the read position back at 0, while the buffer is
// allocated once outside the timing.
void diskRead(benchmark::State& state, bool fromDisk) {
    const QString file = fixtureFile();
    QByteArray buffer(kRequestBytes, Qt::Uninitialized);
    for (auto _ : state) {
        if (fromDisk) {
            state.PauseTiming();
            dropFromPageCache(file);
            state.ResumeTiming();
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the file");
            break;
        }
        std::int64_t total = 0;
        while (true) {
            const qint64 n = f.read(buffer.data(), kRequestBytes);
            if (n <= 0)
                break;
            total += n;
        }
        benchmark::DoNotOptimize(buffer.data());
        if (total != kServedFileBytes) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kServedFileBytes);
}

void BM_DiskRead(benchmark::State& state) { diskRead(state, true); }
BENCHMARK(BM_DiskRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DiskReadCached(benchmark::State& state) { diskRead(state, false); }
BENCHMARK(BM_DiskReadCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
