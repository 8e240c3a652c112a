/*
 * Derives new values from the plain drive records and converts skipped imports to and from JSON.
 * Nothing here alters the record it is called on or keeps state between calls. `toJson` and
 * `fromJson` have to agree on keys and on the time unit, so change them together.
 */
#include "models/drive_records.h"

#include <cmath>

namespace kelpbox {

UploadTask UploadTask::copyWith(std::optional<double> newProgress, std::optional<UploadStatus> newStatus,
                                std::optional<QString> newError, std::optional<double> newRate) const {
    UploadTask t = *this;
    if (newProgress)
        t.progress = *newProgress;
    if (newStatus)
        t.status = *newStatus;
    if (newError)
        t.error = std::move(newError);
    if (newRate)
        t.bytesPerSecond = newRate;
    return t;
}

std::optional<std::chrono::seconds> UploadTask::remaining() const {
    if (!bytesPerSecond || *bytesPerSecond <= 0)
        return std::nullopt;
    // With size 1000, progress 0.75 and a rate of 100, 250 bytes are left: 2.5 s, which std::round
    // takes up to 3.
    const double secs = (1.0 - progress) * double(size) / *bytesPerSecond;
    return std::chrono::seconds{std::int64_t(std::round(secs))};
}

Json SkippedImport::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["name"] = toStd(name);
    j["size"] = size;
    j["at"] = toEpochMillis(at);
    // Without a reason the key is left out, not written as null.
    if (reason)
        j["reason"] = toStd(*reason);
    return j;
}

SkippedImport SkippedImport::fromJson(const Json& json) {
    SkippedImport s;
    s.id = jsonString(json, "id");
    s.name = jsonString(json, "name");
    s.size = jsonInt(json, "size");
    s.at = fromEpochMillis(jsonInt(json, "at"));
    s.reason = jsonOptString(json, "reason");
    return s;
}

ChatTarget ChatTarget::savedMessages() {
    return ChatTarget{QStringLiteral("s"), QStringLiteral("Saved Messages"), ChatKind::savedMessages};
}

} // namespace kelpbox
