#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace korallo {

class TlDecoder;

// The auth-key exchange's own TL objects, written by hand: they travel before
// any key exists and are not part of the API catalogue. Nonces are raw bytes
// (int128: 16, int256: 32); numbers are minimal big-endian TL strings.
namespace hs {

inline constexpr std::uint32_t kReqPqMulti = 0xbe7e8ef1;
inline constexpr std::uint32_t kResPQ = 0x05162463;
inline constexpr std::uint32_t kPQInnerData = 0x83c95aec;
inline constexpr std::uint32_t kReqDHParams = 0xd712e4be;
inline constexpr std::uint32_t kServerDHParamsOk = 0xd0e8075c;
inline constexpr std::uint32_t kServerDHInnerData = 0xb5890dba;
inline constexpr std::uint32_t kClientDHInnerData = 0x6643b654;
inline constexpr std::uint32_t kSetClientDHParams = 0xf5045f1f;
inline constexpr std::uint32_t kDhGenOk = 0x3bcbf734;
inline constexpr std::uint32_t kDhGenRetry = 0x46dc1fb9;
inline constexpr std::uint32_t kDhGenFail = 0xa69dae02;

struct ResPQ {
    QByteArray nonce;
    QByteArray serverNonce;
    QByteArray pq;
    QList<std::int64_t> fingerprints;
};

struct PQInnerData {
    QByteArray pq;
    QByteArray p;
    QByteArray q;
    QByteArray nonce;
    QByteArray serverNonce;
    QByteArray newNonce;
};

struct ReqDHParams {
    QByteArray nonce;
    QByteArray serverNonce;
    QByteArray p;
    QByteArray q;
    std::int64_t publicKeyFingerprint = 0;
    QByteArray encryptedData;
};

struct ServerDHParamsOk {
    QByteArray nonce;
    QByteArray serverNonce;
    QByteArray encryptedAnswer;
};

struct ServerDHInnerData {
    QByteArray nonce;
    QByteArray serverNonce;
    std::int32_t g = 0;
    QByteArray dhPrime;
    QByteArray gA;
    std::int32_t serverTime = 0;
};

struct ClientDHInnerData {
    QByteArray nonce;
    QByteArray serverNonce;
    std::int64_t retryId = 0;
    QByteArray gB;
};

struct SetClientDHParams {
    QByteArray nonce;
    QByteArray serverNonce;
    QByteArray encryptedData;
};

// dh_gen_ok, dh_gen_retry or dh_gen_fail, told apart by `id`.
struct DhGenAnswer {
    std::uint32_t id = 0;
    QByteArray nonce;
    QByteArray serverNonce;
    QByteArray newNonceHash;
};

// Boxed encodings (constructor id first).
QByteArray encodeReqPQMulti(const QByteArray& nonce);
QByteArray encodeResPQ(const ResPQ& v);
QByteArray encodePQInnerData(const PQInnerData& v);
QByteArray encodeReqDHParams(const ReqDHParams& v);
QByteArray encodeServerDHParamsOk(const ServerDHParamsOk& v);
QByteArray encodeServerDHInnerData(const ServerDHInnerData& v);
QByteArray encodeClientDHInnerData(const ClientDHInnerData& v);
QByteArray encodeSetClientDHParams(const SetClientDHParams& v);
QByteArray encodeDhGenAnswer(const DhGenAnswer& v);

// Readers of the fields, the constructor id already consumed. A short body
// fails with RangeError.
QByteArray decodeReqPQMulti(TlDecoder& d);
ResPQ decodeResPQ(TlDecoder& d);
PQInnerData decodePQInnerData(TlDecoder& d);
ReqDHParams decodeReqDHParams(TlDecoder& d);
ServerDHParamsOk decodeServerDHParamsOk(TlDecoder& d);
ServerDHInnerData decodeServerDHInnerData(TlDecoder& d);
ClientDHInnerData decodeClientDHInnerData(TlDecoder& d);
SetClientDHParams decodeSetClientDHParams(TlDecoder& d);
DhGenAnswer decodeDhGenAnswer(std::uint32_t id, TlDecoder& d);

} // namespace hs

} // namespace korallo
