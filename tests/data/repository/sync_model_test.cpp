// Every interleaving of small scenarios on two or three devices, each built on
// the real merge plan, sync run, edits and keyring rule over an in-memory
// chat. A chat call may lose its answer and a device may die after any step;
// states already seen are not explored again, so the search ends. After each
// complete schedule every device syncs until it is done, and the drive must
// be one walkable tree that lost nothing confirmed, has every part of every
// file, no stray part and, when sealed, opens with its passphrase.

#include "data/repository/drive_edits.h"
#include "data/repository/drive_import.h"
#include "data/repository/drive_keyring.h"
#include "data/repository/storage_backend.h"
#include "data/repository/sync_run.h"

#include "base/virtual_clock.h"
#include "models/telegram_exceptions.h"
#include "support/run_sync.h"

#include <QCryptographicHash>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <map>

using namespace kelpbox;
using kelpbox::testing::runSync;

namespace {

const DateTime kAt{std::chrono::seconds{1'700'000'000}};

// One key per device, all from one passphrase: each device that turns
// encryption on makes its own salt. A fresh device derives whichever it needs.
struct Keys {
    QList<DriveCrypto> keys;
    QList<CryptoConfig> settings;

    int slotOf(const DriveCrypto& key) const { return int(keys.indexOf(key)); }
    std::optional<int> slotOpening(const CryptoConfig& s) const {
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i].opens(s))
                return i;
        return std::nullopt;
    }
};

const Keys& sharedKeys() {
    static const Keys keys = [] {
        Keys k;
        for (int i = 0; i < 3; ++i) {
            auto [key, settings] = runSync(DriveCrypto::create(QStringLiteral("correct horse")));
            k.keys.append(key);
            k.settings.append(settings);
        }
        return k;
    }();
    return keys;
}

struct Message {
    enum Kind { part, index, media } kind = part;
    QString caption;
    std::optional<DriveIndex> document{};
    int sealedWith = -1; // the key slot an index or part is sealed with
    QByteArray digest{}; // what the message holds, for hashing

    Message withDigest() && {
        digest = caption.toUtf8() + char(kind) + char(sealedWith + 1);
        if (document)
            digest += document->toDocument();
        return std::move(*this);
    }
};

struct Chat {
    std::map<std::int64_t, Message> messages;
    std::optional<std::int64_t> pinned;
    std::int64_t nextId = 100;
    std::int64_t acknowledged = 0; // updates given back after a scan

    std::int64_t post(Message m) {
        messages.emplace(nextId, std::move(m).withDigest());
        return nextId++;
    }
    void hash(QCryptographicHash& h) const {
        for (const auto& [id, m] : messages) {
            h.addData(QByteArray::number(qint64(id)) + ':');
            h.addData(m.digest);
        }
        h.addData(QByteArray::number(qint64(pinned.value_or(-1))) + ':' + QByteArray::number(qint64(nextId)) + ':' +
                  QByteArray::number(qint64(acknowledged)));
    }
};

struct Op {
    enum Kind { upload, renameFile, moveFile, moveFolder, trashFile, deleteForever, enableEncryption } kind;
    QString id;
    std::optional<QString> to; // a name or a folder
};

// What users were told was done: the check holds the drive to it.
struct Facts {
    QSet<QString> uploads;
    QSet<QString> deleted;                    // deleted for good, directly
    QHash<QString, QSet<QString>> everIn;     // item -> every folder it sat in on some device
    QHash<QString, QSet<QString>> renamedTo;  // file -> names given
    bool encrypted = false;

    void hash(QCryptographicHash& h) const {
        auto sorted = [](const QSet<QString>& s) {
            QStringList l(s.begin(), s.end());
            l.sort();
            return l.join(QLatin1Char(',')).toUtf8();
        };
        h.addData(sorted(uploads) + '|' + sorted(deleted) + '|' + char(encrypted));
        QStringList keys = renamedTo.keys();
        keys.sort();
        for (const QString& k : keys)
            h.addData(k.toUtf8() + '=' + sorted(renamedTo[k]));
        keys = everIn.keys();
        keys.sort();
        for (const QString& k : keys)
            h.addData(k.toUtf8() + '<' + sorted(everIn[k]));
    }
};

struct Device {
    QString name;
    int slot = 0;
    LocalDriveState saved; // the state file
    QByteArray savedDocument;
    LocalDriveState live;
    KeySet keys;           // kept in the key store: survives a kill
    std::optional<SyncRun> run;
    bool runWanted = false;
    QList<Op> ops;
    int next = 0;           // the next operation
    bool waitingForSync = false; // turning encryption on: the fetch first
    std::optional<PendingUpload> sending;
    bool firstLoad = false;

    // Writes the state file; its document is kept for hashing.
    void write(LocalDriveState state) {
        live = saved = std::move(state);
        savedDocument = saved.toDocument();
    }

    void hash(QCryptographicHash& h) const {
        h.addData(savedDocument);
        if (!(live == saved))
            h.addData(live.toDocument());
        for (const DriveCrypto& k : keys.keys)
            h.addData(QByteArray::number(sharedKeys().slotOf(k)));
        if (keys.locked)
            h.addData(jsonDump(keys.locked->toJson()));
        h.addData(run ? run->fingerprint(saved) : QByteArray("-"));
        h.addData(QByteArray::number(next) + char(runWanted) + char(waitingForSync) + char(firstLoad));
        if (sending)
            h.addData(jsonDump(sending->toJson()));
    }
};

struct World {
    Chat chat;
    QList<Device> devices;
    Facts facts;
    int losses = 0; // answers still allowed to be lost
    int kills = 0;  // devices still allowed to die
    QStringList violations;

    QByteArray hash() const {
        QCryptographicHash h(QCryptographicHash::Sha1);
        chat.hash(h);
        for (const Device& d : devices)
            d.hash(h);
        facts.hash(h);
        h.addData(QByteArray::number(losses) + ':' + QByteArray::number(kills));
        return h.result();
    }
};

class Model {
public:
    explicit Model(const Clock& clock) : clock_(clock) {}
    const Clock& clockRef() const { return clock_; }

    // What a device can do next; each choice is tried in turn.
    struct Choice {
        int device;
        bool lose = false;
        bool kill = false;
    };

    QList<Choice> choices(const World& w) const {
        QList<Choice> out;
        for (int i = 0; i < w.devices.size(); ++i) {
            const Device& d = w.devices[i];
            if (!busy(d) && d.next >= d.ops.size())
                continue;
            out.append(Choice{i});
            if (w.losses > 0 && nextCallsChat(d))
                out.append(Choice{i, true});
            if (w.kills > 0 && (busy(d) || d.next > 0))
                out.append(Choice{i, false, true});
        }
        return out;
    }

    // The step a choice takes, for the trail of a failing schedule.
    static QString describe(const Device& d, const Choice& c) {
        static const char* const steps[] = {"save", "delete", "scan", "acknowledge", "fetch", "copy the index",
                                            "pin", "edit the index", "send the index", "list", "finished"};
        QString what;
        if (c.kill)
            what = QStringLiteral("dies");
        else if (d.sending)
            what = QStringLiteral("sends a part of ") + d.sending->id;
        else if (d.run)
            what = QString::fromLatin1(steps[int(d.run->step())]);
        else if (d.runWanted)
            what = QStringLiteral("starts a sync");
        else {
            const Op& op = d.ops[d.next];
            static const char* const kinds[] = {"upload",          "rename file", "move file", "move folder",
                                                "trash file",      "delete for good", "turn encryption on"};
            what = QString::fromLatin1(kinds[int(op.kind)]) + QLatin1Char(' ') + op.id + QLatin1Char(' ') +
                   op.to.value_or(QString());
        }
        return d.name + QStringLiteral(": ") + what + (c.lose ? QStringLiteral(" (answer lost)") : QString());
    }

    static bool busy(const Device& d) { return d.run || d.runWanted || d.waitingForSync || d.sending; }

    static bool nextCallsChat(const Device& d) {
        if (d.sending)
            return true;
        if (!d.run)
            return false;
        const SyncRun::Step s = d.run->step();
        return s != SyncRun::Step::save && s != SyncRun::Step::finished;
    }

    void take(World& w, const Choice& c) const {
        Device& d = w.devices[c.device];
        if (c.kill) {
            --w.kills;
            return restart(d);
        }
        if (c.lose)
            --w.losses;
        step(w, d, c.lose);
    }

    // A kill: what was not written is gone; the drive loads again and syncs.
    void restart(Device& d) const {
        d.run.reset();
        d.sending.reset();
        d.waitingForSync = false;
        // The user gives up an upload that did not finish.
        LocalDriveState state = d.saved;
        for (const PendingUpload& u : d.saved.pendingUploads)
            state = edits::withoutUpload(state, u.id);
        d.write(state);
        d.runWanted = true;
    }

    void step(World& w, Device& d, bool lose) const {
        if (d.sending)
            return sendPart(w, d, lose);
        if (d.run)
            return stepRun(w, d, lose);
        if (d.runWanted) {
            d.runWanted = false;
            d.run.emplace(d.live, clock_, SyncRun::Options{.firstLoad = d.firstLoad});
            return;
        }
        return startOp(w, d);
    }

    void startOp(World& w, Device& d) const {
        const Op op = d.ops[d.next++];
        const DriveIndex& index = d.live.index;
        auto record = [&](const edits::Build& build) {
            const QList<IndexOp> ops = build(index);
            if (ops.isEmpty())
                return false;
            d.write(edits::recorded(d.live, ops, clock_));
            d.runWanted = true;
            return true;
        };
        switch (op.kind) {
        case Op::upload: {
            std::optional<DriveCrypto> key;
            try {
                key = d.keys.sealingKey(index);
            } catch (const DriveLockedException&) {
                return; // nothing goes out without the key
            }
            PendingUpload u;
            u.id = op.id;
            u.name = op.id + QStringLiteral(".bin");
            u.size = 10;
            u.partSize = 10;
            u.enc = key.has_value();
            u.started = kAt;
            u.sentAfter = d.live.highestKnownMessageId();
            d.write(edits::withUploadRecord(d.live, u));
            d.sending = u;
            return;
        }
        case Op::renameFile:
            if (record(edits::renameFile(op.id, *op.to, kAt)))
                w.facts.renamedTo[op.id].insert(*op.to);
            return;
        case Op::moveFile:
            if (record(edits::moveFile(op.id, op.to, kAt)) && op.to)
                w.facts.everIn[op.id].insert(*op.to);
            return;
        case Op::moveFolder:
            if (record(edits::moveFolder(op.id, op.to, kAt)) && op.to)
                w.facts.everIn[op.id].insert(*op.to);
            return;
        case Op::trashFile:
            record(edits::trashFile(op.id, kAt));
            return;
        case Op::deleteForever:
            if (record(edits::deleteForever({op.id})))
                w.facts.deleted.insert(op.id);
            return;
        case Op::enableEncryption:
            // The pinned index first, as the app does.
            d.waitingForSync = true;
            d.runWanted = true;
            return;
        }
    }

    void sendPart(World& w, Device& d, bool lose) const {
        PendingUpload u = *d.sending;
        const int sealedWith = u.enc ? sharedKeys().slotOf(*d.keys.sealingKey(d.live.index)) : -1;
        const std::int64_t id = w.chat.post(
            Message{Message::part, edits::captionTag(u.id) + QStringLiteral("p=0;"), std::nullopt, sealedWith});
        if (lose)
            return; // sent again, the first one left behind
        StoredFile f;
        f.id = u.id;
        f.name = u.name;
        f.size = u.size;
        f.modified = kAt;
        f.enc = u.enc;
        f.parts = {StoredPart{id, u.size, std::nullopt, false, std::nullopt}};
        // An earlier send of this part may have gone out without its answer.
        std::optional<StrayHunt> hunt;
        if (id > *u.sentAfter + 1)
            hunt = StrayHunt{edits::captionTag(u.id), *u.sentAfter};
        d.write(edits::withFinishedUpload(d.live, f, hunt, clock_));
        d.sending.reset();
        d.runWanted = true;
        w.facts.uploads.insert(u.id);
    }

    void stepRun(World& w, Device& d, bool lose) const {
        SyncRun& run = *d.run;
        Chat& chat = w.chat;
        const StepFailure offline{StepFailure::Kind::offline, {}};
        switch (run.step()) {
        case SyncRun::Step::save:
            d.write(run.state());
            run.succeeded();
            break;
        case SyncRun::Step::deleteMessages:
            for (std::int64_t id : run.messageIds())
                chat.messages.erase(id);
            lose ? run.failed(offline) : run.succeeded();
            break;
        case SyncRun::Step::scan: {
            if (lose) {
                run.failed(offline);
                break;
            }
            ForwardedScan scan;
            scan.lastMessageId = run.scanAfter();
            for (const auto& [id, m] : chat.messages) {
                if (m.kind != Message::media || id <= chat.acknowledged || id <= run.scanAfter())
                    continue;
                scan.media.append(ForwardedMedia{id, QStringLiteral("photo %1.jpg").arg(id), kAt,
                                                 StoredPart{id, 10, QStringLiteral("f%1").arg(id), false,
                                                            std::nullopt},
                                                 std::nullopt, std::nullopt});
                scan.lastMessageId = std::max(scan.lastMessageId, id);
                scan.acknowledge = id;
            }
            run.scanned(scan);
            break;
        }
        case SyncRun::Step::acknowledge:
            chat.acknowledged = std::max(chat.acknowledged, run.acknowledgement());
            lose ? run.failed(offline) : run.succeeded();
            break;
        case SyncRun::Step::fetch:
            if (lose)
                run.failed(offline);
            else
                fetch(w, d);
            break;
        case SyncRun::Step::copyIndex: {
            const auto it = chat.messages.find(run.messageId());
            std::optional<std::int64_t> copy;
            if (it != chat.messages.end())
                copy = chat.post(it->second);
            lose ? run.failed(offline) : run.sent(copy);
            break;
        }
        case SyncRun::Step::pin:
            if (!chat.messages.contains(run.messageId())) {
                run.failed({StepFailure::Kind::notFound, QStringLiteral("message to pin not found")});
                break;
            }
            chat.pinned = run.messageId();
            lose ? run.failed(offline) : run.succeeded();
            break;
        case SyncRun::Step::edit:
        case SyncRun::Step::send: {
            std::optional<DriveCrypto> key;
            try {
                key = d.keys.sealingKey(run.index());
            } catch (const DriveLockedException&) {
                run.failed({StepFailure::Kind::locked, {}});
                break;
            }
            const Message m{Message::index, QString::fromUtf8(kIndexCaption), run.index(),
                            key ? sharedKeys().slotOf(*key) : -1};
            if (run.step() == SyncRun::Step::edit) {
                const auto it = chat.messages.find(run.messageId());
                if (it == chat.messages.end()) {
                    run.failed({StepFailure::Kind::notFound, QStringLiteral("message to edit not found")});
                    break;
                }
                it->second = Message(m).withDigest();
                lose ? run.failed(offline) : run.succeeded();
            } else {
                const std::int64_t id = chat.post(m);
                lose ? run.failed(offline) : run.sent(id);
            }
            break;
        }
        case SyncRun::Step::listMessages: {
            if (lose) {
                run.failed(offline);
                break;
            }
            QList<DriveMessage> found;
            for (const auto& [id, m] : chat.messages)
                if (m.kind != Message::media && id > run.listAfter())
                    found.append(DriveMessage{id, m.caption});
            run.listed(DriveListing{found}, {});
            break;
        }
        case SyncRun::Step::finished:
            break;
        }
        if (run.step() == SyncRun::Step::finished)
            finishRun(w, d);
    }

    void fetch(World& w, Device& d) const {
        SyncRun& run = *d.run;
        const Chat& chat = w.chat;
        const auto it = chat.pinned ? chat.messages.find(*chat.pinned) : chat.messages.end();
        if (it == chat.messages.end())
            return run.fetched({PinnedMessage::Kind::none, 0, {}});
        if (it->second.kind != Message::index)
            return run.fetched({PinnedMessage::Kind::foreign, it->first, {}});
        const Message& m = it->second;
        if (m.sealedWith >= 0) {
            bool dropped = false;
            try {
                const DriveCrypto key = d.keys.keyForIndex(*m.document->crypto, d.live.index, &dropped);
                if (sharedKeys().slotOf(key) != m.sealedWith) {
                    w.violations.append(QStringLiteral("the pinned index is sealed with a key that does not open "
                                                       "its own settings"));
                    return run.failed({StepFailure::Kind::other, QStringLiteral("damaged index")});
                }
            } catch (const DriveLockedException&) {
                return run.failed({StepFailure::Kind::locked, {}});
            }
        }
        run.fetched({PinnedMessage::Kind::index, it->first, *m.document});
    }

    void finishRun(World& w, Device& d) const {
        const SyncRun run = *d.run;
        d.run.reset();
        d.live = run.state();
        d.firstLoad = false;
        if (run.status() == SyncStatus::locked) {
            unlock(d);
            d.runWanted = true;
            return;
        }
        if (d.waitingForSync) {
            d.waitingForSync = false;
            if (!run.hasFetched() || d.live.index.crypto || d.keys.locked)
                return; // not reached, or already on: nothing is turned on
            d.keys.keys.prepend(sharedKeys().keys[d.slot]);
            d.write(edits::recorded(d.live, {IndexOp::setCrypto(sharedKeys().settings[d.slot])}, clock_));
            d.runWanted = true;
            w.facts.encrypted = true;
        }
    }

    // The user types the passphrase: every key the drive names is derived.
    static void unlock(Device& d) {
        QList<CryptoConfig> wanted = d.live.index.allKeySettings();
        if (d.keys.locked)
            wanted.prepend(*d.keys.locked);
        for (const CryptoConfig& s : wanted)
            if (!d.keys.keyFor(s))
                if (const auto slot = sharedKeys().slotOpening(s))
                    d.keys.keys.append(sharedKeys().keys[*slot]);
        if (d.keys.locked && d.keys.keyFor(*d.keys.locked))
            d.keys.locked.reset();
    }

    // Runs until the device has nothing left to do, with no fault.
    void settle(World& w, Device& d) const {
        for (int guard = 0; guard < 400 && busy(d); ++guard)
            step(w, d, false);
        if (busy(d))
            w.violations.append(d.name + QStringLiteral(" never finished its sync"));
    }

    void settleAll(World& w) const {
        for (int round = 0; round < 4; ++round)
            for (Device& d : w.devices) {
                d.runWanted = true;
                settle(w, d);
            }
    }

private:
    const Clock& clock_;
};

struct Scenario {
    const char* name;
    QList<QList<Op>> ops; // per device
    bool media = false;   // a photo sent to the chat from outside, to import
    int losses = 1;
    int kills = 1;
};

// The drive every scenario starts from: folders X and Y at the top, F in X, G at the top.
World startingWorld(const Model& model, const Scenario& s) {
    World w;
    auto part = [&](const QString& id) {
        return StoredPart{w.chat.post({Message::part, edits::captionTag(id) + QStringLiteral("p=0;")}), 10,
                          std::nullopt, false, std::nullopt};
    };
    StoredFile f{QStringLiteral("F"), QStringLiteral("f.bin"), QStringLiteral("X"), 10, kAt, {part("F")}};
    StoredFile g{QStringLiteral("G"), QStringLiteral("g.bin"), std::nullopt, 10, kAt, {part("G")}};
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (int i = 0; i < s.ops.size(); ++i) {
        Device d;
        d.name = names[i];
        d.slot = i;
        d.live.deviceId = QStringLiteral("dev-") + names[i];
        d.ops = s.ops[i];
        d.firstLoad = i > 0;
        d.runWanted = i > 0;
        d.write(d.live);
        w.devices.append(d);
    }
    Device& first = w.devices[0];
    first.write(edits::recorded(first.live,
                                 {IndexOp::putFolder({QStringLiteral("X"), QStringLiteral("X"), std::nullopt, kAt}),
                                  IndexOp::putFolder({QStringLiteral("Y"), QStringLiteral("Y"), std::nullopt, kAt}),
                                  IndexOp::putFile(f), IndexOp::putFile(g)},
                                 model.clockRef()));
    first.runWanted = true;
    for (Device& d : w.devices)
        model.settle(w, d);
    w.facts.everIn[QStringLiteral("F")].insert(QStringLiteral("X"));
    if (s.media) {
        // "photo" in the operations stands for the file the photo becomes.
        const QString photo = QStringLiteral("tg-%1").arg(w.chat.post({Message::media, QString()}));
        for (Device& d : w.devices)
            for (Op& op : d.ops)
                if (op.id == QLatin1String("photo"))
                    op.id = photo;
    }
    w.losses = s.losses;
    w.kills = s.kills;
    return w;
}

// What a user of any device finds once all have synced.
void check(World& w, const Model& model) {
    model.settleAll(w);
    auto fail = [&](const QString& what) { w.violations.append(what); };
    const auto pinnedAt = w.chat.pinned ? w.chat.messages.find(*w.chat.pinned) : w.chat.messages.end();
    if (pinnedAt == w.chat.messages.end() || pinnedAt->second.kind != Message::index)
        return fail(QStringLiteral("no index is pinned"));
    const Message& pinned = pinnedAt->second;
    const DriveIndex& index = *pinned.document;

    // One tree on every device.
    for (const Device& d : w.devices)
        if (d.live.index.folders != index.folders || d.live.index.files != index.files)
            fail(d.name + QStringLiteral(" shows another tree than the pinned index"));

    // Every listed item can be reached from the top level.
    auto reachable = [&](std::optional<QString> at) {
        QSet<QString> seen;
        while (at) {
            const auto folder = index.folder(*at);
            if (!folder || seen.contains(*at))
                return false;
            seen.insert(*at);
            at = folder->parentId;
        }
        return true;
    };
    for (const StoredFolder& f : index.folders)
        if (!reachable(f.parentId))
            fail(QStringLiteral("folder %1 cannot be reached").arg(f.id));
    QSet<QString> listed;
    QSet<std::int64_t> referenced;
    for (const StoredFile& f : index.files) {
        if (listed.contains(f.id))
            fail(QStringLiteral("file %1 is listed twice").arg(f.id));
        listed.insert(f.id);
        if (!reachable(f.folderId))
            fail(QStringLiteral("file %1 cannot be reached").arg(f.id));
        for (std::int64_t id : f.messageIds()) {
            referenced.insert(id);
            if (!w.chat.messages.contains(id))
                fail(QStringLiteral("a part of %1 is gone").arg(f.id));
        }
    }

    // Nothing made up, nothing confirmed lost but what a delete for good took.
    QSet<QString> known{QStringLiteral("F"), QStringLiteral("G")};
    known += w.facts.uploads;
    for (const auto& [id, m] : w.chat.messages)
        if (m.kind == Message::media)
            known.insert(QStringLiteral("tg-%1").arg(id));
    QSet<QString> mayGo = w.facts.deleted;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = w.facts.everIn.begin(); it != w.facts.everIn.end(); ++it)
            if (!mayGo.contains(it.key()) && it.value().intersects(mayGo)) {
                mayGo.insert(it.key());
                grew = true;
            }
    }
    for (const QString& id : listed)
        if (!known.contains(id))
            fail(QStringLiteral("file %1 was made by no device").arg(id));
    for (const QString& id : w.facts.deleted)
        if (listed.contains(id) || index.folder(id))
            fail(QStringLiteral("%1 came back after its delete for good").arg(id));
    for (const QString& id : known)
        if (!listed.contains(id) && !mayGo.contains(id) && !id.startsWith(QLatin1String("tg-")))
            fail(QStringLiteral("file %1 is lost").arg(id));
    for (const QString& id : known)
        if (id.startsWith(QLatin1String("tg-")) && !listed.contains(id) && !mayGo.contains(id))
            fail(QStringLiteral("the photo %1 was never imported").arg(id));
    for (auto it = w.facts.renamedTo.begin(); it != w.facts.renamedTo.end(); ++it)
        if (const auto f = index.file(it.key()); f && !it.value().contains(f->name))
            fail(QStringLiteral("file %1 is named %2, not a name it was given").arg(it.key(), f->name));

    // No stray part and no second index once deletes are flushed.
    for (const auto& [id, m] : w.chat.messages) {
        if (m.kind == Message::part && !referenced.contains(id))
            fail(QStringLiteral("part message %1 belongs to no file").arg(id));
        if (m.kind == Message::index && id != *w.chat.pinned)
            fail(QStringLiteral("index message %1 is left unpinned").arg(id));
    }

    // Sealed for good once turned on, and open to a fresh device with the passphrase.
    if (w.facts.encrypted) {
        if (!index.crypto || pinned.sealedWith < 0)
            return fail(QStringLiteral("encryption was turned on, yet the index is not sealed"));
        if (!sharedKeys().keys[pinned.sealedWith].opens(*index.crypto))
            fail(QStringLiteral("the index is sealed with a key that its settings do not name"));
        const QList<CryptoConfig> named = index.allKeySettings();
        for (const StoredFile& f : index.files)
            for (std::int64_t id : f.messageIds()) {
                const auto m = w.chat.messages.find(id);
                if (m == w.chat.messages.end() || m->second.sealedWith < 0)
                    continue;
                const DriveCrypto& key = sharedKeys().keys[m->second.sealedWith];
                if (std::none_of(named.begin(), named.end(), [&](const CryptoConfig& s) { return key.opens(s); }))
                    fail(QStringLiteral("file %1 is sealed with a key the drive does not name").arg(f.id));
            }
    }
}

struct Search {
    qint64 schedules = 0;
    qint64 states = 0;
    QSet<QByteArray> seen;
    QStringList firstFailure;
};

void explore(const Model& model, const World& w, Search& search, QStringList& trail) {
    if (!search.firstFailure.isEmpty())
        return;
    if (!w.violations.isEmpty()) {
        search.firstFailure = trail + w.violations;
        return;
    }
    const QList<Model::Choice> choices = model.choices(w);
    if (choices.isEmpty()) {
        ++search.schedules;
        World end = w;
        check(end, model);
        if (!end.violations.isEmpty())
            search.firstFailure = trail + end.violations;
        return;
    }
    for (const Model::Choice& c : choices) {
        World next = w;
        model.take(next, c);
        const QByteArray key = next.hash();
        if (search.seen.contains(key))
            continue;
        search.seen.insert(key);
        ++search.states;
        trail.append(Model::describe(w.devices[c.device], c));
        explore(model, next, search, trail);
        trail.removeLast();
    }
}

Op upload(const char* id) { return {Op::upload, QString::fromLatin1(id), std::nullopt}; }
Op rename(const char* id, const char* name) {
    return {Op::renameFile, QString::fromLatin1(id), QString::fromLatin1(name)};
}
Op moveFile(const char* id, std::optional<QString> to) { return {Op::moveFile, QString::fromLatin1(id), to}; }
Op moveFolder(const char* id, const char* to) {
    return {Op::moveFolder, QString::fromLatin1(id), QString::fromLatin1(to)};
}
Op trash(const char* id) { return {Op::trashFile, QString::fromLatin1(id), std::nullopt}; }
Op deleteForever(const char* id) { return {Op::deleteForever, QString::fromLatin1(id), std::nullopt}; }
Op encrypt() { return {Op::enableEncryption, {}, std::nullopt}; }

const QString X = QStringLiteral("X");
const QString Y = QStringLiteral("Y");

const Scenario kScenarios[] = {
    {"UploadAndRenameAgainstDeleteForever",
     {{upload("U1"), rename("G", "g-a.bin"), trash("F")}, {rename("G", "g-b.bin"), deleteForever("G")}}},
    {"FoldersMovedIntoEachOther", {{moveFolder("X", "Y"), upload("U1")}, {moveFolder("Y", "X"), rename("F", "f-b")}}},
    {"FilesMovedAgainstFolderDeletes",
     {{moveFile("F", std::nullopt), moveFile("G", X)}, {deleteForever("X"), moveFile("G", Y)}}},
    {"EncryptionTurnedOnFromTwoDevices", {{encrypt()}, {encrypt(), upload("U2")}}},
    {"ImportAgainstDeleteForever", {{rename("F", "f-a")}, {deleteForever("photo"), upload("U2")}}, true},
    {"ThreeDevicesEditOneFile",
     {{upload("U1")}, {moveFile("F", Y)}, {deleteForever("X"), rename("F", "f-c")}}, false, 1, 0},
    {"ThreeDevicesWhileEncryptionTurnsOn",
     {{encrypt()}, {upload("U2"), rename("G", "g-b")}, {deleteForever("G")}}, false, 1, 0},
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class SyncModel : public ::testing::TestWithParam<Scenario> {};

TEST_P(SyncModel, EverySchedule) {
    const Scenario& s = GetParam();
    VirtualClock clock(kAt);
    const Model model(clock);
    World start = startingWorld(model, s);
    ASSERT_TRUE(start.violations.isEmpty()) << start.violations.join(QLatin1Char('\n')).toStdString();
    QElapsedTimer timer;
    timer.start();
    Search search;
    QStringList trail;
    explore(model, start, search, trail);
    std::cout << s.name << ": " << search.schedules << " schedules, " << search.states << " states, "
              << timer.elapsed() << " ms" << std::endl;
    EXPECT_TRUE(search.firstFailure.isEmpty()) << search.firstFailure.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(search.schedules, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SyncModel, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
