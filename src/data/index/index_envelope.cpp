/*
 * Turns an encrypted drive's index into a sealed wrapper and back. Sealing dumps the index and
 * encrypts the bytes, the JSON form carries them as Base64 text, and opening decrypts them into
 * the inner JSON object, which the caller still has to read as an index.
 */
#include "data/index/index_envelope.h"

#include <utility>

namespace kelpbox {

namespace {

// Holds its own copy of the data: the envelope may be gone before the task ends.
QCoro::Task<Json> openIndex(QByteArray data, DriveCrypto key) {
    const QByteArray plain = co_await key.decryptBytes(std::move(data));
    co_return jsonParseObject(plain, DriveIndex::documentShape());
}

} // namespace

bool IndexEnvelope::isEnvelope(const Json& json) {
    auto it = json.find("encrypted");
    // A missing key or a value of another type, such as the text "true", counts as a plain index;
    // the type test must come first because get<bool> throws on a non-boolean.
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

QCoro::Task<IndexEnvelope> IndexEnvelope::seal(DriveIndex index, DriveCrypto key) {
    if (!index.crypto)
        throw ArgumentError(QStringLiteral("Only an encrypted drive's index is sealed"));
    const CryptoConfig crypto = *index.crypto;
    QByteArray sealed = co_await key.encryptBytes(index.toDocument());
    co_return IndexEnvelope{crypto, std::move(sealed)};
}

Json IndexEnvelope::toJson() const {
    Json j = Json::object();
    j["app"] = "kelpbox";
    j["encrypted"] = true;
    j["crypto"] = crypto.toJson();
    j["data"] = data.toBase64().toStdString();
    return j;
}

const JsonShape& IndexEnvelope::documentShape() {
    static const JsonShape shape = DriveIndex::documentShape().with(
        {{"encrypted", JsonShape::boolean(), JsonNeed::added}, {"data", JsonShape::text(), JsonNeed::required}});
    return shape;
}

IndexEnvelope IndexEnvelope::fromJson(const Json& json) {
    IndexEnvelope e;
    e.crypto = CryptoConfig::fromJson(jsonObject(json, "crypto"));
    e.data = jsonBase64(json, "data");
    return e;
}

QCoro::Task<Json> IndexEnvelope::open(DriveCrypto key) const { return openIndex(data, std::move(key)); }

} // namespace kelpbox
