// Known answers from outside this code base: FIPS-197, SP 800-38A, OpenSSL's
// own IGE, and values computed once with Python's hashlib from the published
// formulas.
#include "korallo/crypto/aes.h"
#include "korallo/crypto/bignum.h"
#include "korallo/crypto/hashes.h"
#include "korallo/crypto/rsa.h"
#include "korallo/mtproto/service_config.h"
#include "korallo/mtproto/message_crypto.h"

#include "korallo/test_helpers.h"

#include <openssl/rand.h>

// The deprecated OpenSSL IGE routine is the oracle for our own IGE, here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/aes.h>

namespace {

// Runs OpenSSL's IGE over whole blocks, so the data length must be a multiple of 16. The key is 32
// bytes and the IV two blocks, also 32 bytes. Each direction needs its own key schedule, which is
// why the flag is used twice: once to expand the key and once to run the cipher.
QByteArray opensslIge(const QByteArray& data, const QByteArray& key, const QByteArray& iv, bool encrypt) {
    AES_KEY k;
    if (encrypt)
        AES_set_encrypt_key(reinterpret_cast<const unsigned char*>(key.constData()), 256, &k);
    else
        AES_set_decrypt_key(reinterpret_cast<const unsigned char*>(key.constData()), 256, &k);
    // OpenSSL writes the chaining state back into the IV buffer. The copy keeps the caller's IV
    // intact, so the same one can serve several calls.
    QByteArray ivCopy = iv;
    QByteArray out(data.size(), Qt::Uninitialized);
    AES_ige_encrypt(reinterpret_cast<const unsigned char*>(data.constData()),
                    reinterpret_cast<unsigned char*>(out.data()), size_t(data.size()), &k,
                    reinterpret_cast<unsigned char*>(ivCopy.data()), encrypt ? AES_ENCRYPT : AES_DECRYPT);
    return out;
}

} // namespace
#pragma GCC diagnostic pop

namespace korallo {
namespace {

using testing::expectError;
using testing::hex;
using testing::pattern;

// Inputs differ on each run, so the tests that use it compare against an oracle or a round trip,
// not against stored bytes.
QByteArray random(int n) {
    QByteArray out(n, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

// With an all-zero IV a single IGE block is the bare AES block: c = E(p ^ 0) ^ 0.
TEST(AesCore, Fips197Aes256KnownAnswer) {
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    const QByteArray cipher = hex("8ea2b7ca516745bfeafc49904b496089");
    // The IV is two blocks long because IGE chains both the previous ciphertext block and the
    // previous plaintext block.
    const QByteArray zeroIv(32, '\0');
    EXPECT_EQ(aesIgeEncrypt(plain, key, zeroIv).toHex(), cipher.toHex());
    EXPECT_EQ(aesIgeDecrypt(cipher, key, zeroIv).toHex(), plain.toHex());
}

// CTR only XORs the data with a key stream, so one function serves both directions, and the second
// check feeds it the plaintext to get the ciphertext. The cut at 37 bytes leaves two full blocks
// and 5 bytes of a third. Empty input gives empty output.
TEST(AesCtr, Sp800_38aF55AndPartialBlocks) {
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cipher = hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                  "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    EXPECT_EQ(aesCtrDecrypt(cipher, key, iv).toHex(), plain.toHex());
    EXPECT_EQ(aesCtrDecrypt(plain, key, iv).toHex(), cipher.toHex());
    // A partial last block takes just its share of the key stream.
    EXPECT_EQ(aesCtrDecrypt(cipher.first(37), key, iv).toHex(), plain.first(37).toHex());
    EXPECT_TRUE(aesCtrDecrypt(QByteArray(), key, iv).isEmpty());
}

// Block i of the key stream is E(iv + i) as a 128-bit big-endian number, the
// carry running across all 16 bytes; E comes from the IGE path with a zero IV.
TEST(AesCtr, CounterCarriesAcrossTheWholeBlock) {
    const QByteArray key = pattern(32, 3, 1);
    struct Row {
        const char* iv;
        const char* next;
    };
    // The first row carries out of the low four bytes, turning 0b into 0c, which a 32-bit counter
    // would miss. The second wraps from all ones to zero. The third has no carry.
    const Row rows[] = {
        {"000102030405060708090a0bffffffff", "000102030405060708090a0c00000000"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {"00000000000000000000000000000010", "00000000000000000000000000000011"},
    };
    for (const Row& row : rows) {
        // Decrypting zero bytes yields the key stream itself. Two blocks show the IV as it was
        // given and then its first increment.
        const QByteArray stream = aesCtrDecrypt(QByteArray(32, '\0'), key, hex(row.iv));
        const QByteArray zeroIv(32, '\0');
        EXPECT_EQ(stream.first(16).toHex(), aesIgeEncrypt(hex(row.iv), key, zeroIv).toHex()) << row.iv;
        EXPECT_EQ(stream.sliced(16).toHex(), aesIgeEncrypt(hex(row.next), key, zeroIv).toHex()) << row.iv;
    }
}

TEST(AesIge, MatchesOpenSslIgeBothWays) {
    // The lengths run from no data at all through a few blocks up to 1 MiB, all of them multiples
    // of 16.
    for (int length : {0, 16, 32, 48, 64, 160, 4096, 1 << 20}) {
        const QByteArray data = random(length);
        const QByteArray key = random(32);
        const QByteArray iv = random(32);
        const QByteArray mine = aesIgeEncrypt(data, key, iv);
        // This must hold before the decryption of mine below says anything, so a mismatch ends the
        // test.
        ASSERT_EQ(mine, opensslIge(data, key, iv, true)) << "length " << length;
        EXPECT_EQ(aesIgeDecrypt(mine, key, iv), data) << "length " << length;
        // Here random bytes are decrypted as if they were ciphertext. This checks decryption
        // against OpenSSL directly, not just as the inverse of our own encryption.
        EXPECT_EQ(aesIgeDecrypt(data, key, iv), opensslIge(data, key, iv, false)) << "length " << length;
    }
}

// Message encryption hands the header, the body and the padded tail over as
// separate pieces; the result must be that of the joined plaintext.
TEST(AesIge, PiecesEncryptLikeTheJoinedData) {
    const QByteArray key = random(32), iv = random(32);
    // The sizes are whole blocks and include 0 for each piece, so empty pieces turn up in front,
    // in the middle and at the end. The chaining has to cross each join: the first block of b
    // depends on the last block of a, or on the IV if a is empty.
    for (int front : {0, 16, 32})
        for (int head : {0, 16, 32, 48, 80})
            for (int tail : {0, 16, 32}) {
                const QByteArray a = random(front), b = random(head), c = random(tail);
                // aesIgeEncryptInto gets a bare pointer and no size for the output, so the buffer
                // must already hold the sum of the pieces.
                QByteArray out(front + head + tail, Qt::Uninitialized);
                aesIgeEncryptInto({a, b, c}, key, iv, out.data());
                EXPECT_EQ(out, opensslIge(a + b + c, key, iv, true)) << front << " " << head << " " << tail;
            }
}

TEST(AesIge, ArgumentsAreCheckedInOrder) {
    struct Row {
        int data, key, iv;
        const char* message;
    };
    // The second row has all three lengths wrong and must still report the data length, so that
    // check comes first. In the other rows a single length is wrong. Encryption and decryption
    // must give the same messages.
    const Row rows[] = {
        {15, 32, 32, "Data length must be a multiple of 16"},
        {15, 16, 16, "Data length must be a multiple of 16"},
        {16, 16, 32, "Key must be 32 bytes"},
        {16, 32, 16, "IV must be 32 bytes"},
    };
    for (const Row& r : rows) {
        const QByteArray data(r.data, 'x'), key(r.key, 'k'), iv(r.iv, 'i');
        expectError<kelpbox::ArgumentError>([&] { aesIgeEncrypt(data, key, iv); }, QString::fromLatin1(r.message));
        expectError<kelpbox::ArgumentError>([&] { aesIgeDecrypt(data, key, iv); }, QString::fromLatin1(r.message));
    }
}

TEST(Digests, ShaAndPbkdf2KnownAnswers) {
    EXPECT_EQ(sha1("abc").toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(sha256("abc").toHex(),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The pieces are hashed as one joined text, and an empty piece adds nothing.
    EXPECT_EQ(sha256({"a", "", "bc"}).toHex(), sha256("abc").toHex());

    // 64 bytes is exactly one SHA-512 output, so a single PBKDF2 block is derived. One iteration
    // tests the first HMAC alone, two add the first XOR of a further round, and 4096 tests the
    // long loop.
    struct Row {
        int iterations;
        const char* derived;
    };
    const Row rows[] = {
        {1, "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
            "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
        {2, "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
            "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
        {4096, "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
               "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(pbkdf2Sha512("password", "salt", r.iterations, 64).toHex(), QByteArray(r.derived)) << r.iterations;
}

// Golden values: Python hashlib over auth key (i*37+11)&0xff and plaintext (i*7+3)&0xff.
TEST(MessageKeys, KeyDerivationGoldenValues) {
    const QByteArray authKey = pattern(256, 37, 11);
    const QByteArray plain = pattern(48, 7, 3);
    // The decode flag picks the direction through x, an offset into the auth key: 0 when false, 8
    // when true. The same plaintext therefore gives a different message key, AES key and IV each
    // way.
    struct Row {
        bool decode;
        const char* msgKey;
        const char* key;
        const char* iv;
    };
    const Row rows[] = {
        {false, "7f747ab0b8598dc0b2394eb65b83ded2",
         "b04d13509f7905378d98426545b9ed91a8db2214a1ac7d5704cdbe6a59d04387",
         "85c0d09d065149ca805d682b1ff6b618f569fd7ca639dfe2d33ea681d35f65da"},
        {true, "721060c7940b73fd89bb05939c2e4016",
         "3269c8f315bf8ff3654ee9421ad366c4d389c48b037ad32f3b6a3b6ffe05f8d7",
         "cd43ab56fcb1c3f940a49884a00704b0102af17c85983499d8a50de8d3433c8c"},
    };
    for (const Row& r : rows) {
        const QByteArray msgKey = messageKey(authKey, plain, r.decode);
        EXPECT_EQ(msgKey.toHex(), QByteArray(r.msgKey)) << "x = " << (r.decode ? 8 : 0);
        // The message key just computed goes in here, so an error in it also fails the key and IV
        // checks below.
        const AesKeyIv k = aesKeys(msgKey, authKey, r.decode);
        EXPECT_EQ(k.key.toHex(), QByteArray(r.key)) << "x = " << (r.decode ? 8 : 0);
        EXPECT_EQ(k.iv.toHex(), QByteArray(r.iv)) << "x = " << (r.decode ? 8 : 0);
    }
    // The id is the tail of the SHA-1, not its head.
    EXPECT_EQ(authKeyHash(authKey).toHex(), QByteArray("9fd831d95a5ebf89"));
}

// The length is rounded up to a multiple of 16 and one more block is added. 20 becomes 32, then
// 48; 33 becomes 48, then 64; a length already on a boundary, such as 16, grows only by the extra
// block. The padding is thus 16 to 31 bytes, and even an empty plaintext yields one block.
TEST(MessageKeys, PaddingFillsToTheNextBlockPlusSixteen) {
    const QByteArray authKey = random(256);
    struct Row {
        int plain, total;
    };
    for (const Row r : {Row{16, 32}, Row{20, 48}, Row{32, 48}, Row{33, 64}, Row{47, 64}, Row{0, 16}}) {
        const QByteArray plain = random(r.plain);
        const EncryptedMessage m = encryptMessage(plain, authKey);
        ASSERT_EQ(m.data.size(), r.total) << r.plain;
        // The server's reading of it: x = 0, and the key covers the padding too.
        const QByteArray padded = decryptMessage(m.data, authKey, m.msgKey, false);
        // decryptMessage leaves the padding on, so only the start can be compared with the
        // plaintext.
        EXPECT_TRUE(padded.startsWith(plain));
        EXPECT_EQ(messageKey(authKey, padded, false), m.msgKey);
    }
}

// The message key hashes 32 bytes of the auth key from offset 88 + x. With x = 0 that reads up to
// 88 + 32 = 120 bytes, so 120 is enough and 119 is not. The true flag moves x to 8 and the need to
// 128, so the same 120 bytes fail.
TEST(MessageKeys, AKeyTooShortForTheDerivationIsARangeError) {
    const QByteArray plain(16, 'p');
    EXPECT_NO_THROW(encryptMessage(plain, QByteArray(120, 'k')));
    EXPECT_THROW(encryptMessage(plain, QByteArray(119, 'k')), kelpbox::RangeError);
    EXPECT_THROW(encryptMessage(plain, QByteArray(120, 'k'), true), kelpbox::RangeError);
}

// Leading zero bytes do not change the value, and no bytes at all read as 0. On the way out 0
// still takes one byte. A requested size larger than needed pads zeros on the left, while a
// smaller one keeps the low bytes: 0x010203 in two bytes is 0203.
TEST(BigNumbers, BigEndianConversions) {
    EXPECT_EQ(BigNum::fromBytes(hex("0100")), BigNum(256));
    EXPECT_EQ(BigNum::fromBytes(hex("00ff")), BigNum(255));
    EXPECT_EQ(BigNum::fromBytes(QByteArray()), BigNum(0));
    // Sixteen bytes still fit a 64-bit result here because the upper eight are zero.
    EXPECT_EQ(BigNum::fromBytes(hex("0000000000000000ffffffffffffffff")).toUint64(), ~std::uint64_t(0));
    EXPECT_EQ(BigNum(0).toBytes().toHex(), QByteArray("00"));
    EXPECT_EQ(BigNum(0x10203).toBytes().toHex(), QByteArray("010203"));
    EXPECT_EQ(BigNum(0x10203).toBytes(5).toHex(), QByteArray("0000010203"));
    EXPECT_EQ(BigNum(0x10203).toBytes(2).toHex(), QByteArray("0203"));
}

// The service's key in both PEM forms reads to the same numbers and the
// fingerprint the service publishes for it.
TEST(RsaPem, BothFormsAndSeveralBlocks) {
    // This form holds the bare modulus and exponent, while the one below wraps the same pair
    // together with an algorithm identifier. The reader has to tell them apart by the BEGIN line
    // or the structure inside.
    const QByteArray pkcs1(
        "-----BEGIN RSA PUBLIC KEY-----\n"
        "MIIBCgKCAQEA6LszBcC1LGzyr992NzE0ieY+BSaOW622Aa9Bd4ZHLl+TuFQ4lo4g\n"
        "5nKaMBwK/BIb9xUfg0Q29/2mgIR6Zr9krM7HjuIcCzFvDtr+L0GQjae9H0pRB2OO\n"
        "62cECs5HKhT5DZ98K33vmWiLowc621dQuwKWSQKjWf50XYFw42h21P2KXUGyp2y/\n"
        "+aEyZ+uVgLLQbRA1dEjSDZ2iGRy12Mk5gpYc397aYp438fsJoHIgJ2lgMv5h7WY9\n"
        "t6N/byY9Nw9p21Og3AoXSL2q/2IJ1WRUhebgAdGVMlV1fkuOQoEzR7EdpqtQD9Cs\n"
        "5+bfo3Nhmcyvk5ftB0WkJ9z6bNZ7yxrP8wIDAQAB\n"
        "-----END RSA PUBLIC KEY-----\n");
    const QByteArray spki(
        "-----BEGIN PUBLIC KEY-----\n"
        "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA6LszBcC1LGzyr992NzE0\n"
        "ieY+BSaOW622Aa9Bd4ZHLl+TuFQ4lo4g5nKaMBwK/BIb9xUfg0Q29/2mgIR6Zr9k\n"
        "rM7HjuIcCzFvDtr+L0GQjae9H0pRB2OO62cECs5HKhT5DZ98K33vmWiLowc621dQ\n"
        "uwKWSQKjWf50XYFw42h21P2KXUGyp2y/+aEyZ+uVgLLQbRA1dEjSDZ2iGRy12Mk5\n"
        "gpYc397aYp438fsJoHIgJ2lgMv5h7WY9t6N/byY9Nw9p21Og3AoXSL2q/2IJ1WRU\n"
        "hebgAdGVMlV1fkuOQoEzR7EdpqtQD9Cs5+bfo3Nhmcyvk5ftB0WkJ9z6bNZ7yxrP\n"
        "8wIDAQAB\n"
        "-----END PUBLIC KEY-----\n");
    for (const QByteArray& pem : {pkcs1, spki}) {
        const RSAPublicKey key = readRsaPublicKeyPem(pem);
        // The expected value has its top bit set, so the comparison is made on unsigned numbers.
        EXPECT_EQ(quint64(rsaFingerprintValue(key)), 0xd09d1d85de64fd85ULL);
        EXPECT_EQ(key.e, BigNum(65537));
        EXPECT_EQ(key.n.bits(), 2048);
    }
    // Text around and between blocks is skipped; the order is kept.
    const auto both = readRsaPublicKeysPem("keys:\n" + spki + "and\n" + pkcs1);
    // The count must be right before the two entries are indexed.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].n, both[1].n);

    // Each row fails at a different step: finding a block, finding its end, reading a key from its
    // content, and counting the keys. The last row holds two good keys, which readRsaPublicKeysPem
    // would accept, but the single-key reader wants exactly one and reports how many it found.
    const struct {
        const char* name;
        QByteArray pem;
        const char* error;
    } bad[] = {
        {"no block", "nothing here", "No RSA public key in PEM text"},
        {"no END line", pkcs1.left(pkcs1.indexOf("-----END")), "PEM block without its END line"},
        {"no key inside", "-----BEGIN RSA PUBLIC KEY-----\nMAA=\n-----END RSA PUBLIC KEY-----\n",
         "PEM block is not an RSA public key"},
        {"two where one is wanted", pkcs1 + spki, "Expected one RSA public key, found 2"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        expectError<kelpbox::FormatError>([&] { readRsaPublicKeyPem(b.pem); }, QString::fromLatin1(b.error));
    }
}

} // namespace
} // namespace korallo
