/*
 * Hashes a byte stream fed in pieces. add() folds each full 32-byte stripe into four 64-bit lanes
 * and holds the rest in buffer_, fewer than 32 bytes between calls, so where the stream is cut
 * does not change the result. take() combines the lanes, the total length and the held tail, then
 * starts over for the next stream.
 */
#include "data/repository/part_hash.h"

#include <QtEndian>

#include <cstring>

namespace kelpbox {

namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ULL;

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t read64(const unsigned char* p) { return qFromLittleEndian<std::uint64_t>(p); }
// Widened to 64 bits so that the product with kP1 in take() is not cut to 32.
std::uint64_t read32(const unsigned char* p) { return qFromLittleEndian<std::uint32_t>(p); }

std::uint64_t mix(std::uint64_t lane, std::uint64_t input) { return rotl(lane + input * kP2, 31) * kP1; }
std::uint64_t merge(std::uint64_t h, std::uint64_t lane) { return (h ^ mix(0, lane)) * kP1 + kP4; }

} // namespace

void PartHash::reset() {
    lanes_[0] = kP1 + kP2;
    lanes_[1] = kP2;
    lanes_[2] = 0;
    lanes_[3] = 0 - kP1;
    total_ = 0;
    buffered_ = 0;
}

void PartHash::stripe(const unsigned char* p) {
    lanes_[0] = mix(lanes_[0], read64(p));
    lanes_[1] = mix(lanes_[1], read64(p + 8));
    lanes_[2] = mix(lanes_[2], read64(p + 16));
    lanes_[3] = mix(lanes_[3], read64(p + 24));
}

void PartHash::add(const char* data, qsizetype size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    total_ += std::uint64_t(size);
    if (buffered_ + size < 32) {
        std::memcpy(buffer_ + buffered_, p, size_t(size));
        buffered_ += size;
        return;
    }
    if (buffered_ > 0) {
        // The piece has at least `fill` bytes here: with 20 held and 15 added, 12 complete the
        // stripe and 3 are held again.
        const qsizetype fill = 32 - buffered_;
        std::memcpy(buffer_ + buffered_, p, size_t(fill));
        stripe(buffer_);
        p += fill;
        size -= fill;
        buffered_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32)
        stripe(p);
    std::memcpy(buffer_, p, size_t(size));
    buffered_ = size;
}

QByteArray PartHash::take() {
    std::uint64_t h = kP5;
    // Below 32 bytes no stripe has run, so the lanes still hold their start values and are left
    // out.
    if (total_ >= 32) {
        h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
        for (std::uint64_t lane : lanes_)
            h = merge(h, lane);
    }
    h += total_;
    const unsigned char* p = buffer_;
    qsizetype n = buffered_;
    // The tail goes in steps of 8, 4 and 1: a 45-byte stream leaves 13 bytes, taken as 8, 4 and 1.
    for (; n >= 8; p += 8, n -= 8)
        h = rotl(h ^ mix(0, read64(p)), 27) * kP1 + kP4;
    if (n >= 4) {
        h = rotl(h ^ (read32(p) * kP1), 23) * kP2 + kP3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n)
        h = rotl(h ^ (*p * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    reset();
    QByteArray out(8, Qt::Uninitialized);
    qToBigEndian(h, out.data());
    return out;
}

} // namespace kelpbox
