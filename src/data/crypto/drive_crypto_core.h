#pragma once

// The synchronous parts of the drive crypto: the container core and the key
// settings reader. No coroutines here, so the byte-level readers can be fuzzed
// on their own; the coroutines in drive_crypto.cpp drive the container one
// segment at a time.

#include "data/crypto/aes_gcm.h"
#include "data/crypto/drive_crypto.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

namespace kelpbox::kxe1 {

inline QString notContainerMessage() { return QStringLiteral("Not Kelpbox-encrypted data."); }
inline QString truncatedMessage() { return QStringLiteral("Encrypted data is truncated."); }
inline QString damagedMessage() { return QStringLiteral("Decryption failed: wrong key or damaged data."); }

inline bool hasMagic(const char* data) { return std::memcmp(data, kMagic, 4) == 0; }

// Seals and opens the segments of one container.
class Segments {
public:
    Segments(const QByteArray& key, const char* prefix);

    // Writes `size` ciphertext bytes and the tag to `out`.
    void seal(std::int64_t index, bool last, const std::uint8_t* plain, std::int64_t size, std::uint8_t* out);
    // Opens a stored segment of `storedSize` bytes into `out`; gives the plain length.
    std::int64_t open(std::int64_t index, bool last, const std::uint8_t* stored, std::int64_t storedSize,
                      std::uint8_t* out);

private:
    void setIndex(std::int64_t index, bool last);

    AesGcm256 gcm_;
    std::uint8_t nonce_[12];
};

// Where the segments of a whole container held in memory lie.
struct Layout {
    std::int64_t count = 0;      // segments
    std::int64_t lastStored = 0; // stored bytes of the last segment
    std::int64_t plainSize = 0;
};

// DriveCryptoException unless `data` has the magic, the header and room for one tag.
Layout containerLayout(const QByteArray& data);

// Opens segment `index` of `data` into its place in `out` (layout.plainSize bytes).
void openSegment(Segments& segments, const Layout& layout, const QByteArray& data, std::int64_t index,
                 QByteArray& out);

// The whole container at once; DriveCryptoException when it does not open.
QByteArray openContainer(const QByteArray& key, const QByteArray& data);

} // namespace kelpbox::kxe1
