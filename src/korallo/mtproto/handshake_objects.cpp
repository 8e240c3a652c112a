/*
 * Turns the structs of the auth-key exchange into TL bytes and back, one encode/decode pair per
 * object. An encoder starts with the constructor id, while a decoder begins at the first field, so
 * the id must be read from the same TlDecoder beforehand. The order of the calls is the wire
 * format itself: a field moved or added on one side must be changed the same way on the other. No
 * function here keeps state or compares nonces; that is left to the callers.
 */
#include "korallo/mtproto/handshake_objects.h"

#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

namespace korallo::hs {

// The nonce goes out with its length unchecked, yet decodeReqPQMulti takes exactly 16 bytes, so
// the caller must pass that size.
QByteArray encodeReqPQMulti(const QByteArray& nonce) {
    TlEncoder e;
    e.writeUint32(kReqPqMulti);
    e.writeRaw(nonce);
    return e.toBytes();
}

QByteArray encodeResPQ(const ResPQ& v) {
    TlEncoder e;
    e.writeUint32(kResPQ);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeBytes(v.pq);
    // A TL vector is its own constructor id, a 32-bit count, then the elements. Two fingerprints
    // thus take 4 + 4 + 2 * 8 = 24 bytes.
    e.writeUint32(TlEncoder::kVectorId);
    e.writeUint32(std::uint32_t(v.fingerprints.size()));
    for (std::int64_t f : v.fingerprints)
        e.writeInt64(f);
    return e.toBytes();
}

// Unlike the other objects, this one puts its numbers before the nonces, so the raw fields start
// at an offset that depends on the lengths of pq, p and q.
QByteArray encodePQInnerData(const PQInnerData& v) {
    TlEncoder e;
    e.writeUint32(kPQInnerData);
    e.writeBytes(v.pq);
    e.writeBytes(v.p);
    e.writeBytes(v.q);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeRaw(v.newNonce);
    return e.toBytes();
}

QByteArray encodeReqDHParams(const ReqDHParams& v) {
    TlEncoder e;
    e.writeUint32(kReqDHParams);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeBytes(v.p);
    e.writeBytes(v.q);
    e.writeInt64(v.publicKeyFingerprint);
    e.writeBytes(v.encryptedData);
    return e.toBytes();
}

QByteArray encodeServerDHParamsOk(const ServerDHParamsOk& v) {
    TlEncoder e;
    e.writeUint32(kServerDHParamsOk);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeBytes(v.encryptedAnswer);
    return e.toBytes();
}

QByteArray encodeServerDHInnerData(const ServerDHInnerData& v) {
    TlEncoder e;
    e.writeUint32(kServerDHInnerData);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeInt32(v.g);
    e.writeBytes(v.dhPrime);
    e.writeBytes(v.gA);
    e.writeInt32(v.serverTime);
    return e.toBytes();
}

QByteArray encodeClientDHInnerData(const ClientDHInnerData& v) {
    TlEncoder e;
    e.writeUint32(kClientDHInnerData);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeInt64(v.retryId);
    e.writeBytes(v.gB);
    return e.toBytes();
}

QByteArray encodeSetClientDHParams(const SetClientDHParams& v) {
    TlEncoder e;
    e.writeUint32(kSetClientDHParams);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeBytes(v.encryptedData);
    return e.toBytes();
}

// The three possible answers share one layout, so the caller selects the kind through v.id, which
// is written as given.
QByteArray encodeDhGenAnswer(const DhGenAnswer& v) {
    TlEncoder e;
    e.writeUint32(v.id);
    e.writeRaw(v.nonce);
    e.writeRaw(v.serverNonce);
    e.writeRaw(v.newNonceHash);
    return e.toBytes();
}

QByteArray decodeReqPQMulti(TlDecoder& d) { return d.readRawBytes(16); }

ResPQ decodeResPQ(TlDecoder& d) {
    ResPQ v;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.pq = d.readBytes();
    d.readUint32(); // the vector's constructor id, not checked
    const std::uint32_t count = d.readUint32();
    // The count comes from the peer and nothing is reserved for it up front; a count larger than
    // the body ends in the reader's RangeError.
    for (std::uint32_t i = 0; i < count; ++i)
        v.fingerprints.append(d.readInt64());
    return v;
}

PQInnerData decodePQInnerData(TlDecoder& d) {
    PQInnerData v;
    v.pq = d.readBytes();
    v.p = d.readBytes();
    v.q = d.readBytes();
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    // The new nonce is an int256, twice as long as the other two; reading 16 here would silently
    // leave half of it unread.
    v.newNonce = d.readRawBytes(32);
    return v;
}

ReqDHParams decodeReqDHParams(TlDecoder& d) {
    ReqDHParams v;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.p = d.readBytes();
    v.q = d.readBytes();
    v.publicKeyFingerprint = d.readInt64();
    v.encryptedData = d.readBytes();
    return v;
}

ServerDHParamsOk decodeServerDHParamsOk(TlDecoder& d) {
    ServerDHParamsOk v;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.encryptedAnswer = d.readBytes();
    return v;
}

// Reading stops after serverTime and does not require the end of the input, so bytes that follow
// the object stay in the decoder.
ServerDHInnerData decodeServerDHInnerData(TlDecoder& d) {
    ServerDHInnerData v;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.g = d.readInt32();
    v.dhPrime = d.readBytes();
    v.gA = d.readBytes();
    v.serverTime = d.readInt32();
    return v;
}

ClientDHInnerData decodeClientDHInnerData(TlDecoder& d) {
    ClientDHInnerData v;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.retryId = d.readInt64();
    v.gB = d.readBytes();
    return v;
}

SetClientDHParams decodeSetClientDHParams(TlDecoder& d) {
    SetClientDHParams v;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.encryptedData = d.readBytes();
    return v;
}

// The caller has already consumed the id to recognise the answer, so it is handed in and stored
// unchecked, letting later code tell the three kinds apart.
DhGenAnswer decodeDhGenAnswer(std::uint32_t id, TlDecoder& d) {
    DhGenAnswer v;
    v.id = id;
    v.nonce = d.readRawBytes(16);
    v.serverNonce = d.readRawBytes(16);
    v.newNonceHash = d.readRawBytes(16);
    return v;
}

} // namespace korallo::hs
