/*
 * Drives a local HTTP server for stored files through its public calls and over real loopback
 * sockets, and checks its URLs, headers, byte ranges, body streaming, limits and shutdown. A
 * repository generates each file's bytes from their offsets, so a received body can be compared
 * with bytes computed again from the range asked for. The streams report to shared counters, which
 * show how much the server has read ahead and whether a stream is still alive. Ordinary requests
 * go through QNetworkAccessManager; raw sockets cover partial heads, idle connections and
 * malformed requests. The limit tests move a virtual clock forward instead of waiting in real
 * time.
 */
#include "data/local/stream/local_stream_server.h"
#include "data/demo/mock_file_repository.h"

#include "base/errors.h"
#include "base/virtual_clock.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kelpbox;
using namespace kelpbox::streamhttp;
using kelpbox::testing::runSync;
using kelpbox::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// The period 251 is prime, so it doesn't line up with power-of-two chunk sizes. Bytes shifted by
// one 64 KiB chunk differ: 65536 % 251 is 25, not 0, so a lost or repeated chunk shows up in a
// comparison.
char patternByte(std::int64_t i) { return char(i % 251); }

// The range is half-open and uses absolute file offsets: pattern(3, 5) is the bytes 3 and 4 of the
// file, whatever chunk they came in. Equal ends give an empty array; end must not be below start.
QByteArray pattern(std::int64_t start, std::int64_t end) {
    QByteArray out(end - start, Qt::Uninitialized);
    for (std::int64_t i = start; i < end; ++i)
        out[qsizetype(i - start)] = patternByte(i);
    return out;
}

// Shared by the repository and its streams through a shared_ptr, so a stream that is destroyed
// late still has counters to write to.
struct StreamCounters {
    std::int64_t pulled = 0; // bytes handed to the server
    int live = 0;            // streams not yet destroyed
    int opened = 0;
};

// A negative offset switches failAt or stopAt off. Both are compared with the start of a chunk, so
// an offset inside a chunk takes effect after that chunk has been handed out.
struct StreamOptions {
    int chunkBytes = 64 * 1024;
    std::int64_t failAt = -1;   // throw once this offset is reached
    std::int64_t stopAt = -1;   // end early, without an error, at this offset
    bool suspend = false;       // wait for the event loop before each chunk, like a network fetch
};

// A zero timer fires on a later pass of the event loop, so sockets and other coroutines can run
// before the caller goes on. The timer lives in the coroutine frame and so survives the wait.
QCoro::Task<> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// Generates the bytes from start to end chunk by chunk, as the consumer asks for them. The
// parameters are taken by value because the coroutine frame must keep them after the call has
// returned.
ByteStream patternStream(std::shared_ptr<StreamCounters> counters, std::int64_t start, std::int64_t end,
                         StreamOptions options) {
    // Lives in the coroutine frame, so its destructor counts the stream out whether it finishes,
    // throws or is destroyed while suspended at a yield. The raw pointer holds because locals are
    // destroyed before the counters parameter that owns the object.
    struct Live {
        StreamCounters* c;
        explicit Live(StreamCounters* c) : c(c) { ++c->live; }
        ~Live() { --c->live; }
    } live(counters.get());
    ++counters->opened;
    for (std::int64_t pos = start; pos < end;) {
        if (options.suspend)
            co_await nextTurn();
        // With 64 KiB chunks and failAt at 131072, the chunks at 0 and 65536 are yielded and the
        // throw comes when pos is 131072. The check comes before the one for stopAt, so an error
        // wins when both are reached.
        if (options.failAt >= 0 && pos >= options.failAt)
            throw StateError(QStringLiteral("stream failed"));
        if (options.stopAt >= 0 && pos >= options.stopAt)
            co_return;
        const std::int64_t n = std::min<std::int64_t>(options.chunkBytes, end - pos);
        // Counted before the yield, so a chunk that the consumer is still holding is already
        // included.
        counters->pulled += n;
        co_yield pattern(pos, pos + n);
        pos += n;
    }
}

// A demo drive whose files have contents: a fixed byte pattern of a given size.
class PatternRepository : public MockFileRepository {
public:
    std::shared_ptr<StreamCounters> counters = std::make_shared<StreamCounters>();
    QHash<QString, std::int64_t> sizes;
    StreamOptions options;

    // An id without a registered size falls back to the base class. Otherwise end is cut to the
    // file's size, and a start at or past that end gives a stream without chunks.
    ByteStream readRange(QString id, std::int64_t start, std::int64_t end) override {
        const std::int64_t size = sizes.value(id, -1);
        if (size < 0)
            return MockFileRepository::readRange(id, start, end);
        // The options are copied into the stream here, so changing them later affects new streams
        // and leaves running ones as they are.
        return patternStream(counters, start, std::min(end, size), options);
    }
};

// What is left of a finished exchange, copied out of the QNetworkReply so that tests can use it
// after the reply is gone. The status stays 0 when no HTTP answer arrived.
struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // lower-case names
};

// A coroutine that takes its arguments by value, since references to a caller's temporaries could
// dangle across the wait. An empty range means that no Range header is sent.
QCoro::Task<Reply> fetch(QNetworkAccessManager* nam, QUrl url, QByteArray method, QByteArray range) {
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = method == "HEAD" ? nam->head(request) : nam->get(request);
    // Resumes once the reply has finished, with or without an error, so the body below is complete
    // or as much as arrived.
    co_await reply;
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    out.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        out.headers.insert(name.toLower(), value);
    // Deleted through the event loop, because this coroutine may have been resumed from within one
    // of the reply's own signals.
    reply->deleteLater();
    co_return out;
}

// Gives each test its own repository, server and client. Members are destroyed in reverse order,
// so the network manager with its open connections goes before the server.
class StreamServerTest : public ::testing::Test {
protected:
    // Registers the size with the repository as well as asking the server for the URL: the server
    // is told the size for its headers, while the repository needs it to produce the bytes. Adding
    // the same id again replaces its size.
    QUrl add(const QString& id, const QString& name, std::int64_t size) {
        repo->sizes.insert(id, size);
        return runSync(server->urlFor(id, name, size));
    }
    Reply get(const QUrl& url, const QByteArray& range = {}, const QByteArray& method = "GET") {
        return runSync(fetch(&nam, url, method, range), 30s);
    }

    std::shared_ptr<PatternRepository> repo = std::make_shared<PatternRepository>();
    std::unique_ptr<LocalStreamServer> server = std::make_unique<LocalStreamServer>(repo);
    QNetworkAccessManager nam;
};

// One request with its expected answer. The range header has an inclusive end and the expected
// body an exclusive one, so "bytes=0-99" goes with start 0 and end 100.
struct RangeCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::int64_t size;
    const char* range; // nullptr: no header
    int status;
    const char* contentRange; // nullptr: no header
    std::int64_t start, end;   // the body expected
};

// GoogleTest finds this overload by the argument's type and uses it in messages; without it a case
// would be printed as raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeTableTest : public StreamServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTableTest, AnswersWithTheRightStatusHeadersAndBytes) {
    const RangeCase c = GetParam();
    const QUrl url = add(QStringLiteral("file1"), QStringLiteral("movie.mp4"), c.size);
    const Reply r = get(url, c.range ? QByteArray(c.range) : QByteArray());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.value("accept-ranges"), "bytes");
    EXPECT_EQ(r.headers.value("content-type"), "video/mp4");
    // For a 416 both offsets are 0, so this expects an explicit length of 0 together with an empty
    // body.
    EXPECT_EQ(r.headers.value("content-length"), QByteArray::number(c.end - c.start));
    if (c.contentRange)
        EXPECT_EQ(r.headers.value("content-range"), c.contentRange);
    else
        EXPECT_FALSE(r.headers.contains("content-range"));
    EXPECT_EQ(r.body.size(), c.end - c.start);
    EXPECT_TRUE(r.body == pattern(c.start, c.end)) << "body bytes differ";
}

// Larger than the 64 KiB chunk, so the open-ended cases need many chunks: from 0 it takes 160 of
// them.
constexpr std::int64_t kTenMiB = 10'485'760;

// A suffix counts back from the end: "bytes=-500" of 5000 starts at 4500, and one longer than the
// file starts at 0. A start at the size, a reversed range or an empty suffix gives 416, whereas an
// end past the size is cut. A unit other than bytes is ignored and answered with 200, and of a
// list the first range alone is served.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTableTest,
    ::testing::Values(RangeCase{"FirstHundred", 5000, "bytes=0-99", 206, "bytes 0-99/5000", 0, 100},
                      RangeCase{"OpenNearTheEnd", 5000, "bytes=4990-", 206, "bytes 4990-4999/5000", 4990, 5000},
                      RangeCase{"Suffix", 5000, "bytes=-500", 206, "bytes 4500-4999/5000", 4500, 5000},
                      RangeCase{"SuffixLongerThanTheFile", 5000, "bytes=-8000", 206, "bytes 0-4999/5000", 0, 5000},
                      RangeCase{"StartAtTheSize", 5000, "bytes=5000-", 416, "bytes */5000", 0, 0},
                      RangeCase{"EndBeforeStart", 5000, "bytes=50-10", 416, "bytes */5000", 0, 0},
                      RangeCase{"EmptySuffix", 5000, "bytes=-0", 416, "bytes */5000", 0, 0},
                      RangeCase{"EndPastTheSize", 5000, "bytes=0-999999", 206, "bytes 0-4999/5000", 0, 5000},
                      RangeCase{"NoHeader", 5000, nullptr, 200, nullptr, 0, 5000},
                      RangeCase{"OtherUnit", 5000, "items=0-5", 200, nullptr, 0, 5000},
                      RangeCase{"OnlyTheFirstOfAList", 5000, "bytes=10-19, 30-39", 206, "bytes 10-19/5000", 10, 20},
                      RangeCase{"NoNumbers", 5000, "bytes=-", 206, "bytes 0-4999/5000", 0, 5000},
                      RangeCase{"OpenRangeRunsToTheEnd", kTenMiB, "bytes=0-", 206, "bytes 0-10485759/10485760", 0,
                                kTenMiB},
                      RangeCase{"OpenRangeFromTheMiddle", kTenMiB, "bytes=5000000-", 206,
                                "bytes 5000000-10485759/10485760", 5'000'000, kTenMiB}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamServerTest, HeadGivesTheSameHeadersAsGetAndNoBody) {
    const QUrl url = add(QStringLiteral("f"), QStringLiteral("song.mp3"), 5000);
    const Reply g = get(url, "bytes=0-99");
    const Reply h = get(url, "bytes=0-99", "HEAD");
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.status, g.status);
    EXPECT_EQ(h.headers, g.headers);
    EXPECT_EQ(h.headers.value("content-type"), "audio/mpeg");
    EXPECT_TRUE(h.body.isEmpty());
    // The one stream counted here belongs to the GET above. Opening one for HEAD would start a
    // read whose bytes nobody wants.
    EXPECT_EQ(repo->counters->opened, 1) << "HEAD never opens a stream";
}

// Each path breaks the form /token/id/name in a single way. The wrong token has the right length,
// so it fails by its content and not by its size.
TEST_F(StreamServerTest, UnknownPathsGive404) {
    const QUrl url = add(QStringLiteral("known"), QStringLiteral("a.mp4"), 5000);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(url.port());
    const QString token = server->token();
    const QString paths[] = {
        QStringLiteral("%1/known/a.mp4").arg(QString(24, QLatin1Char('0'))), // wrong token
        token + QStringLiteral("/known/a.mp4/extra"),                         // fourth segment
        token + QStringLiteral("/known/a.mp4/"),                              // empty fourth segment
        token + QStringLiteral("/never-added/a.mp4"),                         // unknown id
        token + QStringLiteral("/known"),                                     // two segments
        QString(),
    };
    for (const QString& p : paths) {
        const Reply r = get(QUrl(base + p));
        EXPECT_EQ(r.status, 404) << p.toStdString();
        EXPECT_TRUE(r.body.isEmpty());
    }
    EXPECT_EQ(get(url, "bytes=0-0").status, 206) << "the good URL still works on the same connections";
}

// The names hold characters that would change the URL if left bare: a '#' would start a fragment,
// a '?' a query and a '/' another path segment, which gives a 404. A literal "%20" must also not
// be decoded twice.
TEST_F(StreamServerTest, NameInTheUrlPicksTheContentTypeAndSurvivesEncoding) {
    struct Row {
        QString name;
        QByteArray type;
    };
    const Row rows[] = {
        {QStringLiteral("clip.MKV"), "video/x-matroska"},
        {QStringLiteral("notes.txt"), "application/octet-stream"},
        {QStringLiteral("my clip #1?/x%20.MOV"), "video/quicktime"},
        {QString::fromUtf8("\xC3\xA9t\xC3\xA9 50%.webm"), "video/webm"},
        {QStringLiteral("no-extension"), "application/octet-stream"},
    };
    int n = 0;
    for (const Row& row : rows) {
        const QUrl url = add(QStringLiteral("id%1").arg(n++), row.name, 10);
        EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
        const Reply r = get(url, "bytes=0-1", "HEAD");
        EXPECT_EQ(r.status, 206) << row.name.toStdString();
        EXPECT_EQ(r.headers.value("content-type"), row.type) << row.name.toStdString();
    }
}

// The default type covers an extension outside the table, such as flac, and a name without a dot:
// "mp4" alone has no extension.
TEST(StreamServerContentTypeTest, ByLowerCasedExtension) {
    const std::pair<const char*, const char*> rows[] = {
        {"a.mp4", "video/mp4"},      {"a.M4V", "video/mp4"},  {"a.mov", "video/quicktime"},
        {"a.webm", "video/webm"},    {"a.mkv", "video/x-matroska"}, {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},      {"a.wav", "audio/wav"},  {"a.OGG", "audio/ogg"},
        {"a.flac", "application/octet-stream"}, {"mp4", "application/octet-stream"},
    };
    for (const auto& [name, type] : rows)
        EXPECT_EQ(contentTypeFor(QString::fromLatin1(name)), QByteArray(type)) << name;
}

TEST_F(StreamServerTest, ConcurrentUrlForCallsStartOneServer) {
    repo->sizes.insert(QStringLiteral("a"), 1);
    repo->sizes.insert(QStringLiteral("b"), 1);
    // Both tasks are created before either is waited for, so the second call is made while the
    // first may still be starting the server. The two must share one start, and with it one port
    // and one token.
    auto first = server->urlFor(QStringLiteral("a"), QStringLiteral("a.mp4"), 1);
    auto second = server->urlFor(QStringLiteral("b"), QStringLiteral("b.mp4"), 1);
    const QUrl a = runSync(std::move(first));
    const QUrl b = runSync(std::move(second));
    EXPECT_EQ(server->startCount(), 1);
    EXPECT_EQ(a.port(), b.port());
    // The path begins with a slash, so section 0 is empty and section 1 is the token.
    EXPECT_EQ(a.path().section(QLatin1Char('/'), 1, 1), b.path().section(QLatin1Char('/'), 1, 1));
    EXPECT_EQ(a.path().section(QLatin1Char('/'), 1, 1), server->token());

    const QString token = server->token();
    EXPECT_EQ(token.size(), 24);
    for (QChar ch : token)
        EXPECT_TRUE((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')));
    // Another server object on the same repository has a token of its own, so a URL from one is
    // not valid for the other.
    EXPECT_NE(token, LocalStreamServer(repo).token());
}

// Checks that a client which stops reading also stops the server from pulling. Without that back
// pressure, the 256 MiB would pile up in the server's memory.
TEST_F(StreamServerTest, ASlowReaderDoesNotMakeTheServerHoldTheFile) {
    constexpr std::int64_t kSize = 256ll * 1024 * 1024;
    const QUrl url = add(QStringLiteral("big"), QStringLiteral("big.mkv"), kSize);
    QNetworkRequest request(url);
    QNetworkReply* reply = nam.get(request);
    reply->setReadBufferSize(64 * 1024); // the client stops taking bytes once it holds 64 KiB

    // Wait until the server stops pulling: the socket, not the stream, sets the pace.
    std::int64_t last = -1;
    int stableRounds = 0;
    waitUntil(
        [&] {
            // The pace counts as settled after 50 checks in a row without a new byte. Reaching the
            // full size also ends the wait, so a server that reads everything fails the bound
            // below instead of running into the timeout.
            const std::int64_t now = repo->counters->pulled;
            stableRounds = now == last ? stableRounds + 1 : 0;
            last = now;
            return stableRounds >= 50 || now == kSize;
        },
        20s);
    RecordProperty("pulledBytes", std::to_string(repo->counters->pulled));
    // A stream that never started would look just as stable as a blocked one; this tells them
    // apart.
    EXPECT_GT(repo->counters->pulled, 0);
    // Kernel buffers on both sides take a few MiB; nothing near the file's size.
    EXPECT_LT(repo->counters->pulled, 32ll * 1024 * 1024);
    EXPECT_EQ(repo->counters->live, 1);

    // The reader goes away: the stream is destroyed, not drained.
    reply->abort();
    reply->deleteLater();
    EXPECT_TRUE(waitUntil([&] { return repo->counters->live == 0; }));
    EXPECT_LT(repo->counters->pulled, 32ll * 1024 * 1024);
}

// The head has already promised 1,000,000 bytes when the stream breaks off, so the status can no
// longer change. Closing the connection early is what lets the client see that the body is
// incomplete.
TEST_F(StreamServerTest, AStreamThatFailsOrEndsShortCutsTheResponse) {
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "fails" : "ends short");
        // Starts from fresh options so that the offset set in the first round does not carry over.
        // The offset below is two default chunks, so the stream breaks after 131072 bytes.
        repo->options = StreamOptions{};
        (fail ? repo->options.failAt : repo->options.stopAt) = 128 * 1024;
        const QUrl url = add(QStringLiteral("f"), QStringLiteral("f.mp4"), 1'000'000);
        const Reply r = get(url);
        EXPECT_NE(r.error, QNetworkReply::NoError);
        EXPECT_LT(r.body.size(), 1'000'000);
        EXPECT_TRUE(waitUntil([&] { return repo->counters->live == 0; }));
    }
    repo->options = StreamOptions{};
    EXPECT_EQ(get(add(QStringLiteral("f"), QStringLiteral("f.mp4"), 1'000'000), "bytes=0-9").status, 206)
        << "the server goes on serving";
}

// The first round takes 50 chunks, each after a turn of the event loop; the second takes three
// full chunks and one of 500,000 bytes, without waiting.
TEST_F(StreamServerTest, BodiesArriveWholeAndInOrderWhateverTheChunking) {
    // Small chunks that wait for the event loop, and chunks larger than a socket slice.
    for (const auto& [chunk, suspend] : {std::pair{100'000, true}, std::pair{1'500'000, false}}) {
        SCOPED_TRACE(chunk);
        repo->options.chunkBytes = chunk;
        repo->options.suspend = suspend;
        const QUrl url = add(QStringLiteral("f"), QStringLiteral("f.webm"), 5'000'000);
        const Reply r = get(url);
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == pattern(0, 5'000'000));
        // The stream starts at the requested offset, so its chunk borders fall at 3,333,333 plus
        // multiples of the chunk size and differ from those of the full body.
        const Reply tail = get(url, "bytes=3333333-");
        EXPECT_TRUE(tail.body == pattern(3'333'333, 5'000'000));
    }
}

TEST_F(StreamServerTest, CloseDropsOpenConnectionsAndStreams) {
    repo->options.suspend = true;
    const QUrl url = add(QStringLiteral("big"), QStringLiteral("big.mp4"), 512ll * 1024 * 1024);
    QNetworkReply* reply = nam.get(QNetworkRequest(url));
    reply->setReadBufferSize(64 * 1024);
    // Closing is worth testing only in mid-response, so wait until the server has pulled
    // something. The small read buffer and the 512 MiB size keep the response from completing.
    ASSERT_TRUE(waitUntil([&] { return repo->counters->pulled > 0; }));
    EXPECT_EQ(server->openConnections(), 1);

    runSync(server->close());
    EXPECT_EQ(server->openConnections(), 0);
    EXPECT_EQ(server->port(), 0);
    EXPECT_TRUE(waitUntil([&] { return repo->counters->live == 0; }));
    // The client notices once it reads on.
    qint64 received = 0;
    // With its limited buffer the reply does not reach its end unless it is emptied, so each check
    // reads what is there before asking whether it has finished.
    EXPECT_TRUE(waitUntil([&] {
        received += reply->readAll().size();
        return reply->isFinished();
    }));
    EXPECT_LT(received, 32ll * 1024 * 1024);
    EXPECT_LT(repo->counters->pulled, 32ll * 1024 * 1024);
    reply->deleteLater();

    // Nothing listens any more.
    EXPECT_EQ(get(url, "bytes=0-0").status, 0);
}

// Takes every file descriptor the process may still open, until destroyed.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        // Only the soft limit is lowered, which a process may raise again up to the unchanged hard
        // limit. The cap of 1024 keeps the loop below short on systems that allow far more
        // descriptors.
        rlimit lower = saved_;
        lower.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &lower);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            taken_.push_back(fd);
        }
    }
    ~DescriptorsUsedUp() {
        for (int fd : taken_)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // A copy would close the same descriptor numbers a second time, and by then they could belong
    // to something else.
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// Returns the message of the socket error, or an empty string when the start succeeded. Other
// kinds of exception pass through and fail the test.
QString startFailure(LocalStreamServer& server) {
    try {
        runSync(server.urlFor(QStringLiteral("f"), QStringLiteral("f.mp4"), 10));
    } catch (const SocketError& e) {
        return e.message();
    }
    return {};
}

TEST(StreamServerStartTest, AFailedStartIsFinal) {
    LocalStreamServer server(std::make_shared<PatternRepository>());
    QString first;
    {
        // Destroyed at the end of this block, so the assertions and the later attempts run with
        // descriptors available.
        const DescriptorsUsedUp full;
        first = startFailure(server);
    }
    // The later comparisons need a real message: two empty strings would be equal even if the
    // server had started.
    ASSERT_FALSE(first.isEmpty()) << "no socket can be opened without a free descriptor";
    // Descriptors are free again, yet every later call fails the same way.
    EXPECT_EQ(startFailure(server), first);
    EXPECT_EQ(startFailure(server), first);
    EXPECT_EQ(server.startCount(), 0);
    EXPECT_EQ(server.port(), 0);
}

// A raw client that keeps its connection, for the server's limits.
struct RawClient {
    explicit RawClient(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Success means that the system has completed the TCP handshake, which can happen before
        // the server accepts. Tests that count connections therefore also wait with openAtServer.
        connected = socket.waitForConnected(5000);
    }
    bool closedByServer() {
        return waitUntil([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
    // Until a whole answer of `bodyBytes` has arrived.
    bool answered(qsizetype bodyBytes) {
        return waitUntil([&] {
            received += socket.readAll();
            const qsizetype end = received.indexOf("\r\n\r\n");
            return end >= 0 && received.size() - end - 4 >= bodyBytes;
        });
    }
    QTcpSocket socket;
    QByteArray received;
    bool connected = false;
};

// Runs the server on a virtual clock with small limits, so that tests can step to just before a
// deadline and then onto it.
class StreamServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The limits are set before the server is built, since they are handed to its constructor.
        // The tests' time steps are derived from these numbers.
        limits.headTimeout = 10s;
        limits.idleTimeout = 30s;
        limits.maxConnections = 4;
        limits.acceptPause = 1s;
        server = std::make_unique<LocalStreamServer>(repo, SecureRandom::instance(), limits, clock, clock);
        repo->sizes.insert(QStringLiteral("f"), 5000);
        const QUrl url = runSync(server->urlFor(QStringLiteral("f"), QStringLiteral("f.mp4"), 5000));
        port = quint16(url.port());
        // What remains is the encoded path with its leading slash, ready to be put into a request
        // line.
        path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    }
    QByteArray request(const QByteArray& range) const {
        return "GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\n\r\n";
    }
    bool openAtServer(int n) {
        return waitUntil([&] { return server->openConnections() == n; });
    }

    VirtualClock clock; // outlives the server
    LocalStreamServer::Limits limits;
    std::shared_ptr<PatternRepository> repo = std::make_shared<PatternRepository>();
    std::unique_ptr<LocalStreamServer> server;
    quint16 port = 0;
    QByteArray path;
};

TEST_F(StreamServerLimitsTest, AHeadThatDoesNotArriveInTimeIsDropped) {
    // Half a head, a head that trickles in, and nothing at all.
    RawClient half(port), trickle(port), silent(port);
    ASSERT_TRUE(half.connected && trickle.connected && silent.connected);
    half.socket.write(request("bytes=0-9").left(20));
    // The connections must be known to the server before the clock moves, so that their head times
    // start from the same moment.
    ASSERT_TRUE(openAtServer(3));
    // One byte per second for nine seconds. If each byte restarted the head time, this client
    // would outlast the tenth second; instead it must be dropped along with the other two.
    for (int second = 0; second < 9; ++second) {
        trickle.socket.write(request("bytes=0-9").mid(second, 1));
        ASSERT_TRUE(trickle.socket.waitForBytesWritten(1000));
        clock.advance(1s);
    }
    EXPECT_EQ(server->openConnections(), 3);
    clock.advance(1s);
    EXPECT_TRUE(half.closedByServer());
    EXPECT_TRUE(trickle.closedByServer());
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_EQ(server->openConnections(), 0);
    EXPECT_TRUE(half.received.isEmpty()) << "dropped without an answer";
}

// Dropping the server ends the watches of its open connections at once,
// instead of leaving them asleep for the rest of the idle time.
TEST_F(StreamServerLimitsTest, DroppingTheServerEndsItsConnectionWatches) {
    RawClient first(port), second(port);
    ASSERT_TRUE(first.connected && second.connected);
    ASSERT_TRUE(openAtServer(2));
    // At least one sleep per connection must be pending, otherwise the drop to zero below would
    // prove nothing.
    EXPECT_GE(clock.pendingSleeps(), 2);
    server.reset();
    EXPECT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 0; }));
}

TEST_F(StreamServerLimitsTest, AKeptAliveConnectionIsDroppedWhenIdle) {
    RawClient client(port);
    ASSERT_TRUE(client.connected);
    client.socket.write(request("bytes=0-9"));
    ASSERT_TRUE(client.answered(10));
    // Just within the idle time a new request is served, and the idle time starts again.
    clock.advance(29s);
    // answered looks for the first complete answer, so the old one has to go.
    client.received.clear();
    client.socket.write(request("bytes=10-19"));
    ASSERT_TRUE(client.answered(10));
    EXPECT_TRUE(client.received.endsWith(pattern(10, 20)));
    // By now 58 s have passed since the first answer, more than the idle time of 30 s. The
    // connection is still open because the second request started the count again.
    clock.advance(29s);
    EXPECT_EQ(server->openConnections(), 1);
    // Once a request has begun, its head has the head time, not what is left of the idle time.
    client.socket.write(request("bytes=0-9").left(10));
    ASSERT_TRUE(client.socket.waitForBytesWritten(1000));
    // The partial head has to reach the server before time moves: 1 s of the idle time is left,
    // and the next 9 s would use it up.
    VirtualClock::drain();
    // At 9 s into the head the connection has been without a full request for 38 s, so the idle
    // time no longer applies. One more second reaches the head time of 10 s.
    clock.advance(9s);
    EXPECT_EQ(server->openConnections(), 1);
    clock.advance(1s);
    EXPECT_TRUE(client.closedByServer());

    RawClient idle(port);
    idle.socket.write(request("bytes=0-9"));
    ASSERT_TRUE(idle.answered(10));
    clock.advance(30s);
    EXPECT_TRUE(idle.closedByServer());
}

TEST_F(StreamServerLimitsTest, AResponseInProgressIsNotCutByTheTimes) {
    repo->sizes.insert(QStringLiteral("big"), 64ll * 1024 * 1024);
    const QUrl url = runSync(server->urlFor(QStringLiteral("big"), QStringLiteral("big.mp4"), 64ll * 1024 * 1024));
    RawClient client(port);
    // With this limit the client's socket stops reading at 64 KiB, which holds up the server's
    // writes while the clock jumps ahead.
    client.socket.setReadBufferSize(64 * 1024);
    client.socket.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                        " HTTP/1.1\r\nRange: bytes=0-4194303\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return repo->counters->pulled > 0; }));
    // The client reads nothing for longer than both times.
    clock.advance(5min);
    EXPECT_EQ(server->openConnections(), 1);
    // Zero means no limit in Qt, so the socket takes in the rest of the 4,194,304 bytes.
    client.socket.setReadBufferSize(0);
    EXPECT_TRUE(client.answered(4'194'304));
    EXPECT_TRUE(client.received.endsWith(pattern(4'194'304 - 100, 4'194'304)));
}

TEST_F(StreamServerLimitsTest, ConnectionsBeyondTheCapAreRefused) {
    // Held through pointers because a QTcpSocket can be neither copied nor moved.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < limits.maxConnections; ++i)
        held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(openAtServer(limits.maxConnections));

    RawClient extra(port);
    // The system completes the connection, so the refusal reaches the client as a 503 answer
    // followed by a close, not as a failed connect.
    ASSERT_TRUE(extra.connected);
    EXPECT_TRUE(extra.closedByServer());
    EXPECT_TRUE(extra.received.startsWith("HTTP/1.1 503 Service Unavailable\r\n")) << extra.received.toStdString();
    EXPECT_EQ(server->openConnections(), limits.maxConnections);

    // A place that frees up is taken by the next client, which is served.
    held.front()->socket.disconnectFromHost();
    // The server learns of the disconnect through its event loop. Connecting before it has counted
    // the client out could still meet the cap.
    ASSERT_TRUE(openAtServer(limits.maxConnections - 1));
    RawClient next(port);
    next.socket.write(request("bytes=0-9"));
    EXPECT_TRUE(next.answered(10));
    EXPECT_TRUE(next.received.startsWith("HTTP/1.1 206 Partial Content\r\n"));
}

TEST_F(StreamServerLimitsTest, AcceptingRestsWhileNoDescriptorIsLeft) {
    RawClient waiting(port); // queued by the system before the descriptors run out
    ASSERT_TRUE(waiting.connected);
    waiting.socket.write(request("bytes=0-9"));
    // The blocking waits on the socket do not run the event loop, so the server has no chance to
    // accept this client yet. A waitUntil here could let it in before the descriptors are gone.
    ASSERT_TRUE(waiting.socket.waitForBytesWritten(1000));
    {
        const DescriptorsUsedUp full;
        // The client is already queued, so the server tries to accept it, finds no descriptor and
        // pauses. Retrying at once would spin, since the queued client keeps the listening socket
        // ready.
        EXPECT_TRUE(waitUntil([&] { return !server->isAccepting(); }));
        // A pause that ends while none is free yet is followed by another.
        clock.advance(limits.acceptPause);
        EXPECT_FALSE(server->isAccepting());
        EXPECT_EQ(server->openConnections(), 0);
    }
    // Descriptors are free again: after the pause the queued client is served.
    clock.advance(limits.acceptPause);
    EXPECT_TRUE(server->isAccepting());
    EXPECT_TRUE(waiting.answered(10));
    EXPECT_TRUE(waiting.received.endsWith(pattern(0, 10)));
    // And so is every later client, on the same port.
    for (int i = 0; i < 3; ++i) {
        RawClient later(port);
        later.socket.write(request("bytes=10-19"));
        EXPECT_TRUE(later.answered(10)) << "client " << i;
        EXPECT_TRUE(server->isAccepting());
    }
    EXPECT_EQ(server->port(), port);
}

// Raw exchanges, for what an HTTP client library would not send.
QByteArray exchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "connect failed";
    socket.write(request);
    QByteArray answer;
    // Read until the server closes the connection.
    waitUntil(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10s);
    // Picks up bytes that arrived between the last read and the disconnect.
    return answer + socket.readAll();
}

TEST_F(StreamServerTest, RawRequestsAreParsedDefensively) {
    const QUrl url = add(QStringLiteral("f"), QStringLiteral("f.mp4"), 5000);
    const quint16 port = quint16(url.port());
    const QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);

    // Two pipelined requests on one connection, the second asking to close.
    const QByteArray two = exchange(port, "GET " + path + " HTTP/1.1\r\nRange: bytes=0-2\r\n\r\n" +
                                              "GET " + path + " HTTP/1.1\r\nrange: bytes=3-4\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(two.count("HTTP/1.1 206 Partial Content\r\n"), 2) << two.toStdString();
    EXPECT_TRUE(two.endsWith(pattern(3, 5)));

    struct Row {
        QByteArray request;
        QByteArray statusLine; // empty: closed without an answer
    };
    // An unknown method is answered like GET. A request that announces a body is refused, since
    // unread body bytes could otherwise be taken for the next request. The range in the last row
    // does not fit 64 bits and ends the connection without an answer.
    const Row rows[] = {
        {"GET " + path + " HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"}, // 1.0 closes after one answer
        {"BREW " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET " + path + "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET relative HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET " + path + " HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET " + path + " HTTP/1.1\r\nRange: bytes=99999999999999999999-\r\n\r\n", ""},
    };
    for (const Row& row : rows) {
        const QByteArray answer = exchange(port, row.request);
        if (row.statusLine.isEmpty())
            EXPECT_TRUE(answer.isEmpty()) << answer.left(200).toStdString();
        else
            EXPECT_TRUE(answer.startsWith(row.statusLine + "\r\n")) << row.request.left(80).toStdString() << " -> "
                                                                    << answer.left(80).toStdString();
    }
}

// Calls the range parser directly with numbers around the limit of a signed 64-bit integer, which
// would be impractical with real files.
TEST(StreamServerRangeTest, NumbersAreReadSafely) {
    constexpr std::int64_t kMaxSize = std::numeric_limits<std::int64_t>::max();
    struct Row {
        std::optional<QByteArray> header;
        std::int64_t size;
        // No value means that a number could not be represented. That differs from a range that
        // was read but cannot be satisfied, which comes back with satisfiable set to false.
        std::optional<Range> expected; // none: refused
    };
    // An inclusive end becomes exclusive by adding 1, which would overflow for
    // 9223372036854775807; the expected end is the size, 10. Leading zeros don't count towards
    // overflow, but 9223372036854775808 is one too many and is refused. Text around a range is
    // skipped, so "bytes=x, bytes=2-3" gives 2 to 4, and "bytes=5", without a dash, selects the
    // whole file.
    const Row rows[] = {
        {QByteArray("bytes=0000000000000000000000001-2"), 10, Range{1, 3, true, true}},
        {QByteArray("bytes=9223372036854775807-"), 10, Range{9223372036854775807, 10, true, false}},
        {QByteArray("bytes=0-9223372036854775807"), 10, Range{0, 10, true, true}},
        {QByteArray("bytes=9223372036854775808-"), 10, std::nullopt},
        // An open range near the largest size.
        {QByteArray("bytes=9223372036854775000-"), kMaxSize, Range{9223372036854775000, kMaxSize, true, true}},
        {QByteArray("bytes=-1"), kMaxSize, Range{kMaxSize - 1, kMaxSize, true, true}},
        {QByteArray("bytes=-99999999999999999999"), 10, std::nullopt},
        {QByteArray("xbytes=1-2"), 10, Range{1, 3, true, true}},
        {QByteArray("bytes=x, bytes=2-3"), 10, Range{2, 4, true, true}},
        {QByteArray("bytes=5"), 10, Range{0, 10, false, true}},
        {std::nullopt, 0, Range{0, 0, false, true}},
    };
    for (const Row& r : rows) {
        const auto got = resolveRange(r.header, r.size);
        SCOPED_TRACE(r.header.value_or("(none)").toStdString());
        // Stops the test on a mismatch, so that both optionals are known to hold a value when they
        // are dereferenced below.
        ASSERT_EQ(got.has_value(), r.expected.has_value());
        if (got) {
            EXPECT_EQ(got->start, r.expected->start);
            EXPECT_EQ(got->end, r.expected->end);
            EXPECT_EQ(got->partial, r.expected->partial);
            EXPECT_EQ(got->satisfiable, r.expected->satisfiable);
        }
    }
}

} // namespace
