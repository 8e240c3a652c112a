#pragma once

// A fault-run device's record of the indexes it read and published, in
// "index.log" of its folder, one JSON object a line, written before the call
// goes so that a kill leaves it behind:
//   {"read":SHA,"at":MS,"message":M}   ("read":null when nothing was pinned,
//                                       with "asked":MS, when the read went out)
//   {"publish":SHA,"on":SHA,"at":MS,"message":M,"revision":R,"lineage":BOOL,
//    "items":{ID:[NAME,FAV,TRASHED,FOLDER,MESSAGES (a file's),CHANGED_BY]}}
//   {"wiped":MS}                        (the run started the device over)
// SHA is the first 16 hex digits of the document's SHA-256, as the servers
// record each document a message carries; "on" is the last index this
// process read before the publish (null: none), "message" the message it
// edits (null: a new one), and "pinGone" says that a read since found nothing
// pinned: such a publish is built on what the device held, not on that read. Sealed indexes are opened with the passphrase, so
// the checker sees what every publish held and which read it was built on.

#include "data/crypto/drive_crypto.h"
#include "data/index/drive_index.h"
#include "data/index/index_envelope.h"

#include "base/json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <map>
#include <optional>

namespace kelpbox::testing {

class IndexLog {
public:
    IndexLog(QString path, QString passphrase) : path_(std::move(path)), passphrase_(std::move(passphrase)) {}

    static QByteArray shaOf(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
    }

    void read(const QByteArray& bytes, std::int64_t message) {
        lastRead_ = shaOf(bytes);
        pinGone_ = false;
        write({{"read", lastRead_.toStdString()}, {"at", QDateTime::currentMSecsSinceEpoch()}, {"message", message}});
    }

    // `asked`: when the read went out. A pin that landed after it may still
    // have come after the server's answer.
    void readNothing(qint64 asked) {
        pinGone_ = true;
        write({{"read", Json()}, {"at", QDateTime::currentMSecsSinceEpoch()}, {"asked", asked}, {"message", Json()}});
    }

    QCoro::Task<> publish(QByteArray bytes, std::optional<std::int64_t> message) {
        Json line = {{"publish", shaOf(bytes).toStdString()},
                     {"on", lastRead_.isEmpty() ? Json() : Json(lastRead_.toStdString())},
                     {"at", QDateTime::currentMSecsSinceEpoch()},
                     {"message", message ? Json(*message) : Json()},
                     {"pinGone", pinGone_}};
        try {
            Json plain = jsonParse(bytes);
            if (IndexEnvelope::isEnvelope(plain)) {
                const IndexEnvelope envelope = IndexEnvelope::fromJson(plain);
                plain = co_await envelope.open(co_await keyFor(envelope.crypto));
            }
            const DriveIndex index = DriveIndex::fromJson(plain);
            Json items = Json::object();
            auto stamp = [](const std::optional<QString>& by) { return by ? Json(toStd(*by)) : Json(); };
            for (const StoredFolder& f : index.folders)
                items[toStd(f.id)] = Json::array({toStd(f.name), f.fav, f.trashed.has_value(),
                                                  toStd(f.parentId.value_or(QString())), Json::array(), stamp(f.changedBy)});
            for (const StoredFile& f : index.files) {
                Json messages = Json::array();
                for (std::int64_t id : f.messageIds())
                    messages.push_back(id);
                items[toStd(f.id)] = Json::array({toStd(f.name), f.fav, f.trashed.has_value(),
                                                  toStd(f.folderId.value_or(QString())), messages, stamp(f.changedBy)});
            }
            line["revision"] = index.revision;
            line["lineage"] = !index.lineage.isEmpty();
            line["items"] = items;
        } catch (const std::exception&) {
            // Unread (no passphrase): the checker cannot tell what it held.
        }
        write(line);
    }

private:
    QCoro::Task<DriveCrypto> keyFor(CryptoConfig settings) {
        const QByteArray name = jsonDump(settings.toJson());
        if (const auto known = keys_.find(name); known != keys_.end()) {
            DriveCrypto cached = known->second;
            co_return cached;
        }
        if (passphrase_ == QLatin1String("-"))
            throw std::runtime_error("no passphrase");
        DriveCrypto key = co_await DriveCrypto::derive(passphrase_, settings);
        keys_.insert_or_assign(name, key);
        co_return key;
    }

    void write(const Json& line) const {
        QFile file(path_);
        if (file.open(QIODevice::Append))
            file.write(jsonDump(line) + '\n');
    }

    QString path_;
    QString passphrase_;
    QByteArray lastRead_;
    bool pinGone_ = false;
    std::map<QByteArray, DriveCrypto> keys_;
};

} // namespace kelpbox::testing
