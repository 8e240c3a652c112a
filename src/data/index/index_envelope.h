#pragma once

// How an encrypted drive's index travels: the plain index document, still
// holding its "crypto" key, sealed with the drive key and wrapped as
// {"app":"kelpbox","encrypted":true,"crypto":{...},"data":Base64(container)}.
// The settings stay readable outside so that another device can ask for the passphrase.

#include "base/json.h"
#include "data/crypto/drive_crypto.h"
#include "data/index/drive_index.h"

#include <QByteArray>
#include <QCoroTask>

namespace kelpbox {

struct IndexEnvelope {
    CryptoConfig crypto;
    QByteArray data; // the sealed plain document

    // "encrypted" is true: the object is an envelope, not an index.
    static bool isEnvelope(const Json& json);
    // Seals `index`, which must have encryption settings (ArgumentError otherwise).
    [[nodiscard]] static QCoro::Task<IndexEnvelope> seal(DriveIndex index, DriveCrypto key);

    Json toJson() const;
    // TypeError for a missing or mistyped "crypto" or "data", FormatError for bad Base64.
    static IndexEnvelope fromJson(const Json& json);
    // What is read of a pinned document, which may be an envelope or a plain
    // index: the keys of both (see JsonShape).
    static const JsonShape& documentShape();

    // The inner index object; DriveCryptoException when the key does not open it.
    [[nodiscard]] QCoro::Task<Json> open(DriveCrypto key) const;

    bool operator==(const IndexEnvelope&) const = default;
};

} // namespace kelpbox
