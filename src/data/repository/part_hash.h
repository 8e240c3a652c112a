#pragma once

// A 64-bit hash of a stream of bytes fed in pieces of any size (the XXH64
// function, seed 0). Quick enough to run over every byte of an upload on its
// way out; it tells a changed file, and guards no secret.

#include <QByteArray>

#include <cstdint>

namespace kelpbox {

class PartHash {
public:
    PartHash() { reset(); }
    void add(const char* data, qsizetype size);
    // The hash of everything added since the last take, as 8 bytes, most significant first.
    QByteArray take();

private:
    void reset();
    void stripe(const unsigned char* p);

    std::uint64_t lanes_[4];
    std::uint64_t total_;
    unsigned char buffer_[32];
    qsizetype buffered_;
};

} // namespace kelpbox
