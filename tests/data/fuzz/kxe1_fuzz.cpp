// libFuzzer target: the in-memory container reader with a fixed key. A
// container that does not open must fail with DriveCryptoException only.

#include "data/crypto/drive_crypto_core.h"

#include <cstddef>
#include <cstdint>

using namespace kelpbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The key of the container fixtures (tests/data/formats/fixtures/kxe1_oracle.py).
    static const QByteArray key = [] {
        QByteArray k(32, Qt::Uninitialized);
        for (int i = 0; i < 32; ++i)
            k[i] = char(0x20 + i);
        return k;
    }();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QByteArray plain = kxe1::openContainer(key, bytes);
        // Random bytes that open would be a forged tag; the seeds are real containers.
        if (kxe1::sealedSize(plain.size()) != bytes.size())
            __builtin_trap();
    } catch (const DriveCryptoException&) {
    }
    return 0;
}
