#pragma once

// The session file: the auth keys, salt, DC and peer cache that keep an
// account signed in across restarts. The auth keys are the account's
// credentials: with a file key (from the system's protected key storage) the
// whole file is sealed; without one the keys are left out of the file.

#include "base/clock.h"
#include "base/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace korallo {

class MtpSession;
class PeerCache;
struct ServiceConfig;

struct SessionData {
    QByteArray authKey;  // empty: none
    QByteArray authKeyId;
    int dcId = 4;
    QString hostname;
    std::int64_t appId = 0;
    std::int64_t salt = 0;
    std::optional<kelpbox::Json> peers;
    std::map<int, QByteArray> dcKeys;
    // Seconds the service's clock is ahead of this machine's; written when not 0.
    std::int64_t timeOffset = 0;

    // The JSON layout, keys in their fixed order; `withKeys` false leaves
    // "key" null and "dc_keys" out.
    QByteArray toJsonBytes(bool withKeys) const;
    // The JSON layout; a wrong type fails with TypeError, bad JSON with FormatError.
    static SessionData fromJsonBytes(const QByteArray& bytes);
};

// Sealed files start with this tag, then AES-256-GCM of the JSON.
inline constexpr char kSealedSessionTag[] = "KBSESS1\n";

// The file's bytes: sealed under `fileKey` (32 bytes), or the JSON without
// the keys when there is no file key.
QByteArray sessionFileBytes(const SessionData& data, const QByteArray& fileKey, kelpbox::Random& random);
// Reads either form. `wasPlain` tells the caller to write it again in the protected form.
SessionData readSessionFileBytes(const QByteArray& bytes, const QByteArray& fileKey, bool* wasPlain = nullptr);

// Replaces the file atomically (write aside, then rename over it); the file
// is small, so this runs in place. FileSystemError on failure.
void saveSessionFile(const QString& path, const SessionData& data, const ServiceConfig& config);
// "Session file not found" (FileSystemError) for a missing file.
SessionData loadSessionFile(const QString& path, const ServiceConfig& config, bool* wasPlain = nullptr);

struct LoadedSession {
    bool needsRewrite = false; // a plain file with keys: write it protected
    QString error;             // why nothing (or only part) was taken
};
// The client's start-up read: key, salt and the service's time, then the DC
// (when at least 1), then the peers, then the per-DC keys; a failure keeps
// what came before it.
LoadedSession loadSessionInto(const QString& path, MtpSession& session, PeerCache& peers,
                              std::map<int, QByteArray>& dcKeys, int& dcId, const ServiceConfig& config);

} // namespace korallo
