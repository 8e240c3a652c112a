#include "data/index/local_drive_state.h"

#include <utility>

namespace kelpbox {

namespace {

// A list that may be missing or null; every element goes through `read`.
template <typename Read>
void readList(const Json& json, const char* key, Read&& read) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return;
    for (const auto& element : jsonArray(json, key))
        read(element);
}

} // namespace

std::int64_t PendingUpload::uploadedBytes() const {
    std::int64_t total = 0;
    for (const auto& p : parts)
        total += p.size;
    return total;
}

PendingUpload PendingUpload::copyWith(std::optional<QList<StoredPart>> newParts,
                                      std::optional<StoredPart> newThumb) const {
    PendingUpload next = *this;
    if (newParts)
        next.parts = std::move(*newParts);
    if (newThumb)
        next.thumb = std::move(newThumb);
    return next;
}

Json PendingUpload::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(id);
    j["name"] = toStd(name);
    j["size"] = size;
    j["folderId"] = jsonOrNull(folderId);
    j["partSize"] = partSize;
    j["enc"] = enc;
    j["parts"] = storedPartsToJson(parts);
    if (thumb)
        j["thumb"] = storedPartToJson(*thumb);
    j["started"] = toStd(toIso8601(started));
    jsonPutOpt(j, "source", source);
    return j;
}

PendingUpload PendingUpload::fromJson(const Json& json) {
    PendingUpload u;
    u.id = jsonString(json, "id");
    u.name = jsonString(json, "name");
    u.size = jsonInt(json, "size");
    u.folderId = jsonOptString(json, "folderId");
    u.partSize = jsonInt(json, "partSize");
    u.enc = jsonOptBool(json, "enc").value_or(false);
    u.parts = storedPartsFromJson(json, "parts");
    u.thumb = optStoredPartFromJson(json, "thumb");
    u.started = jsonDate(json, "started");
    u.source = jsonOptString(json, "source");
    return u;
}

Json OwnPublish::toJson() const {
    return {{"id", toStd(id)}, {"revision", revision}, {"ops", toJsonList(ops)}};
}

OwnPublish OwnPublish::fromJson(const Json& json) {
    OwnPublish p;
    p.id = jsonString(json, "id");
    p.revision = jsonInt(json, "revision");
    readList(json, "ops", [&](const Json& e) { p.ops.append(IndexOp::fromJson(jsonAsObject(e, "ops"))); });
    return p;
}

LocalDriveState LocalDriveState::copyWith(Changes c) const {
    LocalDriveState next = *this;
    if (c.index)
        next.index = std::move(*c.index);
    if (c.pendingOps)
        next.pendingOps = std::move(*c.pendingOps);
    if (c.forcePush)
        next.forcePush = *c.forcePush;
    if (c.indexMessageId)
        next.indexMessageId = c.indexMessageId;
    if (c.pendingDeletes)
        next.pendingDeletes = std::move(*c.pendingDeletes);
    if (c.pendingUploads)
        next.pendingUploads = std::move(*c.pendingUploads);
    if (c.skippedImports)
        next.skippedImports = std::move(*c.skippedImports);
    if (c.ownPublishes)
        next.ownPublishes = std::move(*c.ownPublishes);
    return next;
}

Json LocalDriveState::toJson() const {
    Json j = Json::object();
    j["index"] = index.toJson();
    Json rest = keysAfterIndex();
    for (auto it = rest.begin(); it != rest.end(); ++it)
        j[it.key()] = std::move(*it);
    return j;
}

QByteArray LocalDriveState::toDocument() const {
    // The index is nearly all of the file: written straight to text and spliced in.
    const QByteArray rest = jsonDump(keysAfterIndex()); // {"ops":...}
    return QByteArray("{\"index\":") + index.toDocument() + ',' + rest.mid(1);
}

Json LocalDriveState::keysAfterIndex() const {
    Json j = Json::object();
    j["ops"] = toJsonList(pendingOps);
    j["forcePush"] = forcePush;
    j["indexMessageId"] = jsonOrNull(indexMessageId);
    Json deletes = Json::array();
    for (auto id : pendingDeletes)
        deletes.push_back(id);
    j["pendingDeletes"] = std::move(deletes);
    j["uploads"] = toJsonList(pendingUploads);
    j["skipped"] = toJsonList(skippedImports);
    if (!ownPublishes.isEmpty())
        j["publishes"] = toJsonList(ownPublishes);
    return j;
}

LocalDriveState LocalDriveState::fromJson(const Json& json) {
    LocalDriveState s;
    s.index = DriveIndex::fromJson(jsonObject(json, "index"));
    readList(json, "ops", [&](const Json& e) { s.pendingOps.append(IndexOp::fromJson(jsonAsObject(e, "ops"))); });
    if (auto force = jsonOptBool(json, "forcePush"))
        s.forcePush = *force;
    else
        s.forcePush = jsonOptBool(json, "dirty").value_or(false); // the flag's older name
    s.indexMessageId = jsonOptInt(json, "indexMessageId");
    readList(json, "pendingDeletes", [&](const Json& e) { s.pendingDeletes.append(jsonAsInt(e, "pendingDeletes")); });
    readList(json, "uploads",
             [&](const Json& e) { s.pendingUploads.append(PendingUpload::fromJson(jsonAsObject(e, "uploads"))); });
    readList(json, "skipped",
             [&](const Json& e) { s.skippedImports.append(SkippedImport::fromJson(jsonAsObject(e, "skipped"))); });
    readList(json, "publishes",
             [&](const Json& e) { s.ownPublishes.append(OwnPublish::fromJson(jsonAsObject(e, "publishes"))); });
    return s;
}

} // namespace kelpbox
