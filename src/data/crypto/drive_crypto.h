#pragma once

// The drive key and the sealed container every encrypted index, part and
// thumbnail travels in.
//
// Container: "KXE1", an 8-byte random nonce prefix, then the plain data cut
// into 1 MiB segments, each stored as its AES-256-GCM ciphertext followed by
// its 16-byte tag. The nonce of segment i is prefix || BE32(i), with the top
// bit set on the last segment, so a container cut at a segment boundary no
// longer opens. Every container has at least one segment.

#include "base/clock.h"
#include "base/errors.h"
#include "base/json.h"
#include "models/storage_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kelpbox {

class DriveCryptoException : public Exception {
public:
    using Exception::Exception;
};

// How the drive key is derived from the passphrase, and the proof that a derived key is right.
struct CryptoConfig {
    QByteArray salt;             // 16 random bytes
    std::int64_t iterations = 0; // PBKDF2-HMAC-SHA-256 rounds
    QByteArray check;            // the key-check text sealed with the drive key

    // {"kdf":"pbkdf2-sha256","salt":b64,"iterations":n,"check":b64}
    Json toJson() const;
    // TypeError for a missing or mistyped key, FormatError for text that is not Base64.
    static CryptoConfig fromJson(const Json& json);
    // What fromJson reads (see JsonShape).
    static const JsonShape& documentShape();

    bool operator==(const CryptoConfig&) const = default;
};

namespace kxe1 {
inline constexpr char kMagic[4] = {'K', 'X', 'E', '1'};
inline constexpr std::int64_t kHeaderSize = 12;
inline constexpr std::int64_t kPrefixSize = 8;
inline constexpr std::int64_t kTagSize = 16;
inline constexpr std::int64_t kSegmentSize = 1 << 20; // plain bytes per segment
inline constexpr std::int64_t kStoredSegmentSize = kSegmentSize + kTagSize;
inline constexpr std::int64_t kPbkdf2Iterations = 210'000;
// The rounds a drive's settings may ask for: settings come from the chat,
// and a planted count could hold a CPU for hours.
inline constexpr std::int64_t kMinPbkdf2Iterations = 10'000;
inline constexpr std::int64_t kMaxPbkdf2Iterations = 1'000'000;

// Segments for `plainSize` bytes: at least one.
std::int64_t segmentCount(std::int64_t plainSize);
// Container length for `plainSize` plain bytes.
std::int64_t sealedSize(std::int64_t plainSize);
} // namespace kxe1

// Standard Base64 with padding, nothing else: none for any other text.
std::optional<QByteArray> decodeBase64Strict(const QString& text);
// The strict Base64 string under `key`; FormatError when it is missing or not Base64.
QByteArray jsonBase64(const Json& json, const char* key);

// Gives the stored container's bytes [start, end); fewer when the container is shorter.
using ContainerReader = std::function<QCoro::Task<QByteArray>(std::int64_t start, std::int64_t end)>;

// Seals a container of a plain size known up front from bytes given piece
// by piece: each 1 MiB segment is written as it fills, so one pass over the
// plain bytes makes the container with one segment of memory.
class ContainerWriter {
public:
    ~ContainerWriter();
    // ArgumentError for bytes beyond the announced size; FileSystemError when writing fails.
    void write(const char* data, std::int64_t size);
    // Seals the last segment; ArgumentError unless exactly the announced size came.
    void finish();

private:
    friend class DriveCrypto;
    ContainerWriter(const QByteArray& key, const QByteArray& prefix, QString path, std::int64_t plainSize);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class DriveCrypto {
public:
    // A new key from the passphrase with a new salt, and its settings.
    [[nodiscard]] static QCoro::Task<std::pair<DriveCrypto, CryptoConfig>>
    create(QString passphrase, Random& random = SecureRandom::instance());
    // The key of `config` when the passphrase opens its check; else "Wrong passphrase.".
    [[nodiscard]] static QCoro::Task<DriveCrypto> derive(QString passphrase, CryptoConfig config,
                                                         Random& random = SecureRandom::instance());
    // A key kept on this device; its length is checked when it is first used.
    static DriveCrypto fromKeyBytes(QByteArray key, Random& random = SecureRandom::instance());
    // `derive` on the calling thread, for small tools and checks.
    static DriveCrypto deriveNow(const QString& passphrase, const CryptoConfig& config,
                                 Random& random = SecureRandom::instance());
    // DriveCryptoException unless the settings ask for a count of rounds this app accepts.
    static void checkIterations(std::int64_t iterations);

    // Whether this key opens the settings' check value: the one test of a key for a drive.
    bool opens(const CryptoConfig& config) const;

    QByteArray exportKey() const { return key_; }

    [[nodiscard]] QCoro::Task<QByteArray> encryptBytes(QByteArray plain) const;
    [[nodiscard]] QCoro::Task<QByteArray> decryptBytes(QByteArray data) const;
    // The same in one go on the calling thread, for small data.
    QByteArray encryptNow(const QByteArray& plain) const;
    QByteArray decryptNow(const QByteArray& data) const;
    // Streams one segment at a time: memory stays at one segment whatever the file size.
    [[nodiscard]] QCoro::Task<> encryptFile(QString source, QString destination) const;
    [[nodiscard]] QCoro::Task<> decryptFile(QString source, QString destination) const;
    // A container at `path` (created, or emptied) for `plainSize` bytes written piece by piece.
    [[nodiscard]] std::unique_ptr<ContainerWriter> sealInto(QString path, std::int64_t plainSize) const;
    // The plain bytes [start, end) of a container holding `plainSize` plain bytes,
    // reading only the header and the segments that overlap the range.
    ByteStream decryptRange(std::int64_t start, std::int64_t end, std::int64_t plainSize,
                            ContainerReader read) const;

    bool operator==(const DriveCrypto& other) const { return key_ == other.key_; }

private:
    DriveCrypto(QByteArray key, Random* random) : key_(std::move(key)), random_(random) {}

    QByteArray key_;
    Random* random_;
};

} // namespace kelpbox
