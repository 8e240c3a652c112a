/*
 * Turns a session into JSON bytes and back, seals them when there is a file key, and reads or
 * replaces the file that holds them. Saving goes through sessionFileBytes, which picks the form by
 * whether the file key is empty; loading goes through readSessionFileBytes, which picks it by the
 * leading tag. loadSessionInto sits on top: it turns a failed read into an error text and copies
 * the parsed fields into the client's live objects.
 */
#include "korallo/client/session_file.h"

#include "base/errors.h"
#include "korallo/client/peer_cache.h"
#include "korallo/crypto/aes.h"
#include "korallo/mtproto/message_crypto.h"
#include "korallo/mtproto/service_config.h"
#include "korallo/session/session.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

namespace korallo {

using kelpbox::Json;

namespace {

// Qt's default decoding skips characters outside the base64 alphabet, so damaged text gives other
// or fewer bytes, not an error.
QByteArray fromBase64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }
std::string toBase64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Absent or null give none; anything but a string is a type error.
std::optional<QByteArray> optBase64(const Json& o, const char* key) {
    auto text = kelpbox::jsonOptString(o, key);
    if (!text)
        return std::nullopt;
    return QByteArray::fromBase64(text->toLatin1());
}

// Takes two forms: the number toJsonBytes writes, or base64 text whose first 8 bytes are a
// little-endian integer, so 01 followed by seven zero bytes gives 1. Absent or null gives 0.
std::int64_t readSalt(const Json& o) {
    auto it = o.find("salt");
    if (it == o.end() || it->is_null())
        return 0;
    if (it->is_string()) {
        const QByteArray bytes = fromBase64(it->get<std::string>());
        // The read below takes 8 bytes from a bare pointer and cannot see the length, so shorter
        // input has to stop here.
        if (bytes.size() < 8)
            throw kelpbox::FormatError(QStringLiteral("Session salt is shorter than 8 bytes"));
        return qFromLittleEndian<std::int64_t>(bytes.constData());
    }
    return kelpbox::jsonInt(o, "salt");
}

} // namespace

QByteArray SessionData::toJsonBytes(bool withKeys) const {
    Json o = Json::object();
    const bool key = withKeys && !authKey.isEmpty();
    o["key"] = key ? Json(toBase64(authKey)) : Json(nullptr);
    // Written even when the key is withheld. It is computed from authKey, not copied from
    // authKeyId, so data parsed from a keyless file and written again gets a null hash.
    o["hash"] = authKey.isEmpty() ? Json(nullptr) : Json(toBase64(authKeyHash(authKey)));
    o["salt"] = salt;
    o["hostname"] = kelpbox::toStd(hostname);
    o["app_id"] = appId;
    o["dc_id"] = dcId;
    if (peers)
        o["peers"] = *peers;
    if (withKeys && !dcKeys.empty()) {
        Json keys = Json::object();
        for (const auto& [dc, k] : dcKeys)
            keys[std::to_string(dc)] = toBase64(k);
        o["dc_keys"] = std::move(keys);
    }
    if (timeOffset != 0)
        o["time_offset"] = timeOffset;
    return kelpbox::jsonDump(o);
}

SessionData SessionData::fromJsonBytes(const QByteArray& bytes) {
    const Json o = kelpbox::jsonParseObject(bytes);
    SessionData d;
    d.authKey = optBase64(o, "key").value_or(QByteArray());
    d.authKeyId = optBase64(o, "hash").value_or(QByteArray());
    d.salt = readSalt(o);
    d.hostname = kelpbox::jsonOptString(o, "hostname").value_or(QString());
    d.appId = kelpbox::jsonOptInt(o, "app_id").value_or(0);
    d.dcId = int(kelpbox::jsonOptInt(o, "dc_id").value_or(4));
    if (auto it = o.find("peers"); it != o.end() && !it->is_null())
        d.peers = kelpbox::jsonAsObject(*it, "peers");
    // More lenient than the fields above: a value that is not an object is passed over, and so is
    // an entry whose name is not a decimal int or whose value is not a string. The other entries
    // still load.
    if (auto it = o.find("dc_keys"); it != o.end() && it->is_object()) {
        for (const auto& [dc, value] : it->items()) {
            bool number = false;
            const int id = QString::fromStdString(dc).toInt(&number, 10);
            if (number && value.is_string())
                d.dcKeys[id] = fromBase64(value.get<std::string>());
        }
    }
    d.timeOffset = kelpbox::jsonOptInt(o, "time_offset").value_or(0);
    return d;
}

QByteArray sessionFileBytes(const SessionData& data, const QByteArray& fileKey, kelpbox::Random& random) {
    if (fileKey.isEmpty())
        return data.toJsonBytes(false);
    // The tag goes in front unsealed, since the reader needs it to tell the two forms apart. Each
    // seal draws a new 12-byte nonce, because GCM loses its protection when a nonce repeats under
    // one key.
    return QByteArray(kSealedSessionTag) + aesGcmSeal(data.toJsonBytes(true), fileKey, random.bytes(12));
}

SessionData readSessionFileBytes(const QByteArray& bytes, const QByteArray& fileKey, bool* wasPlain) {
    const QByteArray tag(kSealedSessionTag);
    if (bytes.startsWith(tag)) {
        if (fileKey.isEmpty())
            throw kelpbox::StateError(QStringLiteral("The session file is sealed and no file key is set"));
        if (wasPlain)
            *wasPlain = false;
        return SessionData::fromJsonBytes(aesGcmOpen(bytes.sliced(tag.size()), fileKey));
    }
    SessionData d = SessionData::fromJsonBytes(bytes);
    // An untagged file without keys reports false: it holds no key to protect, so it calls for no
    // rewrite.
    if (wasPlain)
        *wasPlain = !d.authKey.isEmpty() || !d.dcKeys.empty();
    return d;
}

void saveSessionFile(const QString& path, const SessionData& data, const ServiceConfig& config) {
    const QByteArray bytes = sessionFileBytes(data, config.sessionFileKey, *config.random);
    // A QSaveFile destroyed without a successful commit discards what was written, so a failed
    // open or short write leaves the previous file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw kelpbox::FileSystemError(QStringLiteral("Cannot write the session file: ") + file.errorString(), path);
}

SessionData loadSessionFile(const QString& path, const ServiceConfig& config, bool* wasPlain) {
    QFile file(path);
    if (!file.exists())
        throw kelpbox::FileSystemError(QStringLiteral("Session file not found"), path);
    if (!file.open(QIODevice::ReadOnly))
        throw kelpbox::FileSystemError(QStringLiteral("Cannot read the session file: ") + file.errorString(), path);
    return readSessionFileBytes(file.readAll(), config.sessionFileKey, wasPlain);
}

LoadedSession loadSessionInto(const QString& path, MtpSession& session, PeerCache& peers,
                              std::map<int, QByteArray>& dcKeys, int& dcId, const ServiceConfig& config) {
    LoadedSession out;
    SessionData d;
    bool wasPlain = false;
    // Nothing live has been touched yet, so a failure here leaves the session, peers and DC as
    // they were.
    try {
        d = loadSessionFile(path, config, &wasPlain);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
        return out;
    }
    // Without a key in the file the session keeps the one it has, while salt and time offset are
    // set either way.
    if (!d.authKey.isEmpty())
        session.setAuthKey(d.authKey);
    session.setSalt(d.salt);
    session.setTimeOffset(d.timeOffset);
    if (d.dcId >= 1)
        dcId = d.dcId;
    if (d.peers) {
        try {
            peers.loadJson(*d.peers);
        } catch (const std::exception& e) {
            // The key, salt, time and DC set above stay; the per-DC keys are not copied and
            // needsRewrite stays false.
            out.error = QString::fromUtf8(e.what());
            return out;
        }
    }
    for (const auto& [dc, key] : d.dcKeys)
        dcKeys[dc] = key;
    // A plain file with keys in it is rewritten protected as soon as there is a file key.
    out.needsRewrite = wasPlain && !config.sessionFileKey.isEmpty();
    return out;
}

} // namespace korallo
