#pragma once

// The fault run's device that follows the drive's written rules alone, as
// another program may: it keeps the drive in a state file of its own, reads
// the pinned index (keys it does not know ignored), replays its log over it
// with plain apply and publishes one revision above the larger of the one it
// read and its own, writing back only the keys those rules name; it deletes
// for good with one removal per file and folder, and deletes their messages
// at the start of its next sync, before it publishes. It makes folders and
// edits items; it neither uploads nor imports. Each change is followed by a
// sync, as there; nothing else starts one.
// Commands (one a line, "SEQ VERB ARGS", answered "ok SEQ ..." or "err SEQ ..."):
// create, renameFile, renameFolder, moveFile, moveFolder, fav, trashFile,
// trashFolder, restore, forget, emptyTrash, sync, state, clock, offline, online,
// publishLate MS (its next publish waits that long between its read and its edit).
// Its publishes and deletes leave trace lines: "log parts sent M" for each
// index message it sends, "log parts published START END message M revision
// R" (milliseconds of the machine's clock) and "log parts deleted [ids]", and
// what it read and published goes to "index.log" (faultrun_index_log.h).

#include "faultrun_index_log.h"

#include "data/crypto/drive_crypto.h"
#include "data/index/index_envelope.h"
#include "data/repository/drive_edits.h"
#include "data/repository/storage_backend.h"

#include "base/errors.h"
#include "base/json.h"
#include "models/telegram_exceptions.h"
#include "support/line_channel.h"
#include "support/storage/parts_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <deque>
#include <map>
#include <memory>

namespace kelpbox::testing {

class PartsDevice {
public:
    PartsDevice(std::shared_ptr<StorageBackend> backend, QString folder, QString passphrase)
        : backend_(std::move(backend)), path_(folder + QStringLiteral("/support/kelpbox/parts_state.json")),
          passphrase_(passphrase), indexLog_(folder + QStringLiteral("/index.log"), passphrase) {
        load();
    }

    void take(const QByteArray& line) {
        queue_.push_back(line);
        if (!busy_)
            drain();
    }

private:
    // The drive as it keeps it: the index, its log, the messages still to
    // delete and the index message.
    struct State {
        DriveIndex index;
        QList<IndexOp> ops;
        QList<std::int64_t> deletes;
        std::optional<std::int64_t> message;
    };

    void load() {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const Json j = jsonParse(file.readAll());
        state_.index = DriveIndex::fromJson(j["index"]);
        for (const Json& op : j["ops"])
            state_.ops.append(IndexOp::fromJson(op));
        for (const Json& id : j["deletes"])
            state_.deletes.append(id.get<std::int64_t>());
        if (j["message"].is_number_integer())
            state_.message = j["message"].get<std::int64_t>();
    }

    void save() const {
        Json j = Json::object();
        j["index"] = partsOnly(state_.index).toJson();
        j["ops"] = toJsonList(state_.ops);
        Json deletes = Json::array();
        for (std::int64_t id : state_.deletes)
            deletes.push_back(id);
        j["deletes"] = deletes;
        j["message"] = jsonOrNull(state_.message);
        QDir().mkpath(QFileInfo(path_).path());
        QSaveFile file(path_);
        const QByteArray bytes = jsonDump(j);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw FileSystemError(QStringLiteral("Cannot write ") + path_, path_);
    }

    QCoro::Task<> drain() {
        busy_ = true;
        while (!queue_.empty()) {
            const QList<QByteArray> words = queue_.front().split(' ');
            queue_.pop_front();
            const QByteArray seq = words.value(0);
            bool changed = false;
            try {
                const QByteArray result = co_await run(words, changed);
                sayLine("ok " + seq + (result.isEmpty() ? QByteArray() : " " + result));
            } catch (const std::exception& e) {
                sayLine("err " + seq + " " + errorText(e).toUtf8().replace('\n', ' '));
            }
            // A recorded change starts a sync; a failed one waits for the next.
            if (changed) {
                try {
                    co_await sync();
                } catch (const std::exception& e) {
                    sayLine(QByteArray("log parts sync: ") + errorText(e).toUtf8().replace('\n', ' '));
                }
            }
        }
        busy_ = false;
    }

    // Applies and logs `ops`; the messages of what they delete go at the next sync.
    void record(const QList<IndexOp>& ops, const QList<std::int64_t>& deletes = {}) {
        for (const IndexOp& op : ops)
            state_.index = op.apply(state_.index);
        state_.ops += ops;
        for (std::int64_t id : deletes)
            if (!state_.deletes.contains(id))
                state_.deletes.append(id);
        save();
    }

    // A delete for good of `ids` as these rules make it; the ids it removes.
    QByteArray deleteForGood(const QList<QString>& ids) {
        const PartsDeletion deletion = partsDeleteForever(state_.index, ids);
        record(deletion.ops, deletion.messages);
        QByteArrayList gone;
        for (const IndexOp& op : deletion.ops)
            gone.append(jsonString(op.toJson(), "id").toUtf8());
        return gone.join(' ');
    }

    QCoro::Task<QByteArray> run(const QList<QByteArray>& w, bool& changed) {
        const QByteArray verb = w.value(1);
        auto arg = [&w](int i) { return QString::fromUtf8(w.value(i + 2)); };
        auto folderArg = [&](int i) { return arg(i) == QLatin1String("-") ? std::nullopt : std::optional(arg(i)); };
        const DateTime now = SystemClock::instance().now();
        const DriveIndex& index = state_.index;
        if (verb == "clock")
            co_return {}; // its clock is the machine's
        if (verb == "offline" || verb == "online") {
            offline_ = verb == "offline";
            co_return {};
        }
        if (verb == "sync") {
            co_await sync();
            co_return {};
        }
        if (verb == "publishLate") {
            publishLateMs_ = arg(0).toInt();
            co_return {};
        }
        if (verb == "state")
            co_return jsonDump(stateJson());
        changed = true;
        if (verb == "create") {
            const QString id = QStringLiteral("p%1%2")
                                   .arg(QString::number(toEpochMicros(now), 36))
                                   .arg(QString::number(SecureRandom::instance().nextBelow(1u << 31), 36));
            record({IndexOp::putFolder(StoredFolder{id, arg(0), folderArg(1), now, std::nullopt, false})});
            co_return id.toUtf8();
        }
        QList<IndexOp> ops;
        if (verb == "renameFile")
            ops = edits::renameFile(arg(0), arg(1), now)(index);
        else if (verb == "renameFolder")
            ops = edits::renameFolder(arg(0), arg(1), now)(index);
        else if (verb == "moveFile")
            ops = edits::moveFile(arg(0), folderArg(1), now)(index);
        else if (verb == "moveFolder") {
            if (folderArg(1) && index.subtree(arg(0)).contains(*folderArg(1)))
                throw ArgumentError(QStringLiteral("A folder can't be moved into itself."));
            ops = edits::moveFolder(arg(0), folderArg(1), now)(index);
        } else if (verb == "fav")
            ops = edits::setFavorite(arg(0), arg(1) == QLatin1String("1"))(index);
        else if (verb == "trashFile")
            ops = edits::trashFile(arg(0), now)(index);
        else if (verb == "trashFolder")
            ops = edits::trashFolder(arg(0), now)(index);
        else if (verb == "restore")
            ops = edits::restore(arg(0))(index);
        else if (verb == "forget")
            co_return deleteForGood({arg(0)});
        else if (verb == "emptyTrash") {
            QList<QString> ids;
            for (const TrashedItem& item : edits::trashOf(index))
                ids.append(item.id);
            co_return deleteForGood(ids);
        } else {
            changed = false;
            throw StateError(QStringLiteral("unknown command"));
        }
        record(ops);
        co_return {};
    }

    void reach() const {
        if (offline_)
            TelegramOfflineException::raise();
    }

    // The drive key that opens `settings`, from the passphrase.
    QCoro::Task<DriveCrypto> keyFor(CryptoConfig settings) {
        const QByteArray name = jsonDump(settings.toJson());
        const auto known = keys_.find(name);
        if (known != keys_.end()) {
            DriveCrypto cached = known->second; // returned by move: the map keeps its own
            co_return cached;
        }
        if (passphrase_ == QLatin1String("-"))
            DriveLockedException::raise();
        DriveCrypto key = co_await DriveCrypto::derive(passphrase_, settings);
        keys_.insert_or_assign(name, key);
        co_return key;
    }

    // The pinned index, read as these rules read it; none when nothing is pinned.
    QCoro::Task<std::optional<std::pair<DriveIndex, std::int64_t>>> fetch() {
        reach();
        const qint64 asked = QDateTime::currentMSecsSinceEpoch();
        const PinnedMessage pinned = co_await backend_->fetchPinnedIndex();
        if (pinned.kind == PinnedMessage::Kind::none)
            indexLog_.readNothing(asked);
        if (pinned.kind != PinnedMessage::Kind::index)
            co_return std::nullopt;
        indexLog_.read(pinned.bytes, pinned.messageId);
        Json j = jsonParse(pinned.bytes);
        if (IndexEnvelope::isEnvelope(j)) {
            const IndexEnvelope envelope = IndexEnvelope::fromJson(j);
            const DriveCrypto key = co_await keyFor(envelope.crypto);
            j = co_await envelope.open(key);
        }
        co_return std::pair{partsOnly(DriveIndex::fromJson(j)), pinned.messageId};
    }

    QCoro::Task<QByteArray> encode(DriveIndex index) {
        if (!index.crypto)
            co_return index.toDocument();
        const DriveCrypto key = co_await keyFor(*index.crypto);
        const IndexEnvelope envelope = co_await IndexEnvelope::seal(index, key);
        co_return jsonDump(envelope.toJson());
    }

    // The index message a new one replaces; a refusal leaves it.
    QCoro::Task<> dropOld(std::int64_t message) {
        QList<std::int64_t> ids;
        ids.append(message);
        try {
            co_await backend_->deleteMessages(ids);
        } catch (const TelegramApiException&) {
        }
    }

    // What goes out over `remote` (none: nothing, or `remote` is taken).
    std::optional<DriveIndex> planned(const std::optional<std::pair<DriveIndex, std::int64_t>>& remote) {
        const std::int64_t next = state_.index.revision + 1;
        if (!state_.ops.isEmpty() && remote)
            return partsPublish(remote->first, state_.ops, state_.index.revision, SystemClock::instance());
        if (!state_.ops.isEmpty() || (!remote && !state_.index.isEmpty()))
            return partsOnly(state_.index.copyWith(DriveIndex::Changes{.revision = next}));
        if (remote && remote->first.isNewerThan(state_.index)) {
            state_.index = remote->first;
            state_.message = remote->second;
            save();
        }
        return std::nullopt;
    }

    // A sync as these rules have it: deletes, the read, the publish.
    QCoro::Task<> sync() {
        if (!state_.deletes.isEmpty()) {
            reach();
            co_await backend_->deleteMessages(state_.deletes);
            deleted(state_.deletes);
            state_.deletes.clear();
            save();
        }
        const std::optional<std::pair<DriveIndex, std::int64_t>> remote = co_await fetch();
        std::optional<std::int64_t> at = remote ? std::optional(remote->second) : state_.message;
        const std::optional<DriveIndex> out = planned(remote);
        if (!out)
            co_return;
        const QByteArray bytes = co_await encode(*out);
        const QString caption = QString::fromUtf8(kIndexCaption);
        if (const int ms = std::exchange(publishLateMs_, 0); ms > 0)
            co_await SystemClock::instance().sleepFor(std::chrono::milliseconds(ms));
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        bool edited = false;
        if (at) {
            try {
                reach();
                co_await indexLog_.publish(bytes, *at);
                co_await backend_->editIndex(*at, bytes, caption);
                if (!remote)
                    co_await backend_->pin(*at);
                edited = true;
            } catch (const TelegramApiException&) {
            }
        }
        if (!edited) {
            reach();
            co_await indexLog_.publish(bytes, std::nullopt);
            const std::int64_t sent = co_await backend_->sendIndex(bytes, caption);
            // Its own message from here on, pinned or not: a refused pin leaves it in the chat.
            sayLine(QByteArray("log parts sent ") + QByteArray::number(sent));
            state_.index = *out;
            state_.ops.clear();
            state_.message = sent;
            save();
            co_await backend_->pin(sent);
            if (at)
                co_await dropOld(*at);
            published(start, out->revision, sent);
            co_return;
        }
        state_.index = *out;
        state_.ops.clear();
        state_.message = *at;
        save();
        published(start, out->revision, *at);
    }

    static void published(qint64 start, std::int64_t revision, std::int64_t message) {
        sayLine(QByteArray("log parts published ") + QByteArray::number(start) + ' ' +
                QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + " message " + QByteArray::number(message) +
                " revision " + QByteArray::number(revision));
    }

    static void deleted(const QList<std::int64_t>& ids) {
        QByteArrayList text;
        for (std::int64_t id : ids)
            text.append(QByteArray::number(id));
        sayLine(QByteArray("log parts deleted [") + text.join(',') + ']');
    }

    // What the harness reads of a device, as the others give it.
    Json stateJson() const {
        const DriveIndex& index = state_.index;
        const QSet<QString> hidden = index.hiddenFolderIds();
        Json out = Json::object();
        Json folders = Json::array(), files = Json::array(), trash = Json::array(), refs = Json::array();
        for (const StoredFolder& f : index.folders)
            if (!hidden.contains(f.id))
                folders.push_back({{"id", toStd(f.id)}, {"name", toStd(f.name)},
                                   {"parent", toStd(f.parentId.value_or(QString()))}, {"fav", f.fav}});
        for (const StoredFile& f : index.files) {
            for (std::int64_t id : f.messageIds())
                refs.push_back(id);
            if (!f.trashed && !(f.folderId && hidden.contains(*f.folderId)))
                files.push_back({{"id", toStd(f.id)}, {"name", toStd(f.name)},
                                 {"folder", toStd(f.folderId.value_or(QString()))}, {"size", f.size}, {"fav", f.fav},
                                 {"enc", f.enc}});
        }
        for (const TrashedItem& t : edits::trashOf(index))
            trash.push_back({{"id", toStd(t.id)}, {"name", toStd(t.name)}, {"folder", t.isFolder}, {"size", t.size}});
        out["folders"] = folders;
        out["files"] = files;
        out["trash"] = trash;
        out["paused"] = Json::array();
        Json deletes = Json::array();
        for (std::int64_t id : state_.deletes)
            deletes.push_back(id);
        out["deletes"] = deletes;
        std::map<QString, Json> folderEntries, fileEntries;
        for (const StoredFolder& d : index.folders)
            folderEntries[d.id] = {{"id", toStd(d.id)}, {"name", toStd(d.name)},
                                   {"parent", toStd(d.parentId.value_or(QString()))}, {"fav", d.fav},
                                   {"trashed", d.trashed.has_value()}};
        for (const StoredFile& i : index.files) {
            Json msgs = Json::array();
            for (const StoredPart& p : i.parts)
                msgs.push_back(p.messageId);
            if (i.thumb)
                msgs.push_back(i.thumb->messageId);
            fileEntries[i.id] = {{"id", toStd(i.id)}, {"name", toStd(i.name)},
                                 {"folder", toStd(i.folderId.value_or(QString()))}, {"size", i.size}, {"fav", i.fav},
                                 {"enc", i.enc}, {"trashed", i.trashed.has_value()}, {"msgs", msgs}};
        }
        Json entries = {{"folders", Json::array()}, {"files", Json::array()}};
        for (const auto& [id, entry] : folderEntries)
            entries["folders"].push_back(entry);
        for (const auto& [id, entry] : fileEntries)
            entries["files"].push_back(entry);
        out["index"] = entries;
        out["revision"] = index.revision;
        out["updatedAt"] = toStd(toIso8601(index.updatedAt));
        out["indexMessage"] = state_.message.value_or(0);
        out["pendingOps"] = state_.ops.size();
        out["refs"] = refs;
        out["held"] = Json::array();
        out["stateFileOk"] = true;
        out["fetchedSealed"] = index.crypto.has_value();
        out["locked"] = false;
        out["parts"] = true;
        return out;
    }

    std::shared_ptr<StorageBackend> backend_;
    QString path_;
    QString passphrase_;
    IndexLog indexLog_;
    State state_;
    std::map<QByteArray, DriveCrypto> keys_;
    std::deque<QByteArray> queue_;
    bool busy_ = false;
    bool offline_ = false;
    int publishLateMs_ = 0;
};

} // namespace kelpbox::testing
