// The hash that tells whether a stored part still matches its file: the
// published function's values, however the bytes are cut into pieces.

#include "data/repository/part_hash.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

TEST(PartHash, GivesTheFunctionsValuesForAnyCutOfTheBytes) {
    struct Case {
        qsizetype size;
        const char* hex;
    };
    // From the function's reference tool; "abc" for 3, else bytes (i * 131 + 7) & 0xff.
    const Case cases[] = {{0, "ef46db3751d8e999"},  {3, "44bc2cf5ad770999"},   {31, "6711d55e306b5d8f"},
                          {32, "07f7b8e3bc5d6e25"}, {33, "09f85eeb4e1cbe9f"},  {100, "9ddada11d3dc2d8f"},
                          {1048581, "9ae9058f4565d96e"}};
    PartHash hash;
    for (const Case& c : cases) {
        QByteArray bytes(c.size, Qt::Uninitialized);
        for (qsizetype i = 0; i < c.size; ++i)
            bytes[i] = char((i * 131 + 7) & 0xff);
        if (c.size == 3)
            bytes = "abc";
        // Pieces that start and end inside the 32-byte stripes, and the whole at once.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(45), qsizetype(262144), c.size}) {
            for (qsizetype at = 0; at < c.size; at += std::max<qsizetype>(piece, 1))
                hash.add(bytes.constData() + at, std::min(piece, c.size - at));
            EXPECT_EQ(hash.take().toHex(), QByteArray(c.hex)) << c.size << " in pieces of " << piece;
        }
    }
}

} // namespace
