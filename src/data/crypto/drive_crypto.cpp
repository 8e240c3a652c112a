/*
 * Seals and opens the drive's encrypted containers in memory, from file to file, piece by piece
 * and by byte range, and derives the key they use from a passphrase. Every sealing path draws a
 * fresh nonce prefix, writes the 12-byte header and then hands segments in index order to one
 * kxe1::Segments, marking only the final one as last. Opening paths check the header first and
 * release plain bytes only after their segment's tag has matched. The DriveCrypto methods copy the
 * key into coroutines that yield between segments, while the "Now" variants run the same steps
 * without suspending.
 */
#include "data/crypto/drive_crypto.h"

#include "base/async.h"
#include "base/worker_thread.h"
#include "base/yield.h"
#include "data/crypto/aes_gcm.h"
#include "data/crypto/drive_crypto_core.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <cstring>
#include <memory>

namespace kelpbox {

namespace {

// Fixed for every drive and build: a key is right when it opens this text.
const QByteArray kCheckText = QByteArrayLiteral("Kelpbox key check");
// Stored check values are this text sealed, so changing it would make every existing drive report
// a wrong passphrase. The assertion notices only a change of length.
static_assert(sizeof("Kelpbox key check") - 1 == 17);

const QString kWrongPassphrase = QStringLiteral("Wrong passphrase.");

using Byte = std::uint8_t;

// Separate names so that reading a shared buffer never detaches (copies) it.
Byte* writable(QByteArray& a) { return reinterpret_cast<Byte*>(a.data()); }
const Byte* readable(const QByteArray& a) { return reinterpret_cast<const Byte*>(a.constData()); }

// All containers of a drive share one key, and GCM must never see the same nonce twice under one
// key, so each container needs its own prefix. The length is checked because later code copies
// exactly 8 bytes from it.
QByteArray newPrefix(Random* random) {
    QByteArray prefix = random->bytes(int(kxe1::kPrefixSize));
    if (prefix.size() != kxe1::kPrefixSize)
        throw StateError(QStringLiteral("The random source gave too few bytes"));
    return prefix;
}

QByteArray header(const QByteArray& prefix) {
    QByteArray h(kxe1::kMagic, 4);
    h += prefix;
    return h;
}

// The container with its header written and room for every sealed segment.
QByteArray sealedShell(const QByteArray& prefix, std::int64_t size) {
    // The buffer starts uninitialised, so the header and the segments together must cover every
    // byte. For 1,048,577 plain bytes that is 12 + 1,048,592 + 17 = 1,048,621.
    QByteArray out = largeByteArray(kxe1::sealedSize(size));
    std::memcpy(out.data(), kxe1::kMagic, 4);
    std::memcpy(out.data() + 4, prefix.constData(), kxe1::kPrefixSize);
    return out;
}

// Plain offsets advance by 1,048,576 per segment and stored offsets by 1,048,592, because each
// stored segment carries its tag. Empty input still runs once with length 0 and stores just a tag,
// which authenticates the emptiness.
void sealSegment(kxe1::Segments& segments, const QByteArray& plain, QByteArray& out, std::int64_t i,
                 std::int64_t count) {
    const std::int64_t offset = i * kxe1::kSegmentSize;
    const std::int64_t length = std::min(kxe1::kSegmentSize, std::int64_t(plain.size()) - offset);
    segments.seal(i, i == count - 1, readable(plain) + offset, length,
                  writable(out) + kxe1::kHeaderSize + i * kxe1::kStoredSegmentSize);
}

QByteArray sealBytesNow(const QByteArray& key, const QByteArray& prefix, const QByteArray& plain) {
    const std::int64_t count = kxe1::segmentCount(plain.size());
    QByteArray out = sealedShell(prefix, plain.size());
    kxe1::Segments segments(key, prefix.constData());
    for (std::int64_t i = 0; i < count; ++i)
        sealSegment(segments, plain, out, i, count);
    return out;
}

// Produces the same container as sealBytesNow, but gives the event loop a turn between segments.
// Parameters are taken by value so that the coroutine frame owns them across suspensions.
QCoro::Task<QByteArray> sealBytesTask(QByteArray key, QByteArray prefix, QByteArray plain) {
    const std::int64_t count = kxe1::segmentCount(plain.size());
    QByteArray out = sealedShell(prefix, plain.size());
    kxe1::Segments segments(key, prefix.constData());
    for (std::int64_t i = 0; i < count; ++i) {
        // No yield before the first segment, so data of up to 1 MiB is sealed without suspending
        // here.
        if (i > 0)
            co_await YieldToEventLoop();
        sealSegment(segments, plain, out, i, count);
    }
    co_return out;
}

QCoro::Task<QByteArray> openBytesTask(QByteArray key, QByteArray data) {
    // Must come before anything reads the header: it throws unless the prefix bytes at offset 4
    // exist, and it gives the size of the output buffer.
    const kxe1::Layout layout = kxe1::containerLayout(data);
    QByteArray out = largeByteArray(layout.plainSize);
    kxe1::Segments segments(key, data.constData() + 4);
    for (std::int64_t i = 0; i < layout.count; ++i) {
        if (i > 0)
            co_await YieldToEventLoop();
        kxe1::openSegment(segments, layout, data, i, out);
    }
    co_return out;
}

// Callers already move whole segments at a time, so Qt's own buffer would only add a copy.
void openFile(QFile& file, QIODevice::OpenMode mode) {
    if (!file.open(mode | QIODevice::Unbuffered))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), file.fileName());
}

// Reads until `size` bytes or the end of the file; gives the count read.
std::int64_t readFully(QFile& file, char* into, std::int64_t size) {
    std::int64_t done = 0;
    while (done < size) {
        // One read may return less than was asked for. Looping on makes a short total mean the end
        // of the file, which openFileTask relies on to notice truncation.
        const qint64 n = file.read(into + done, size - done);
        if (n < 0)
            throw FileSystemError(QStringLiteral("Cannot read file: ") + file.errorString(), file.fileName());
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void writeFully(QFile& file, const char* from, std::int64_t size) {
    while (size > 0) {
        const qint64 n = file.write(from, size);
        // Zero counts as a failure too, since a write that makes no progress would keep this loop
        // running forever.
        if (n <= 0)
            throw FileSystemError(QStringLiteral("Cannot write file: ") + file.errorString(), file.fileName());
        from += n;
        size -= n;
    }
}

QCoro::Task<> sealFileTask(QByteArray key, QByteArray prefix, QString sourcePath, QString destinationPath) {
    QFile source(sourcePath);
    QFile destination(destinationPath);
    openFile(source, QIODevice::ReadOnly);
    const std::int64_t count = kxe1::segmentCount(source.size());
    // Opened only after the source, because Truncate empties an existing destination: a source
    // that cannot be opened leaves the old file as it was.
    openFile(destination, QIODevice::WriteOnly | QIODevice::Truncate);
    const QByteArray head = header(prefix);
    writeFully(destination, head.constData(), head.size());
    kxe1::Segments segments(key, prefix.constData());
    // One plain and one stored buffer for the whole file.
    QByteArray plain(kxe1::kSegmentSize, Qt::Uninitialized);
    // Reused for every segment; only the first n + 16 bytes are current, so the write below must
    // not use the buffer's full size.
    QByteArray stored(kxe1::kStoredSegmentSize, Qt::Uninitialized);
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0)
            co_await YieldToEventLoop();
        const std::int64_t n = readFully(source, plain.data(), kxe1::kSegmentSize);
        segments.seal(i, i == count - 1, readable(plain), n, writable(stored));
        writeFully(destination, stored.constData(), n + kxe1::kTagSize);
    }
    if (!destination.flush())
        throw FileSystemError(QStringLiteral("Cannot write file: ") + destination.errorString(), destinationPath);
}

// Opens a container segment by segment without knowing its plain size: the stored length, taken
// once, decides which segment must carry the last flag. A throw part way leaves the segments
// opened so far in the destination, so only normal completion means a whole file.
QCoro::Task<> openFileTask(QByteArray key, QString sourcePath, QString destinationPath) {
    QFile source(sourcePath);
    QFile destination(destinationPath);
    openFile(source, QIODevice::ReadOnly);
    const std::int64_t length = source.size();
    openFile(destination, QIODevice::WriteOnly | QIODevice::Truncate);
    char head[kxe1::kHeaderSize];
    if (readFully(source, head, kxe1::kHeaderSize) < kxe1::kHeaderSize || !kxe1::hasMagic(head))
        throw DriveCryptoException(kxe1::notContainerMessage());
    std::int64_t position = kxe1::kHeaderSize;
    if (position >= length)
        throw DriveCryptoException(kxe1::truncatedMessage()); // a header with no segment
    kxe1::Segments segments(key, head + 4);
    QByteArray stored(kxe1::kStoredSegmentSize, Qt::Uninitialized);
    QByteArray plain(kxe1::kSegmentSize, Qt::Uninitialized);
    for (std::int64_t i = 0; position < length; ++i) {
        if (i > 0)
            co_await YieldToEventLoop();
        const std::int64_t n = readFully(source, stored.data(), kxe1::kStoredSegmentSize);
        position += n;
        // Short of the length taken at the start: the file shrank while it was read,
        // and no segment opened so far carried the last-segment flag.
        if (n < kxe1::kStoredSegmentSize && position < length)
            throw DriveCryptoException(kxe1::truncatedMessage());
        // The segment that reaches the end of the file is opened as the last one. With a length of
        // 1,048,621, the first read brings position to 1,048,604, so it is not last; the second
        // reads 17 bytes, reaches the end and yields 1 plain byte. A file cut at a segment
        // boundary fails here, because its final segment was sealed without the flag.
        const std::int64_t size = segments.open(i, position >= length, readable(stored), n, writable(plain));
        writeFully(destination, plain.constData(), size);
    }
}

// Finds the segments that overlap the range by division, fetches each with its tag, and yields
// only the wanted part. A whole segment has to be fetched and opened even for one byte, since the
// tag covers all of it.
ByteStream openRangeStream(QByteArray key, std::int64_t start, std::int64_t end, std::int64_t plainSize,
                           ContainerReader read) {
    end = std::min(end, plainSize);
    if (start < 0)
        start = 0;
    // An empty range, or one beyond the plain data, ends the stream before the reader is called at
    // all.
    if (start >= end)
        co_return;
    const QByteArray head = co_await read(0, kxe1::kHeaderSize);
    if (head.size() < kxe1::kHeaderSize || !kxe1::hasMagic(head.constData()))
        throw DriveCryptoException(kxe1::notContainerMessage());
    // The last flag and the final segment's length both come from plainSize, so that segment opens
    // only if the caller passes the container's real plain size.
    const std::int64_t lastIndex = kxe1::segmentCount(plainSize) - 1;
    kxe1::Segments segments(key, head.constData() + 4);
    // The end is exclusive, hence end - 1: a range ending exactly at 1,048,576 must not pull in
    // segment 1.
    for (std::int64_t i = start / kxe1::kSegmentSize; i <= (end - 1) / kxe1::kSegmentSize; ++i) {
        const std::int64_t offset = i * kxe1::kSegmentSize;
        const std::int64_t length = std::min(kxe1::kSegmentSize, plainSize - offset);
        const std::int64_t from = kxe1::kHeaderSize + i * kxe1::kStoredSegmentSize;
        const QByteArray stored = co_await read(from, from + length + kxe1::kTagSize);
        if (stored.size() < length + kxe1::kTagSize)
            throw DriveCryptoException(kxe1::truncatedMessage()); // the container is shorter than its plain size
        QByteArray plain(std::max<std::int64_t>(0, stored.size() - kxe1::kTagSize), Qt::Uninitialized);
        const std::int64_t size = segments.open(i, i == lastIndex, readable(stored), stored.size(), writable(plain));
        // Trims to the range, relative to this segment. For [1,000,000, 1,100,000) of 2,500,000
        // bytes, segment 0 gives its bytes from 1,000,000 to 1,048,576 and segment 1 its first
        // 51,424, together 100,000.
        const std::int64_t first = std::max(start, offset) - offset;
        const std::int64_t stop = std::min(end, offset + size) - offset;
        if (stop <= first)
            continue;
        if (first == 0 && stop == size)
            co_yield plain;
        else
            co_yield plain.mid(first, stop - first);
    }
}

QByteArray pbkdf2Sha256(QByteArray passphrase, QByteArray salt, int iterations) {
    QByteArray key(AesGcm256::kKeySize, Qt::Uninitialized);
    // OpenSSL returns 1 on success. The requested output length is the key size, so the result
    // always fits AesGcm256.
    if (PKCS5_PBKDF2_HMAC(passphrase.constData(), int(passphrase.size()), readable(salt), int(salt.size()), iterations,
                          EVP_sha256(), int(key.size()), writable(key)) != 1)
        throw StateError(QStringLiteral("PBKDF2 failed"));
    return key;
}

// PBKDF2 at 210,000 rounds takes a noticeable moment: it runs on a worker thread of its own.
QCoro::Task<QByteArray> deriveKey(QString passphrase, QByteArray salt, std::int64_t iterations) {
    // Checked before the thread starts and before the count is narrowed to int, which the accepted
    // maximum fits easily.
    DriveCrypto::checkIterations(iterations);
    // The lambda owns copies of its inputs, so the worker never reaches into this coroutine's
    // frame.
    SharedFuture<QByteArray> key = onWorkerThread([utf8 = passphrase.toUtf8(), salt, rounds = int(iterations)] {
        return pbkdf2Sha256(utf8, salt, rounds);
    });
    co_return co_await key;
}

} // namespace

// Makes the salt, derives the key, then seals the check text with it, so that a later derive can
// tell a right passphrase from a wrong one. The result keeps a pointer to `random`, which must
// outlive it and its copies.
QCoro::Task<std::pair<DriveCrypto, CryptoConfig>> DriveCrypto::create(QString passphrase, Random& random) {
    Random* source = &random;
    const QByteArray salt = source->bytes(16);
    DriveCrypto crypto(co_await deriveKey(passphrase, salt, kxe1::kPbkdf2Iterations), source);
    QByteArray check = co_await crypto.encryptBytes(kCheckText);
    co_return std::pair{crypto, CryptoConfig{salt, kxe1::kPbkdf2Iterations, check}};
}

QCoro::Task<DriveCrypto> DriveCrypto::derive(QString passphrase, CryptoConfig config, Random& random) {
    Random* source = &random;
    DriveCrypto crypto(co_await deriveKey(passphrase, config.salt, config.iterations), source);
    QByteArray text;
    bool opened = true;
    try {
        text = co_await crypto.decryptBytes(config.check);
    } catch (const DriveCryptoException&) {
        // A failed tag is the normal sign of a wrong passphrase, so it is only noted here and
        // reported below with the clearer message. Exceptions of other types pass through.
        opened = false;
    }
    if (!opened || text != kCheckText)
        throw DriveCryptoException(kWrongPassphrase);
    co_return crypto;
}

DriveCrypto DriveCrypto::fromKeyBytes(QByteArray key, Random& random) { return DriveCrypto(std::move(key), &random); }

void DriveCrypto::checkIterations(std::int64_t iterations) {
    if (iterations < kxe1::kMinPbkdf2Iterations || iterations > kxe1::kMaxPbkdf2Iterations)
        throw DriveCryptoException(
            QStringLiteral("This drive's key settings ask for %1 rounds of key derivation; Kelpbox accepts %2 to %3.")
                .arg(iterations)
                .arg(kxe1::kMinPbkdf2Iterations)
                .arg(kxe1::kMaxPbkdf2Iterations));
}

// Blocks the caller for the whole key derivation. The range check comes first, as in deriveKey,
// and the verdict comes from opens().
DriveCrypto DriveCrypto::deriveNow(const QString& passphrase, const CryptoConfig& config, Random& random) {
    checkIterations(config.iterations);
    DriveCrypto crypto(pbkdf2Sha256(passphrase.toUtf8(), config.salt, int(config.iterations)), &random);
    if (!crypto.opens(config))
        throw DriveCryptoException(kWrongPassphrase);
    return crypto;
}

// Turns every Exception into false, not just a failed tag, because a key from fromKeyBytes may
// have the wrong length and then fails when the cipher is set up.
bool DriveCrypto::opens(const CryptoConfig& config) const {
    try {
        return decryptNow(config.check) == kCheckText;
    } catch (const Exception&) {
        return false; // a key of another length, or a check that does not open
    }
}

QByteArray DriveCrypto::encryptNow(const QByteArray& plain) const { return sealBytesNow(key_, newPrefix(random_), plain); }

QByteArray DriveCrypto::decryptNow(const QByteArray& data) const { return kxe1::openContainer(key_, data); }

// Not a coroutine itself: it copies the key and draws the prefix before the task is made, so the
// task does not depend on this object staying alive.
QCoro::Task<QByteArray> DriveCrypto::encryptBytes(QByteArray plain) const {
    return sealBytesTask(key_, newPrefix(random_), std::move(plain));
}

QCoro::Task<QByteArray> DriveCrypto::decryptBytes(QByteArray data) const { return openBytesTask(key_, std::move(data)); }

QCoro::Task<> DriveCrypto::encryptFile(QString source, QString destination) const {
    return sealFileTask(key_, newPrefix(random_), std::move(source), std::move(destination));
}

QCoro::Task<> DriveCrypto::decryptFile(QString source, QString destination) const {
    return openFileTask(key_, std::move(source), std::move(destination));
}

// ---- Sealing piece by piece ----

struct ContainerWriter::Impl {
    // Writes the header straight away, so an unusable path fails on construction rather than at
    // the first write.
    Impl(const QByteArray& key, const QByteArray& prefix, QString path, std::int64_t size)
        : segments(key, prefix.constData()), file(path), plainSize(size), count(kxe1::segmentCount(size)) {
        openFile(file, QIODevice::WriteOnly | QIODevice::Truncate);
        const QByteArray head = header(prefix);
        writeFully(file, head.constData(), head.size());
    }
    // Seals whatever the plain buffer holds, appends it to the file and empties the buffer. The
    // index moves on with each call, so no nonce is used twice within the container.
    void seal(bool last) {
        segments.seal(index, last, readable(plain), filled, writable(stored));
        writeFully(file, stored.constData(), filled + kxe1::kTagSize);
        ++index;
        filled = 0;
    }

    kxe1::Segments segments;
    QFile file;
    std::int64_t plainSize;
    std::int64_t count;
    std::int64_t index = 0;
    // Bytes waiting in `plain`, from 0 to one full segment; `written` counts all bytes accepted so
    // far, including these.
    std::int64_t filled = 0;
    std::int64_t written = 0;
    QByteArray plain{int(kxe1::kSegmentSize), Qt::Uninitialized};
    QByteArray stored{int(kxe1::kStoredSegmentSize), Qt::Uninitialized};
};

ContainerWriter::ContainerWriter(const QByteArray& key, const QByteArray& prefix, QString path, std::int64_t plainSize)
    : impl_(std::make_unique<Impl>(key, prefix, std::move(path), plainSize)) {}

// Defined here because Impl is incomplete in the header. Nothing is sealed on destruction: a
// writer dropped before finish() leaves a container without a last segment, which does not open.
ContainerWriter::~ContainerWriter() = default;

void ContainerWriter::write(const char* data, std::int64_t size) {
    Impl& w = *impl_;
    // Refused before any byte is taken. This also keeps the loop below moving: once the last
    // segment is full, `written` equals plainSize and no more input can arrive to find zero room.
    if (size > w.plainSize - w.written)
        throw ArgumentError(QStringLiteral("More bytes than the container was opened for"));
    while (size > 0) {
        const std::int64_t take = std::min(kxe1::kSegmentSize - w.filled, size);
        std::memcpy(w.plain.data() + w.filled, data, size_t(take));
        w.filled += take;
        w.written += take;
        data += take;
        size -= take;
        // A full segment waits until it is known not to be the last one.
        if (w.filled == kxe1::kSegmentSize && w.index < w.count - 1)
            w.seal(false);
    }
}

// The last segment is always still unsealed here, even when it is full or empty. At a plain size
// of 1,048,576, count is 1, so write() holds the full buffer back and this call seals it with the
// flag.
void ContainerWriter::finish() {
    Impl& w = *impl_;
    if (w.written != w.plainSize)
        throw ArgumentError(QStringLiteral("Fewer bytes than the container was opened for"));
    w.seal(true);
    // Flushed and closed here so that a failure reaches the caller as an exception, which a
    // destructor could not report.
    if (!w.file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file: ") + w.file.errorString(), w.file.fileName());
    w.file.close();
}

std::unique_ptr<ContainerWriter> DriveCrypto::sealInto(QString path, std::int64_t plainSize) const {
    // std::make_unique cannot reach the private constructor; DriveCrypto can, as a friend.
    return std::unique_ptr<ContainerWriter>(new ContainerWriter(key_, newPrefix(random_), std::move(path), plainSize));
}

ByteStream DriveCrypto::decryptRange(std::int64_t start, std::int64_t end, std::int64_t plainSize,
                                     ContainerReader read) const {
    return openRangeStream(key_, start, end, plainSize, std::move(read));
}

} // namespace kelpbox
