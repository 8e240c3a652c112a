// Every interleaving of small scenarios on two or three devices, each built on
// the real merge plan, sync run, edits and keyring rule over an in-memory
// chat. A chat call may lose its answer and a device may die after any step
// (an upload in parts then resumes); the user may unpin or delete the index,
// a new device may join, and the clock may jump past any horizon. States
// already seen are not explored again, so the search ends. Every index a
// device puts in the chat drops only files its device deleted for good (named,
// or seen in a folder it named and still there); after each complete
// schedule every device syncs until it is done, and the drive must be one
// walkable tree that lost nothing confirmed, has every part of every file, no
// stray part and, when sealed, opens with its passphrase. One device may
// follow the written rules alone (it keeps only their keys in the index): its
// changes hold like any device's, but for a publish of its that another
// device's, built on a read from before it, lands over.
//
// The search keeps each state as a 128-bit hash of an encoding that does not
// depend on the order in which commuting steps made it. A step that touches
// only its own device (an edit recorded, a run started or saved, a scan that
// can find nothing) commutes with every step of the others: where a device
// has such a step next, only that device moves, which reaches every end state
// that the other orders reach (`Search::successors`), and where that step is
// its only choice the state before it is not kept (`Search::passThrough`).

#include "data/repository/sync_model.h"

#include "data/repository/drive_edits.h"
#include "data/repository/drive_import.h"
#include "data/repository/drive_keyring.h"
#include "data/repository/storage_backend.h"
#include "data/repository/sync_run.h"

#include "models/telegram_exceptions.h"
#include "support/run_sync.h"
#include "support/storage/parts_writer.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelpbox::testing {
namespace {

using Op = ModelOp;
using Scenario = ModelScenario;
using Fingerprint = StateFingerprint;

const DateTime kAt{std::chrono::seconds{1'700'000'000}};

// The time of the world a thread is stepping. Worlds move between the
// search's threads, and a sync run a world holds reads the time through this
// clock on whichever thread steps it; each thread sets the time before a step.
// It also tells whether a step read it: one that did not goes on alike
// whatever time it is.
class StepClock final : public Clock {
public:
    DateTime now() const override {
        read_ = true;
        return now_;
    }
    std::chrono::microseconds monotonic() const override {
        read_ = true;
        return now_ - kAt;
    }
    void setTime(DateTime t) const { now_ = t; }
    // Whether the time was read since the last call.
    static bool takeRead() { return std::exchange(read_, false); }

private:
    static thread_local DateTime now_;
    static thread_local bool read_;
};

thread_local DateTime StepClock::now_ = kAt;
thread_local bool StepClock::read_ = false;

// The fingerprint of bytes; a state's is that of its parts' fingerprints.
// Each piece goes in with its length, so that no two sequences of pieces run
// together alike; they are hashed at once at the end.
class Digest {
public:
    Digest& add(QByteArrayView bytes) {
        add(qint64(bytes.size()));
        bytes_.append(bytes);
        return *this;
    }
    Digest& add(qint64 n) {
        bytes_.append(reinterpret_cast<const char*>(&n), sizeof n);
        return *this;
    }
    Digest& add(const Fingerprint& f) { return add(qint64(f.high)).add(qint64(f.low)); }
    Fingerprint result() const {
        // MD4: fast, and wide enough for millions of states.
        const QByteArray r = QCryptographicHash::hash(bytes_, QCryptographicHash::Md4);
        Fingerprint f;
        std::memcpy(&f.high, r.constData(), 8);
        std::memcpy(&f.low, r.constData() + 8, 8);
        return f;
    }
    static Fingerprint of(QByteArrayView bytes) { return Digest().add(bytes).result(); }

private:
    QByteArray bytes_ = [] {
        QByteArray b;
        b.reserve(2048);
        return b;
    }();
};

// Where a state or an index is looked for among those met lately: from a few
// of its parts that are quick to read, so that equal ones meet there however
// they were made.
std::size_t placeOf(const DriveIndex& i) {
    const QString last = i.files.isEmpty() ? QString() : i.files.last().id + i.files.last().name;
    return qHashMulti(0, i.files.size(), i.folders.size(), i.revision, i.lineage.size(), last);
}
std::size_t placeOf(const LocalDriveState& s) {
    return qHashMulti(placeOf(s.index), s.pendingOps.size(), s.pendingUploads.size(), s.ownPublishes.size(),
                      s.hunts.size(), s.pendingDeletes.size(), s.publishSeq, s.indexMessageId.value_or(-1),
                      s.unpinnedIndexes.size(), s.pendingRemoved.size(), s.awaitingRemoval.size(),
                      s.ownChanges.files.size(), s.ownChanges.revisions.size(), s.lookedEmpty);
}

// The digests of documents of states and indexes met lately on one thread.
// A step leaves most of what a device holds as it was, so most are met again,
// and writing a document costs far more than comparing two that share their
// lists. A slot keeps a copy of what it stands for and is used only for one
// equal to it.
template <typename T>
class DigestMemo {
public:
    template <typename Compute>
    const QByteArray& find(const T& value, Compute compute) {
        Slot& slot = slots_[placeOf(value) % slots_.size()];
        if (slot.digest.isEmpty() || !(slot.value == value)) {
            slot.digest = compute(value);
            slot.value = value;
        }
        return slot.digest;
    }

private:
    struct Slot {
        T value;
        QByteArray digest;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(4096);
};

// In hex: the run's fingerprint takes no line break in it.
QByteArray hexDigest(const QByteArray& document) {
    const Fingerprint f = Digest::of(document);
    return QByteArray::number(qulonglong(f.high), 16) + ':' + QByteArray::number(qulonglong(f.low), 16);
}

QByteArray indexDigest(const DriveIndex& index) {
    thread_local DigestMemo<DriveIndex> memo;
    return memo.find(index, [](const DriveIndex& i) { return hexDigest(i.toDocument()); });
}

// A state as its index and the rest, each met again alone more often than together.
QByteArray stateDigest(const LocalDriveState& state) {
    thread_local DigestMemo<LocalDriveState> whole;
    thread_local DigestMemo<LocalDriveState> rest;
    return whole.find(state, [](const LocalDriveState& s) {
        LocalDriveState without = s;
        without.index = DriveIndex{};
        return indexDigest(s.index) + '/' +
               rest.find(without, [](const LocalDriveState& r) { return hexDigest(r.toDocument()); });
    });
}

const SyncRun::Documents kDocumentDigests{&stateDigest, &indexDigest};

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

QByteArray sortedText(const QSet<QString>& s) {
    QStringList l(s.begin(), s.end());
    l.sort();
    return l.join(QLatin1Char(',')).toUtf8();
}

struct Message {
    enum Kind { part, index, media } kind = part;
    QString caption;
    std::optional<DriveIndex> document{};
    int sealedWith = -1; // the key slot an index or part is sealed with
    Fingerprint digest{}; // of what the message holds
    int partsPublish = 0; // the publish of the device that keeps the written keys alone that wrote it
    QSet<int> partsHeld{}; // the publishes of that device an index holds
    QSet<QString> held{};  // the publishes of this system's devices it holds ("device:seq")

    Message withDigest() && {
        QList<int> held(partsHeld.begin(), partsHeld.end());
        std::sort(held.begin(), held.end());
        Digest h;
        h.add(caption.toUtf8()).add(qint64(kind)).add(qint64(sealedWith)).add(qint64(partsPublish));
        for (int p : held)
            h.add(qint64(p));
        h.add(sortedText(this->held));
        if (document)
            h.add(indexDigest(*document));
        digest = h.result();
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
    void hash(Digest& h) const {
        h.add(qint64(messages.size()));
        for (const auto& [id, m] : messages)
            h.add(qint64(id)).add(m.digest);
        h.add(qint64(pinned.value_or(-1))).add(qint64(nextId)).add(qint64(acknowledged));
    }
};

// An item as a delete for good judges it: its name, its folder, and
// whether and since when it is in the trash.
struct Look {
    QString name;
    std::optional<QString> in;
    std::optional<DateTime> trashed;

    bool operator==(const Look&) const = default;
};

std::optional<Look> lookIn(const DriveIndex& index, const QString& id) {
    if (const auto f = index.file(id))
        return Look{f->name, f->folderId, f->trashed};
    if (const auto f = index.folder(id))
        return Look{f->name, f->parentId, f->trashed};
    return std::nullopt;
}

// The fields ("name", "in", "trashed") in which `a` and `b` differ.
QSet<QString> differing(const Look& a, const Look& b) {
    QSet<QString> fields;
    if (a.name != b.name)
        fields.insert(QStringLiteral("name"));
    if (a.in != b.in)
        fields.insert(QStringLiteral("in"));
    if (a.trashed != b.trashed)
        fields.insert(QStringLiteral("trashed"));
    return fields;
}

QByteArray sortedNumbers(const QSet<int>& s) {
    QList<int> l(s.begin(), s.end());
    std::sort(l.begin(), l.end());
    QByteArray out;
    for (int n : l)
        out += QByteArray::number(n) + ',';
    return out;
}

// A delete for good as its device recorded it: what it named, and what it
// saw in them and at which version (`op`). For one of this system's devices
// (`judged`), each of those items as it saw it, and the publishes of the
// device that keeps the written keys alone it had read.
struct Deletion {
    QString device;
    QSet<QString> named;
    QSet<QString> seen;
    IndexOp op;
    bool judged = false;
    QHash<QString, Look> saw{};
    QSet<int> partsSeen{};

    bool operator==(const Deletion&) const = default;

    // All that the check of a later publish reads of it.
    QByteArray encode() const {
        QByteArray out = device.toUtf8() + '-' + sortedText(named) + '/' + sortedText(seen) + '/' +
                         jsonDump(op.toJson());
        if (!judged)
            return out;
        out += "/judged:" + sortedNumbers(partsSeen);
        QStringList ids = saw.keys();
        ids.sort();
        for (const QString& id : ids) {
            const Look& l = saw[id];
            out += '/' + id.toUtf8() + '=' + l.name.toUtf8() + '@' + l.in.value_or(QStringLiteral("-")).toUtf8() +
                   '@' + (l.trashed ? QByteArray::number(qint64(toEpochMicros(*l.trashed))) : QByteArray("-"));
        }
        return out;
    }
};

// What users were told was done: the check holds the drive to it.
struct Facts {
    QSet<QString> uploads;
    QSet<QString> deleted;                    // deleted for good, directly
    QList<Deletion> deletions;
    // Files an index put in the chat dropped as a delete for good allows:
    // they may stay gone.
    QSet<QString> destroyed;
    QHash<QString, QSet<QString>> renamedTo;  // file -> names given
    QHash<QString, QSet<QString>> changedOn;  // item -> devices that renamed, moved, trashed or restored it
    bool encrypted = false;
    // The items each publish of the device that keeps the written keys alone
    // changed or deleted, and those of its publishes that another device's
    // publish landed over unread: the no-swap limit of the written rules.
    QHash<int, QSet<QString>> partsPublished;
    // ... and the fields of them it changed, as "id:field" (the fields of a Look).
    QHash<int, QSet<QString>> partsFields;
    QSet<QString> partsLost;
    // The other way: a publish of this system that its index claims to hold
    // by its revision alone, when another publish landed over it before that
    // device read the chat. What its device held and that index lacks may be
    // gone, its parts left in the chat.
    QSet<QString> erasedByParts;
    QSet<std::int64_t> erasedMessages;

    // Sets and maps in sorted order, and the deletions too: devices record
    // theirs in whichever order their steps ran.
    void hash(Digest& h) const {
        h.add(sortedText(uploads)).add(sortedText(deleted)).add(sortedText(destroyed)).add(qint64(encrypted));
        QList<QByteArray> recorded;
        for (const Deletion& d : deletions)
            recorded.append(d.encode());
        std::sort(recorded.begin(), recorded.end());
        h.add(qint64(recorded.size()));
        for (const QByteArray& r : recorded)
            h.add(r);
        auto sortedMap = [&](const QHash<QString, QSet<QString>>& map) {
            QStringList keys = map.keys();
            keys.sort();
            h.add(qint64(keys.size()));
            for (const QString& k : keys)
                h.add(k.toUtf8()).add(sortedText(map[k]));
        };
        sortedMap(renamedTo);
        sortedMap(changedOn);
        QList<int> publishes = partsPublished.keys();
        std::sort(publishes.begin(), publishes.end());
        h.add(qint64(publishes.size()));
        for (int p : publishes)
            h.add(qint64(p)).add(sortedText(partsPublished[p])).add(sortedText(partsFields.value(p)));
        h.add(sortedText(partsLost)).add(sortedText(erasedByParts));
        QList<std::int64_t> messages(erasedMessages.begin(), erasedMessages.end());
        std::sort(messages.begin(), messages.end());
        h.add(qint64(messages.size()));
        for (std::int64_t id : messages)
            h.add(qint64(id));
    }

    bool operator==(const Facts&) const = default;
};

struct Device {
    QString name;
    int slot = 0;
    LocalDriveState saved; // the state file
    LocalDriveState live;
    KeySet keys;           // kept in the key store: survives a kill
    std::optional<SyncRun> run;
    bool runWanted = false;
    QList<Op> ops;
    int next = 0;           // the next operation
    bool waitingForSync = false; // turning encryption on: the fetch first
    std::optional<PendingUpload> sending;
    int partsToSend = 0;   // of the upload being sent
    bool answerLost = false; // a part of it went out without its answer
    bool firstLoad = false;
    bool absent = false;    // a device that joins later, by its "new device" step
    Fingerprint fetchedDigest; // the index message its run read, as it read it
    QSet<int> fetchedParts;   // the publishes of the device that keeps the written keys alone that one held
    QSet<int> partsSeen;      // ... and those every index it read held
    QSet<QString> fetchedHeld; // ... and those of this system's devices
    // A device that follows the written rules alone: its sync deletes what
    // its deletes left, reads the pinned index, then publishes its changes
    // over it (or takes it), one step each; what it changed since its last
    // publish; how many publishes it made.
    bool parts = false;
    enum class PartsStep { flush, fetch, publish } partsStep = PartsStep::flush;
    std::optional<FetchedIndex> partsRead;
    QSet<QString> partsChanged;
    QSet<QString> partsChangedFields; // "id:field"
    int partsPublishes = 0;

    // Writes the state file.
    void write(LocalDriveState state) { live = saved = std::move(state); }

    // Of everything above: only a step of this device's changes it, and
    // drops it (`Model::take`), so that a state's other devices are not
    // encoded again.
    Fingerprint fingerprint() const {
        if (!digest)
            digest = encode();
        return *digest;
    }

private:
    Fingerprint encode() const {
        Digest h;
        h.add(stateDigest(saved));
        h.add(live == saved ? QByteArray("=") : stateDigest(live));
        h.add(qint64(keys.keys.size()));
        for (const DriveCrypto& k : keys.keys)
            h.add(qint64(sharedKeys().slotOf(k)));
        h.add(keys.locked ? jsonDump(keys.locked->toJson()) : QByteArray("-"));
        h.add(run ? run->fingerprint(saved, kDocumentDigests) : QByteArray("-"));
        h.add(qint64(next)).add(qint64(runWanted)).add(qint64(waitingForSync)).add(qint64(firstLoad));
        h.add(sending ? jsonDump(sending->toJson()) : QByteArray("-")).add(qint64(partsToSend)).add(qint64(answerLost));
        QList<int> held(fetchedParts.begin(), fetchedParts.end());
        std::sort(held.begin(), held.end());
        h.add(qint64(absent)).add(fetchedDigest).add(qint64(held.size()));
        for (int p : held)
            h.add(qint64(p));
        h.add(sortedText(fetchedHeld)).add(sortedNumbers(partsSeen));
        if (parts) {
            h.add(qint64(partsStep)).add(qint64(partsPublishes)).add(sortedText(partsChanged));
            h.add(sortedText(partsChangedFields));
            h.add(partsRead ? QByteArray::number(qint64(partsRead->messageId)) + ':' +
                                  indexDigest(partsRead->index)
                            : QByteArray("-"));
        }
        return h.result();
    }

    mutable std::optional<Fingerprint> digest;

    friend class Model;
};

struct World {
    Chat chat;
    // Each world its own: a device keeps a digest of itself, filled in on
    // the thread that steps the world, which no other world may share.
    std::vector<Device> devices;
    Facts facts;
    bool partsDevice = false; // one device keeps the written keys alone: what each index holds is followed
    bool recheck = false;     // runs read the pin again before they publish
    DateTime now = kAt;
    int losses = 0; // answers still allowed to be lost
    int kills = 0;  // devices still allowed to die
    int killable = -1; // the device that may die; -1: any
    QStringList violations;

    // Of the facts: kept while a step leaves them as they were (`Model::take`).
    mutable std::optional<Fingerprint> factsDigest;

    // A step that broke a rule marks the state it made: the same state
    // reached without breaking one is another.
    Fingerprint fingerprint() const {
        Digest h;
        chat.hash(h);
        for (const Device& d : devices)
            h.add(d.fingerprint());
        if (!factsDigest) {
            Digest f;
            facts.hash(f);
            factsDigest = f.result();
        }
        h.add(*factsDigest);
        h.add(qint64(losses)).add(qint64(kills)).add(qint64(toEpochMicros(now))).add(qint64(violations.isEmpty()));
        return h.result();
    }
};

// Whether `folder`, or a folder above it in `index`, is among `named`.
bool below(const DriveIndex& index, std::optional<QString> folder, const QSet<QString>& named) {
    QSet<QString> seen;
    while (folder && !seen.contains(*folder)) {
        if (named.contains(*folder))
            return true;
        seen.insert(*folder);
        const auto f = index.folder(*folder);
        folder = f ? f->parentId : std::nullopt;
    }
    return false;
}

// Whether every folder from `folder` up to the first of `named` above it in
// `base` is gone from `published`. The import's own folder may be made again
// by an import after its delete: a new folder.
bool wentUpTo(const DriveIndex& base, const DriveIndex& published, std::optional<QString> folder,
              const QSet<QString>& named) {
    QSet<QString> seen;
    while (folder && !seen.contains(*folder)) {
        if (published.folder(*folder) && *folder != kFromTelegramId)
            return false;
        if (named.contains(*folder))
            return true;
        seen.insert(*folder);
        const auto f = base.folder(*folder);
        folder = f ? f->parentId : std::nullopt;
    }
    return true;
}

class Model {
public:
    // Every step reads the time of its world from `clock`.
    explicit Model(const StepClock& clock) : clock_(clock) {}
    const Clock& clockRef() const { return clock_; }

    // What a device can do next; each choice is tried in turn.
    struct Choice {
        int device;
        bool lose = false;
        bool kill = false;
    };

    QList<Choice> choices(const World& w) const {
        QList<Choice> out;
        for (int i = 0; i < int(w.devices.size()); ++i) {
            const Device& d = w.devices[i];
            if (!busy(d) && d.next >= d.ops.size())
                continue;
            out.append(Choice{i});
            if (d.parts)
                continue; // it meets no fault
            if (w.losses > 0 && nextCallsChat(d))
                out.append(Choice{i, true});
            // A death that matters cuts work in hand: a sync, an upload.
            if (w.kills > 0 && !d.absent && busy(d) && (w.killable < 0 || w.killable == i))
                out.append(Choice{i, false, true});
        }
        return out;
    }

    // Whether the next step of `d`, and its lost answer where it has one,
    // reads and writes nothing of the world but `d` itself and facts that
    // only grow and that no step of another device reads (the changes and
    // deletes for good users made, which the check reads at the end; a
    // publish's check reads only the deletes for good of its own device,
    // and a delete for good records the items and the publishes it had read
    // as `d` holds them), and the time, which `take` tells. Such a step gives the same states in
    // either order with any step of another device that does not set the
    // time, and is there until its device moves. A kill of a device touches
    // only that device and the count of kills left. In the order in which
    // `step` picks what comes next.
    static bool local(const World& w, const Device& d) {
        if (!busy(d) && d.next >= d.ops.size())
            return false; // nothing left to do
        if (d.parts && (d.runWanted || d.partsStep != Device::PartsStep::flush))
            return false; // its sync deletes, reads and publishes
        if (d.sending)
            return false; // a part goes into the chat
        if (d.run) {
            switch (d.run->step()) {
            case SyncRun::Step::save:
                return true; // the state file, and the run's next step chosen
            case SyncRun::Step::scan:
                // Media come into the chat only before the search starts, and
                // the acknowledged point only grows: a scan that finds none
                // now finds none whenever it runs.
                return !mediaToScan(w.chat, d.run->scanAfter());
            default:
                return false;
            }
        }
        if (d.runWanted || !d.live.pendingUploads.isEmpty())
            return true; // a run starts; an upload resumes from its record
        switch (d.ops[d.next].kind) {
        case Op::unpinIndex:
        case Op::deleteIndex:
        case Op::clockJump:
            return false;
        default:
            return true; // recorded in the device's own state, or a sync wanted
        }
    }

    // Whether a device other than `device` may still set the clock forward.
    static bool clockMayJump(const World& w, int device) {
        for (int i = 0; i < int(w.devices.size()); ++i) {
            const Device& d = w.devices[i];
            if (i != device && std::any_of(d.ops.begin() + d.next, d.ops.end(),
                                           [](const Op& op) { return op.kind == Op::clockJump; }))
                return true;
        }
        return false;
    }

    // Whether a scan after `after` finds media in `chat`.
    static bool mediaToScan(const Chat& chat, std::int64_t after) {
        return std::any_of(chat.messages.begin(), chat.messages.end(), [&](const auto& m) {
            return m.second.kind == Message::media && m.first > chat.acknowledged && m.first > after;
        });
    }

    // The step a choice takes, for the trail of a failing schedule.
    static QString describe(const Device& d, const Choice& c) {
        static const char* const steps[] = {"save", "delete", "scan", "acknowledge", "fetch", "copy the index",
                                            "pin", "edit the index", "send the index", "list",
                                            "look for the index", "read the pin again", "finished"};
        QString what;
        static const char* const partsSteps[] = {"delete", "fetch", "publish"};
        if (c.kill)
            what = QStringLiteral("dies");
        else if (d.parts && !d.runWanted && d.partsStep != Device::PartsStep::flush)
            what = QString::fromLatin1(partsSteps[int(d.partsStep)]);
        else if (d.sending)
            what = QStringLiteral("sends part %1 of %2").arg(d.sending->parts.size() + 1).arg(d.sending->id);
        else if (d.run)
            what = QString::fromLatin1(steps[int(d.run->step())]);
        else if (d.runWanted)
            what = QStringLiteral("starts a sync");
        else if (!d.live.pendingUploads.isEmpty())
            what = QStringLiteral("resumes ") + d.live.pendingUploads.first().id;
        else {
            const Op& op = d.ops[d.next];
            static const char* const kinds[] = {"upload",          "rename file",     "move file",
                                                "move folder",     "trash file",      "delete for good",
                                                "turn encryption on", "trash folder", "restore",
                                                "sync",            "(user) unpin the index", "(user) delete the index",
                                                "(clock) jump 11 minutes", "(new device) start over",
                                                "empty the trash"};
            what = QString::fromLatin1(kinds[int(op.kind)]) + QLatin1Char(' ') + op.id + QLatin1Char(' ') +
                   op.to.value_or(QString());
        }
        return d.name + QStringLiteral(": ") + what + (c.lose ? QStringLiteral(" (answer lost)") : QString());
    }

    static bool busy(const Device& d) {
        return d.run || d.runWanted || d.waitingForSync || d.sending || !d.live.pendingUploads.isEmpty() ||
               (d.parts && d.partsStep != Device::PartsStep::flush);
    }

    // The publishes an index that `run` publishes holds: those the one it
    // read held, and every one of its own device so far.
    static QSet<QString> heldBy(const Device& d, const SyncRun& run) {
        QSet<QString> held = d.fetchedHeld;
        for (std::int64_t seq = 1; seq <= run.state().publishSeq; ++seq)
            held.insert(d.live.deviceId + QLatin1Char(':') + QString::number(seq));
        return held;
    }

    // `run` read an index built over one without lineage, which claims its
    // device's publishes up to its revision: any it never held is the gap.
    static void claimsUnread(World& w, const Device& d, const SyncRun& run) {
        if (!run.fetchedIndex())
            return;
        const FetchedReading reading = readFetched(d.live, run.fetchedIndex());
        if (!reading.bareBase || reading.another())
            return;
        const DriveIndex& read = reading.fetched->index;
        bool unread = false;
        for (std::int64_t seq = 1; seq <= reading.held && !unread; ++seq)
            unread = !d.fetchedHeld.contains(d.live.deviceId + QLatin1Char(':') + QString::number(seq));
        if (!unread)
            return;
        const DriveIndex bare = kelpbox::testing::partsOnly(read);
        for (const StoredFile& f : kelpbox::testing::partsOnly(d.live.index).files)
            if (bare.file(f.id) != f) {
                w.facts.erasedByParts.insert(f.id);
                for (std::int64_t id : f.messageIds())
                    w.facts.erasedMessages.insert(id);
            }
    }

    // A publish lands over `current`: the publishes of the device that keeps
    // the written keys alone that it holds and the publishing device did not
    // read are lost.
    static void landsOver(World& w, const Device& d, const Message& current) {
        for (int p : current.partsHeld)
            if (!d.fetchedParts.contains(p))
                w.facts.partsLost += w.facts.partsPublished.value(p);
    }

    static bool nextCallsChat(const Device& d) {
        if (d.sending)
            return true;
        if (!d.run)
            return false;
        const SyncRun::Step s = d.run->step();
        return s != SyncRun::Step::save && s != SyncRun::Step::finished;
    }

    // Takes the choice; whether its step read the time.
    bool take(World& w, const Choice& c) const {
        clock_.setTime(w.now);
        StepClock::takeRead();
        Device& d = w.devices[c.device];
        d.digest.reset();
        const Facts before = w.facts; // shares what it holds: a cheap copy, and a cheap comparison
        if (c.kill) {
            --w.kills;
            restart(d);
        } else {
            if (c.lose)
                --w.losses;
            step(w, d, c.lose);
        }
        if (!(w.facts == before))
            w.factsDigest.reset();
        return StepClock::takeRead();
    }

    // A kill: what was not written is gone; the drive loads again and syncs,
    // then the user resumes an upload that did not finish.
    void restart(Device& d) const {
        d.run.reset();
        d.sending.reset();
        d.answerLost = false;
        d.waitingForSync = false;
        d.write(d.saved);
        d.runWanted = true;
    }

    void step(World& w, Device& d, bool lose) const {
        if (d.parts && (d.runWanted || d.partsStep != Device::PartsStep::flush))
            return stepParts(w, d);
        if (d.sending)
            return sendPart(w, d, lose);
        if (d.run)
            return stepRun(w, d, lose);
        if (d.runWanted) {
            d.runWanted = false;
            d.run.emplace(d.live, clock_, SyncRun::Options{.firstLoad = d.firstLoad, .recheck = w.recheck});
            return;
        }
        if (!d.live.pendingUploads.isEmpty())
            return resume(d);
        return startOp(w, d);
    }

    // The upload resumes where its record says: its sends from here on are
    // after the last message the device knows, or the look that settled it.
    void resume(Device& d) const {
        PendingUpload u = d.live.pendingUploads.first();
        if (!u.sentAfter) {
            u.sentAfter = u.lookedUpTo.value_or(d.live.highestKnownMessageId());
            d.write(edits::withUploadRecord(d.live, u));
        }
        d.sending = u;
        d.partsToSend = int(u.size / u.partSize);
        d.answerLost = false;
    }

    void startOp(World& w, Device& d) const {
        const Op op = d.ops[d.next++];
        const DriveIndex& index = d.live.index;
        auto record = [&](const edits::Build& build) {
            const QList<IndexOp> ops = build(index);
            if (ops.isEmpty())
                return false;
            const std::optional<Look> before = lookIn(index, op.id);
            d.write(d.parts ? partsRecorded(d.live, ops) : edits::recorded(d.live, ops, clock_));
            const std::optional<Look> after = lookIn(d.live.index, op.id);
            if (d.parts && before && after)
                for (const QString& field : differing(*before, *after))
                    d.partsChangedFields.insert(op.id + QLatin1Char(':') + field);
            d.runWanted = true;
            if (!op.id.isEmpty()) {
                w.facts.changedOn[op.id].insert(d.live.deviceId);
                if (d.parts)
                    d.partsChanged.insert(op.id);
            }
            return true;
        };
        // A delete for good: what it named and what it saw in them.
        auto deleteForGood = [&](const edits::Build& build) {
            if (d.parts)
                return partsDeleteForGood(w, d, build(index));
            const QList<IndexOp> ops = build(index);
            if (ops.isEmpty())
                return;
            const QList<QString> named = ops.first().deletedIds();
            Deletion del{d.live.deviceId, QSet<QString>(named.begin(), named.end()), *ops.first().seenIds(),
                         ops.first(), true, {}, d.partsSeen};
            for (const QSet<QString>* ids : {&del.named, &del.seen})
                for (const QString& id : *ids)
                    if (const auto look = lookIn(index, id))
                        del.saw.insert(id, *look);
            d.write(edits::recorded(d.live, ops, clock_));
            d.runWanted = true;
            w.facts.deleted += del.named;
            w.facts.deletions.append(std::move(del));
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
            u.size = 10 * op.parts;
            u.partSize = 10;
            u.folderId = op.to;
            u.enc = key.has_value();
            u.started = kAt;
            u.sentAfter = d.live.highestKnownMessageId();
            d.write(edits::withUploadRecord(d.live, u));
            d.sending = u;
            d.partsToSend = op.parts;
            d.answerLost = false;
            return;
        }
        case Op::renameFile:
            if (record(edits::renameFile(op.id, *op.to, kAt)))
                w.facts.renamedTo[op.id].insert(*op.to);
            return;
        case Op::moveFile:
            record(edits::moveFile(op.id, op.to, kAt));
            return;
        case Op::moveFolder:
            record(edits::moveFolder(op.id, op.to, kAt));
            return;
        case Op::trashFile:
            record(edits::trashFile(op.id, kAt));
            return;
        case Op::trashFolder:
            record(edits::trashFolder(op.id, kAt));
            return;
        case Op::restore:
            record(edits::restore(op.id));
            return;
        case Op::deleteForever:
            return deleteForGood(edits::deleteForever({op.id}));
        case Op::emptyTrash:
            return deleteForGood(edits::emptyTrash());
        case Op::enableEncryption:
            // The pinned index first, as the app does.
            d.waitingForSync = true;
            d.runWanted = true;
            return;
        case Op::sync:
            d.runWanted = true;
            return;
        case Op::unpinIndex:
            w.chat.pinned.reset();
            return;
        case Op::deleteIndex:
            if (w.chat.pinned)
                w.chat.messages.erase(*w.chat.pinned);
            w.chat.pinned.reset();
            return;
        case Op::clockJump:
            w.now += std::chrono::minutes(11);
            clock_.setTime(w.now);
            return;
        case Op::newDevice:
            // A device that never held the drive opens it now.
            d.absent = false;
            d.firstLoad = true;
            d.runWanted = true;
            return;
        }
    }

    // A change of the device that keeps the written keys alone: applied as
    // they say, and logged.
    LocalDriveState partsRecorded(LocalDriveState s, const QList<IndexOp>& ops) const {
        for (const IndexOp& op : ops)
            s.index = op.apply(s.index, clock_);
        s.pendingOps += ops;
        return s;
    }

    // Its delete for good of what this system's edit names (`named`): one
    // removal per file and folder it holds there, and their messages to go.
    void partsDeleteForGood(World& w, Device& d, const QList<IndexOp>& named) const {
        if (named.isEmpty())
            return;
        const kelpbox::testing::PartsDeletion deletion = kelpbox::testing::partsDeleteForever(d.live.index, named.first().deletedIds());
        QList<QString> ids;
        for (const IndexOp& op : deletion.ops)
            ids.append(jsonString(op.toJson(), "id"));
        LocalDriveState s = partsRecorded(d.live, deletion.ops);
        for (std::int64_t id : deletion.messages)
            s.deleteLater(id);
        d.write(s);
        d.runWanted = true;
        const QSet<QString> gone(ids.begin(), ids.end());
        d.partsChanged += gone;
        w.facts.deleted += gone;
        w.facts.deletions.append(Deletion{d.live.deviceId, gone, {}, IndexOp::deleteForever(ids)});
    }

    // One step of its sync: the deletes its deletes for good left, the read
    // of the pinned index, and its publish over it (or taking it).
    void stepParts(World& w, Device& d) const {
        Chat& chat = w.chat;
        LocalDriveState s = d.live;
        switch (d.partsStep) {
        case Device::PartsStep::flush:
            d.runWanted = false;
            for (std::int64_t id : s.pendingDeletes)
                chat.messages.erase(id);
            s.pendingDeletes.clear();
            d.write(s);
            d.partsStep = Device::PartsStep::fetch;
            return;
        case Device::PartsStep::fetch: {
            d.partsRead.reset();
            const auto it = chat.pinned ? chat.messages.find(*chat.pinned) : chat.messages.end();
            d.fetchedParts.clear();
            if (it != chat.messages.end() && it->second.kind == Message::index && it->second.sealedWith < 0) {
                d.partsRead = FetchedIndex{kelpbox::testing::partsOnly(*it->second.document), it->first};
                d.fetchedParts = it->second.partsHeld;
                d.fetchedDigest = it->second.digest;
                d.fetchedHeld = it->second.held;
            }
            d.partsStep = Device::PartsStep::publish;
            return;
        }
        case Device::PartsStep::publish:
            d.partsStep = Device::PartsStep::flush;
            break;
        }
        const std::optional<FetchedIndex>& read = d.partsRead;
        std::optional<DriveIndex> out;
        std::optional<std::int64_t> at = read ? std::optional(read->messageId) : s.indexMessageId;
        if (!s.pendingOps.isEmpty()) {
            out = read ? kelpbox::testing::partsPublish(read->index, s.pendingOps, s.index.revision, clock_)
                       : kelpbox::testing::partsOnly(s.index.copyWith({.revision = s.index.revision + 1}, clock_));
        } else if (!read) {
            if (!s.index.isEmpty())
                out = kelpbox::testing::partsOnly(s.index.copyWith({.revision = s.index.revision + 1}, clock_));
        } else if (read->index.isNewerThan(s.index)) {
            s.index = read->index;
            s.indexMessageId = read->messageId;
        }
        if (out) {
            const DriveIndex base = read ? read->index : s.index;
            checkPublishOver(w, d, base, d.fetchedParts, *out);
            Message m{Message::index, QString::fromUtf8(kIndexCaption), *out};
            m.partsPublish = ++d.partsPublishes;
            m.partsHeld = d.fetchedParts;
            m.partsHeld.insert(m.partsPublish);
            m.held = d.fetchedHeld;
            if (at && chat.messages.contains(*at))
                landsOver(w, d, chat.messages.at(*at));
            w.facts.partsPublished[m.partsPublish] = d.partsChanged;
            w.facts.partsFields[m.partsPublish] = d.partsChangedFields;
            d.partsChanged.clear();
            d.partsChangedFields.clear();
            const auto it = at ? chat.messages.find(*at) : chat.messages.end();
            if (it != chat.messages.end() && it->second.kind == Message::index) {
                it->second = std::move(m).withDigest();
                if (!read)
                    chat.pinned = it->first;
            } else {
                at = chat.post(std::move(m));
                chat.pinned = *at;
            }
            s.index = *out;
            s.indexMessageId = *at;
            s.pendingOps.clear();
        }
        d.write(s);
    }

    void sendPart(World& w, Device& d, bool lose) const {
        PendingUpload u = *d.sending;
        const int sealedWith = u.enc ? sharedKeys().slotOf(*d.keys.sealingKey(d.live.index)) : -1;
        const int number = int(u.parts.size()) + 1;
        const std::int64_t id = w.chat.post(Message{Message::part,
                                                    edits::captionTag(u.id) + QStringLiteral("p=%1;").arg(number),
                                                    std::nullopt, sealedWith});
        if (lose) {
            d.answerLost = true; // sent again, the first one left behind
            return;
        }
        u.parts.append(StoredPart{id, 10, std::nullopt, false, std::nullopt});
        if (u.parts.size() < d.partsToSend) {
            d.write(edits::withUploadRecord(d.live, u));
            d.sending = u;
            return;
        }
        StoredFile f;
        f.id = u.id;
        f.name = u.name;
        f.folderId = u.folderId;
        f.size = u.size;
        f.modified = kAt;
        f.enc = u.enc;
        f.parts = u.parts;
        // A send of this upload may have gone out without its answer.
        std::optional<StrayHunt> hunt;
        if (d.answerLost)
            hunt = StrayHunt{edits::captionTag(u.id), *u.sentAfter};
        d.write(edits::withFinishedUpload(d.live, f, hunt, clock_));
        d.sending.reset();
        d.answerLost = false;
        d.runWanted = true;
        w.facts.uploads.insert(u.id);
    }

    // An index a device puts in the chat drops, of the index it was built
    // over, only what its device deleted for good, as its device saw it:
    // what it named, and what it saw in a folder it named and is still
    // there, each as a publish that device knew left it. A restore, a rename
    // or a move it never saw keeps the item.
    static void checkPublish(World& w, const Device& d, const SyncRun& run) {
        if (run.fetchedIndex())
            checkPublishOver(w, d, run.fetchedIndex()->index, d.fetchedParts, run.index());
    }

    // Whether a publish of the device that keeps the written keys alone that
    // `base` holds (`baseParts`), and that `del`'s device had not read when
    // it deleted, set a field of `id` to other than that device saw: such a
    // device keeps no stamp of who changed what, so only the item can tell.
    static bool changedUnseen(const World& w, const Deletion& del, const QString& id, const DriveIndex& base,
                              const QSet<int>& baseParts) {
        const auto saw = del.saw.find(id);
        const std::optional<Look> now = lookIn(base, id);
        if (!del.judged || saw == del.saw.end() || !now)
            return false;
        const QSet<QString> fields = differing(*saw, *now);
        for (int p : baseParts)
            if (!del.partsSeen.contains(p))
                for (const QString& field : fields)
                    if (w.facts.partsFields.value(p).contains(id + QLatin1Char(':') + field))
                        return true;
        return false;
    }

    static void checkPublishOver(World& w, const Device& d, const DriveIndex& base, const QSet<int>& baseParts,
                                 const DriveIndex& published) {
        auto check = [&](const QString& id, const std::optional<QString>& parent,
                         const std::optional<QString>& changedBy, bool kept, const char* what) {
            if (kept || w.facts.destroyed.contains(id))
                return;
            // An item seen in a named folder goes only with every folder
            // between: one that stays keeps it.
            const auto took = [&](const Deletion& del) {
                return del.device == d.live.deviceId && del.op.sawVersion(id, changedBy) &&
                       !changedUnseen(w, del, id, base, baseParts) &&
                       (del.named.contains(id) || (del.seen.contains(id) && below(base, parent, del.named) &&
                                                   wentUpTo(base, published, parent, del.named)));
            };
            if (std::none_of(w.facts.deletions.begin(), w.facts.deletions.end(), took))
                w.violations.append(QStringLiteral("%1's index drops %2 %3, which it never deleted for good as it is")
                                        .arg(d.name, QLatin1String(what), id));
            w.facts.destroyed.insert(id);
        };
        for (const StoredFile& f : base.files)
            check(f.id, f.folderId, f.changedBy, published.file(f.id).has_value(), "file");
        for (const StoredFolder& f : base.folders)
            check(f.id, f.parentId, f.changedBy, published.folder(f.id).has_value(), "folder");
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
                    continue; // as `mediaToScan` leaves them out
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
        case SyncRun::Step::recheck:
            if (lose) {
                run.failed(offline);
                break;
            }
            if (const auto read = readPinned(w, d)) {
                run.step() == SyncRun::Step::fetch ? run.fetched(*read) : run.rechecked(*read);
                if (w.partsDevice)
                    claimsUnread(w, d, run);
            }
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
            if (chat.pinned && *chat.pinned != run.messageId() && chat.messages.contains(*chat.pinned))
                landsOver(w, d, chat.messages.at(*chat.pinned));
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
                checkPublish(w, d, run);
                landsOver(w, d, it->second);
                Message edited = m;
                if (w.partsDevice) {
                    edited.partsHeld = d.fetchedParts;
                    edited.held = heldBy(d, run);
                }
                it->second = std::move(edited).withDigest();
                lose ? run.failed(offline) : run.succeeded();
            } else {
                checkPublish(w, d, run);
                Message sent = m;
                if (w.partsDevice) {
                    sent.partsHeld = d.fetchedParts;
                    sent.held = heldBy(d, run);
                }
                const std::int64_t id = chat.post(sent);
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
            const DriveListing listing{found};
            QHash<std::int64_t, DriveIndex> documents;
            for (const std::int64_t id : run.indexesToRead(listing))
                if (const auto it = chat.messages.find(id); it != chat.messages.end() && it->second.document)
                    documents.insert(id, *it->second.document);
            run.listed(listing, {}, documents);
            break;
        }
        case SyncRun::Step::lookForIndex: {
            if (lose) {
                run.failed(offline);
                break;
            }
            std::optional<std::int64_t> newest;
            for (auto it = chat.messages.rbegin(); it != chat.messages.rend() && !newest; ++it)
                if (it->second.kind == Message::index)
                    newest = it->first;
            std::optional<PinnedRead> found;
            if (newest) {
                found = read(w, d, *newest);
                if (!found)
                    break;
            }
            run.looked(found);
            break;
        }
        case SyncRun::Step::finished:
            break;
        }
        if (run.step() == SyncRun::Step::finished)
            finishRun(w, d);
    }

    // The pinned message as a fetch reads it; none when the run failed instead.
    std::optional<PinnedRead> readPinned(World& w, Device& d) const {
        const Chat& chat = w.chat;
        const auto it = chat.pinned ? chat.messages.find(*chat.pinned) : chat.messages.end();
        if (it == chat.messages.end())
            return PinnedRead{PinnedMessage::Kind::none, 0, {}};
        if (it->second.kind != Message::index)
            return PinnedRead{PinnedMessage::Kind::foreign, it->first, {}};
        return read(w, d, it->first);
    }

    // The index message `id` opened with the device's keys; none when the run failed instead.
    std::optional<PinnedRead> read(World& w, Device& d, std::int64_t id) const {
        SyncRun& run = *d.run;
        const Message& m = w.chat.messages.at(id);
        if (w.partsDevice) {
            d.fetchedDigest = m.digest;
            d.fetchedParts = m.partsHeld;
            d.partsSeen += m.partsHeld;
            d.fetchedHeld = m.held;
        }
        if (m.sealedWith >= 0) {
            bool dropped = false;
            try {
                const DriveCrypto key = d.keys.keyForIndex(*m.document->crypto, d.live.index, &dropped);
                if (sharedKeys().slotOf(key) != m.sealedWith) {
                    w.violations.append(QStringLiteral("the pinned index is sealed with a key that does not open "
                                                       "its own settings"));
                    run.failed({StepFailure::Kind::other, QStringLiteral("damaged index")});
                    return std::nullopt;
                }
            } catch (const DriveLockedException&) {
                run.failed({StepFailure::Kind::locked, {}});
                return std::nullopt;
            }
        }
        return PinnedRead{PinnedMessage::Kind::index, id, *m.document};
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

    // Runs until the device has nothing left to do, with no fault; its
    // unfinished uploads are resumed.
    void settle(World& w, Device& d) const {
        clock_.setTime(w.now);
        for (int guard = 0; guard < 400 && busy(d); ++guard)
            step(w, d, false);
        if (busy(d))
            w.violations.append(d.name + QStringLiteral(" never finished its sync"));
    }

    void settleAll(World& w) const {
        for (int round = 0; round < 4; ++round)
            for (Device& d : w.devices) {
                if (d.absent)
                    continue;
                d.runWanted = true;
                settle(w, d);
            }
    }

private:
    const StepClock& clock_;
};

// The drive every scenario starts from: folders X and Y at the top, F in X, G at the top.
World startingWorld(const Model& model, const Scenario& s) {
    World w;
    w.recheck = s.recheck;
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
        d.parts = i == s.parts;
        w.partsDevice = w.partsDevice || d.parts;
        d.absent = std::any_of(d.ops.begin(), d.ops.end(), [](const Op& op) { return op.kind == Op::newDevice; });
        d.firstLoad = i > 0 && !d.absent;
        d.runWanted = d.firstLoad;
        d.write(d.live);
        w.devices.push_back(d);
    }
    Device& first = w.devices[0];
    first.write(edits::recorded(first.live,
                                 {IndexOp::putFolder({QStringLiteral("X"), QStringLiteral("X"), std::nullopt, kAt}),
                                  IndexOp::putFolder({QStringLiteral("Y"), QStringLiteral("Y"), std::nullopt, kAt}),
                                  IndexOp::putFile(f), IndexOp::putFile(g)},
                                 model.clockRef()));
    first.runWanted = true;
    if (s.imported)
        w.chat.post({Message::media, QString()});
    for (int round = 0; round < (s.imported ? 2 : 1); ++round)
        for (Device& d : w.devices) {
            if (d.absent)
                continue;
            d.runWanted = d.runWanted || round > 0;
            model.settle(w, d);
        }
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
    w.killable = s.killable;
    return w;
}

// The device that keeps the written keys alone deletes the messages of what
// it deletes for good before its publish lands: lost under a publish that
// never read it, or changed elsewhere meanwhile, the file is listed without them.
bool brokenByParts(const World& w, const QString& id) {
    if (w.facts.partsLost.contains(id))
        return true;
    const QSet<QString> changers = w.facts.changedOn.value(id);
    return std::any_of(w.devices.begin(), w.devices.end(), [&](const Device& d) {
        const bool elsewhere = std::any_of(changers.begin(), changers.end(),
                                           [&](const QString& by) { return by != d.live.deviceId; });
        return d.parts && elsewhere &&
               std::any_of(w.facts.deletions.begin(), w.facts.deletions.end(), [&](const Deletion& del) {
                   return del.device == d.live.deviceId && del.named.contains(id);
               });
    });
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

    // One tree on every device, by the written keys where one device keeps
    // them alone. That one takes only a newer index: not one that lost its
    // publish. Its plain changes may leave an item in a folder that is gone:
    // the other devices show that index as a tree a user can walk.
    const bool parts = std::any_of(w.devices.begin(), w.devices.end(), [](const Device& d) { return d.parts; });
    const DriveIndex view = parts ? walkable(index, model.clockRef()) : index;
    for (const Device& d : w.devices) {
        const DriveIndex shown = parts ? kelpbox::testing::partsOnly(d.live.index) : d.live.index;
        const DriveIndex expected = kelpbox::testing::partsOnly(d.parts ? index : view);
        if (parts ? (shown.folders != expected.folders || shown.files != expected.files) &&
                        !(d.parts && !w.facts.partsLost.isEmpty())
                  : d.live.index.folders != index.folders || d.live.index.files != index.files)
            fail(d.name + QStringLiteral(" shows another tree than the pinned index"));
    }

    // Every listed item can be reached from the top level.
    auto reachable = [&](std::optional<QString> at) {
        QSet<QString> seen;
        while (at) {
            const auto folder = view.folder(*at);
            if (!folder || seen.contains(*at))
                return false;
            seen.insert(*at);
            at = folder->parentId;
        }
        return true;
    };
    for (const StoredFolder& f : view.folders)
        if (!reachable(f.parentId))
            fail(QStringLiteral("folder %1 cannot be reached").arg(f.id));
    QSet<QString> listed;
    QSet<std::int64_t> referenced;
    for (const StoredFile& f : index.files) {
        if (listed.contains(f.id))
            fail(QStringLiteral("file %1 is listed twice").arg(f.id));
        listed.insert(f.id);
        if (!reachable(view.file(f.id)->folderId))
            fail(QStringLiteral("file %1 cannot be reached").arg(f.id));
        for (std::int64_t id : f.messageIds()) {
            referenced.insert(id);
            if (!w.chat.messages.contains(id) && !brokenByParts(w, f.id))
                fail(QStringLiteral("a part of %1 is gone").arg(f.id));
        }
    }

    // Nothing made up, nothing confirmed lost but what a delete for good took.
    QSet<QString> known{QStringLiteral("F"), QStringLiteral("G")};
    known += w.facts.uploads;
    for (const auto& [id, m] : w.chat.messages)
        if (m.kind == Message::media)
            known.insert(QStringLiteral("tg-%1").arg(id));
    const QSet<QString>& mayGo = w.facts.destroyed;
    for (const QString& id : listed)
        if (!known.contains(id))
            fail(QStringLiteral("file %1 was made by no device").arg(id));
    for (const QString& id : w.facts.deleted) {
        // The import's own folder is made again for imports its delete never saw.
        if (id == kFromTelegramId && index.folder(id) &&
            std::any_of(index.files.begin(), index.files.end(), [&](const StoredFile& f) {
                return f.folderId == id && std::none_of(w.facts.deletions.begin(), w.facts.deletions.end(),
                                                         [&](const Deletion& d) { return d.seen.contains(f.id); });
            }))
            continue;
        // Changed by another device, the deleter may not have seen it as it is.
        const bool changedElsewhere =
            std::any_of(w.facts.deletions.begin(), w.facts.deletions.end(), [&](const Deletion& d) {
                return d.named.contains(id) && std::any_of(w.facts.changedOn[id].begin(), w.facts.changedOn[id].end(),
                                                           [&](const QString& by) { return by != d.device; });
            });
        if ((listed.contains(id) || index.folder(id)) && !changedElsewhere && !w.facts.partsLost.contains(id))
            fail(QStringLiteral("%1 came back after its delete for good").arg(id));
    }
    for (const QString& id : known)
        if (!listed.contains(id) && !mayGo.contains(id) && !id.startsWith(QLatin1String("tg-")) &&
            !w.facts.erasedByParts.contains(id))
            fail(QStringLiteral("file %1 is lost").arg(id));
    for (const QString& id : known)
        if (id.startsWith(QLatin1String("tg-")) && !listed.contains(id) && !mayGo.contains(id))
            fail(QStringLiteral("the photo %1 was never imported").arg(id));
    for (auto it = w.facts.renamedTo.begin(); it != w.facts.renamedTo.end(); ++it)
        if (const auto f = index.file(it.key()); f && !it.value().contains(f->name) && !w.facts.partsLost.contains(f->id) &&
                                                 !w.facts.erasedByParts.contains(f->id))
            fail(QStringLiteral("file %1 is named %2, not a name it was given").arg(it.key(), f->name));

    // No stray part and no second index once deletes are flushed.
    for (const auto& [id, m] : w.chat.messages) {
        if (m.kind == Message::part && !referenced.contains(id) && !w.facts.erasedMessages.contains(id))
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

// The steps that led to a state, shared by the states reached from it.
struct Trail {
    std::shared_ptr<const Trail> before;
    QString step;

    static QStringList of(const std::shared_ptr<const Trail>& last) {
        QStringList steps;
        for (const Trail* t = last.get(); t; t = t->before.get())
            steps.prepend(t->step);
        return steps;
    }
};

// The states seen, as fingerprints in open-addressed tables, each behind a
// lock of its own so that threads rarely wait for one another.
class SeenStates {
public:
    // Whether `f` is seen here first.
    bool insert(Fingerprint f) {
        if (f == Fingerprint{})
            f.low = 1; // the empty slot's mark
        Shard& shard = shards_[f.high % shards_.size()];
        std::lock_guard lock(shard.mutex);
        if (2 * (shard.count + 1) > shard.table.size())
            grow(shard);
        const std::size_t mask = shard.table.size() - 1;
        for (std::size_t at = f.low & mask;; at = (at + 1) & mask) {
            if (shard.table[at] == f)
                return false;
            if (shard.table[at] == Fingerprint{}) {
                shard.table[at] = f;
                ++shard.count;
                return true;
            }
        }
    }

private:
    struct Shard {
        std::mutex mutex;
        std::vector<Fingerprint> table;
        std::size_t count = 0;
    };

    static void grow(Shard& shard) {
        std::vector<Fingerprint> old(std::max<std::size_t>(1024, 2 * shard.table.size()));
        old.swap(shard.table);
        const std::size_t mask = shard.table.size() - 1;
        for (const Fingerprint& f : old) {
            if (f == Fingerprint{})
                continue;
            std::size_t at = f.low & mask;
            while (shard.table[at] != Fingerprint{})
                at = (at + 1) & mask;
            shard.table[at] = f;
        }
    }

    std::array<Shard, 64> shards_;
};

// Every state the search reaches from the start is explored once, on one of
// several threads: the first to reach a state claims it, so the states and
// complete schedules explored are those of a search on one thread, in another
// order.
// Each thread goes depth first through its own stack and hands the oldest
// part of it to threads that have run out.
class Search {
public:
    Search(const Model& model, const ModelSearchOptions& options, int threads)
        : model_(model), options_(options), threads_(threads) {}

    qint64 schedules() const { return schedules_; }
    qint64 states() const { return states_; }
    qint64 passed() const { return passed_; }
    QStringList firstFailure() const {
        std::lock_guard lock(mutex_);
        return firstFailure_;
    }
    std::vector<Fingerprint> ends() const {
        std::lock_guard lock(mutex_);
        std::vector<Fingerprint> out = ends_;
        std::sort(out.begin(), out.end());
        return out;
    }

    void run(World start) {
        seen_.insert(start.fingerprint());
        ++states_;
        pool_.push_back(Pending{std::move(start), nullptr});
        std::vector<std::thread> threads;
        for (int i = 0; i < threads_; ++i)
            threads.emplace_back([this] {
                work();
                // OpenSSL's state for the thread goes with it.
                OPENSSL_thread_stop();
            });
        for (std::thread& t : threads)
            t.join();
    }

private:
    struct Pending {
        World world;
        std::shared_ptr<const Trail> trail;
    };

    void work() {
        std::vector<Pending> mine;
        while (takeFromPool(mine)) {
            while (!mine.empty() && !stopped_) {
                Pending at = std::move(mine.back());
                mine.pop_back();
                expand(at, mine);
                if (mine.size() > 1 && waiting_ > 0)
                    share(mine);
            }
            mine.clear();
            std::lock_guard lock(mutex_);
            if (--busy_ == 0 && pool_.empty())
                changed_.notify_all();
        }
    }

    // Waits for work in the pool; false once there is none left anywhere.
    bool takeFromPool(std::vector<Pending>& mine) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [&] { return !pool_.empty() || busy_ == 0 || stopped_; });
        --waiting_;
        if (pool_.empty() || stopped_)
            return false;
        mine.push_back(std::move(pool_.front()));
        pool_.pop_front();
        ++busy_;
        return true;
    }

    // The oldest half of the stack, nearest the start, holds the most work.
    void share(std::vector<Pending>& mine) {
        const std::size_t half = mine.size() / 2;
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < half; ++i)
            pool_.push_back(std::move(mine[i]));
        mine.erase(mine.begin(), mine.begin() + std::ptrdiff_t(half));
        changed_.notify_all();
    }

    struct Next {
        Model::Choice choice;
        World world;
    };

    // The states `choices` lead to from `w`.
    //
    // With the reduction, where some device's next step is local
    // (`Model::local`), only that device's choices are taken: its step, its
    // lost answer, its death. That reaches every end state the full search
    // reaches. Take a schedule from `w` to an end state: the device must move
    // in it (it has a step, and only its own steps change that), and before
    // its first move come only other devices' steps. That first move is one
    // of the choices taken here: the local step, which is there until the
    // device moves, or its lost answer or death, whose counts only the
    // others' losses and deaths lower, and the schedule had one left for it.
    // Moved to the front it gives the same states after each of those steps,
    // as each touches nothing the other reads or writes (the time aside,
    // hence a step that read it is taken alone only where no other device
    // can still set the clock). So the same end state follows, by a schedule
    // as long that starts here; by induction on the length of the shortest
    // schedule to it, the search reaches it whichever states it met before.
    // A violation marks the state (`World::fingerprint`), so none is missed.
    std::vector<Next> successors(const World& w, const QList<Model::Choice>& choices) const {
        std::vector<Next> out;
        if (options_.reduce) {
            for (int device = 0; device < int(w.devices.size()); ++device) {
                if (!Model::local(w, w.devices[device]))
                    continue;
                bool readClock = false;
                for (const Model::Choice& c : choices) {
                    if (c.device != device)
                        continue;
                    World next = w;
                    readClock = model_.take(next, c) || readClock;
                    out.push_back(Next{c, std::move(next)});
                }
                if (!out.empty() && !(readClock && Model::clockMayJump(w, device)))
                    return out;
                out.clear();
            }
        }
        for (const Model::Choice& c : choices) {
            World next = w;
            model_.take(next, c);
            out.push_back(Next{c, std::move(next)});
        }
        return out;
    }

    // The state the reduced search goes on to from `w` when it takes one
    // step only there, as `successors` would: the first device whose next
    // step is local has no other choice.
    std::optional<Next> onlySuccessor(const World& w, const QList<Model::Choice>& choices) const {
        for (int device = 0; device < int(w.devices.size()); ++device) {
            if (!Model::local(w, w.devices[device]))
                continue;
            const auto its = [&](const Model::Choice& c) { return c.device == device; };
            if (std::count_if(choices.begin(), choices.end(), its) != 1)
                return std::nullopt;
            const Model::Choice only = *std::find_if(choices.begin(), choices.end(), its);
            World next = w;
            if (model_.take(next, only) && Model::clockMayJump(w, device))
                return std::nullopt;
            return Next{only, std::move(next)};
        }
        return std::nullopt;
    }

    // Where the reduced search takes one step only, the state it leaves is
    // not kept: `n` goes on through such states (never more than a bound of
    // them) to the next one that has more, or none, which is kept. The
    // states explored are the same; one reached twice is only not known as
    // such until the next state kept.
    void passThrough(Next& n, std::shared_ptr<const Trail>& trail) {
        for (int passed = 0; passed < 1000 && n.world.violations.isEmpty(); ++passed) {
            std::optional<Next> only = onlySuccessor(n.world, model_.choices(n.world));
            if (!only)
                return;
            trail = std::make_shared<const Trail>(
                Trail{trail, Model::describe(n.world.devices[only->choice.device], only->choice)});
            n = std::move(*only);
            ++passed_;
        }
    }

    void expand(const Pending& at, std::vector<Pending>& mine) {
        const World& w = at.world;
        if (!w.violations.isEmpty())
            return fail(Trail::of(at.trail) + w.violations);
        const QList<Model::Choice> choices = model_.choices(w);
        if (choices.isEmpty()) {
            ++schedules_;
            if (options_.keepEnds) {
                const Fingerprint f = w.fingerprint();
                std::lock_guard lock(mutex_);
                ends_.push_back(f);
            }
            World end = w;
            check(end, model_);
            if (!end.violations.isEmpty())
                fail(Trail::of(at.trail) + end.violations);
            return;
        }
        for (Next& n : successors(w, choices)) {
            auto trail =
                std::make_shared<const Trail>(Trail{at.trail, Model::describe(w.devices[n.choice.device], n.choice)});
            if (options_.reduce)
                passThrough(n, trail);
            if (!seen_.insert(n.world.fingerprint()))
                continue;
            ++states_;
            mine.push_back(Pending{std::move(n.world), std::move(trail)});
        }
    }

    void fail(const QStringList& what) {
        std::lock_guard lock(mutex_);
        if (firstFailure_.isEmpty())
            firstFailure_ = what;
        stopped_ = true;
        changed_.notify_all();
    }

    const Model& model_;
    const ModelSearchOptions options_;
    const int threads_;
    SeenStates seen_;
    std::atomic<qint64> schedules_ = 0;
    std::atomic<qint64> states_ = 0;
    std::atomic<qint64> passed_ = 0;
    std::atomic<bool> stopped_ = false;
    std::atomic<int> waiting_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> pool_; // guarded by mutex_, as are the three below
    int busy_ = 0;             // threads working through a stack of their own
    QStringList firstFailure_;
    std::vector<Fingerprint> ends_;
};

// The cores this process may run on (as `taskset` leaves them).
int coresToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1U, std::thread::hardware_concurrency()));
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
Op uploadInto(const char* id, const QString& folder, int parts) {
    return {Op::upload, QString::fromLatin1(id), folder, parts};
}
Op trashFolder(const char* id) { return {Op::trashFolder, QString::fromLatin1(id), std::nullopt}; }
Op restore(const char* id) { return {Op::restore, QString::fromLatin1(id), std::nullopt}; }
Op sync() { return {Op::sync, {}, std::nullopt}; }
Op unpinIndex() { return {Op::unpinIndex, {}, std::nullopt}; }
Op deleteIndex() { return {Op::deleteIndex, {}, std::nullopt}; }
Op clockJump() { return {Op::clockJump, {}, std::nullopt}; }
Op newDevice() { return {Op::newDevice, {}, std::nullopt}; }
Op emptyTrash() { return {Op::emptyTrash, {}, std::nullopt}; }

// Built on first use: the benchmarks list them while their program starts.
const QList<Scenario>& scenarios() {
    const QString X = QStringLiteral("X");
    const QString Y = QStringLiteral("Y");
    static const QList<Scenario> list = {
        {"UploadAndRenameAgainstDeleteForever",
         {{upload("U1"), rename("G", "g-a.bin"), trash("F")}, {rename("G", "g-b.bin"), deleteForever("G")}}},
        {"FoldersMovedIntoEachOther",
         {{moveFolder("X", "Y"), upload("U1")}, {moveFolder("Y", "X"), rename("F", "f-b")}}},
        {"FilesMovedAgainstFolderDeletes",
         {{moveFile("F", std::nullopt), moveFile("G", X)}, {deleteForever("X"), moveFile("G", Y)}}},
        {"EncryptionTurnedOnFromTwoDevices", {{encrypt()}, {encrypt(), upload("U2")}}},
        {"ImportAgainstDeleteForever", {{rename("F", "f-a")}, {deleteForever("photo"), upload("U2")}}, true},
        {"ThreeDevicesEditOneFile",
         {{upload("U1")}, {moveFile("F", Y)}, {deleteForever("X"), rename("F", "f-c")}}, false, 0, 1, false, 2},
        {"ThreeDevicesWhileEncryptionTurnsOn",
         {{encrypt()}, {upload("U2"), rename("G", "g-b")}, {deleteForever("G")}}, false, 0, 1, false, 0},
        // A delete for good from a device that has not seen what went into the folder since.
        {"UploadInPartsIntoAFolderAgainstItsDeleteForever", {{uploadInto("U1", X, 2)}, {deleteForever("X")}}},
        {"RestoredFolderFilledAgainstItsDeleteForever",
         {{trashFolder("X"), deleteForever("X")}, {uploadInto("U1", X, 1)}, {restore("X")}}, false, 0, 1, false, 0},
        {"ImportIntoFromTelegramAgainstItsDeleteForever",
         {{sync()}, {deleteForever("from-telegram")}}, true, 1, 1, true},
        // The pinned index goes while a device that holds the drive is away past
        // any horizon, and a new device joins.
        {"UnpinnedIndexAndANewDevice",
         {{upload("U1"), clockJump(), sync()}, {unpinIndex(), newDevice(), upload("U2")}}},
        {"DeletedIndexAndANewDevice",
         {{upload("U1"), clockJump(), sync()}, {deleteIndex(), newDevice(), upload("U2")}}},
        // An older publish lands after the clock jumped past any horizon.
        {"StalePublishAfterTheClockJumped", {{upload("U1"), clockJump(), sync()}, {rename("G", "g-b")}}},
        // A folder in the trash on both devices: one restores it, the other,
        // maybe not synced since, deletes it for good or empties the trash.
        {"RestoreAgainstAStaleDeleteForGood", {{trashFolder("X"), restore("X")}, {sync(), deleteForever("X")}}},
        {"RestoresAgainstAStaleEmptyTrash",
         {{trashFolder("X"), trash("G"), restore("X"), restore("G")}, {sync(), emptyTrash()}}},
        // A device that keeps the written keys alone renames, moves, trashes,
        // restores and deletes for good beside this system's devices.
        {"PartsDeviceRenamesAndDeletesForGoodBesideAnUpload",
         {{upload("U1"), moveFile("F", Y)}, {rename("F", "f-p"), deleteForever("G")}},
         false, 1, 1, false, 0, 1},
        {"PartsDeviceTrashesAndRestoresAgainstADeleteForGood",
         {{sync(), deleteForever("X")}, {trashFolder("X"), moveFile("G", X), restore("X")}},
         false, 1, 1, false, 0, 1},
        {"PartsDeviceEmptiesTheTrashAgainstARestore",
         {{sync(), restore("G"), rename("F", "f-a")}, {trash("G"), emptyTrash()}},
         false, 1, 1, false, 0, 1},
        // It restores a folder and renames a file in the trash, unseen by a
        // device that deletes them for good or empties the trash since: both stay.
        {"PartsDeviceRestoresAndRenamesAgainstAStaleDeleteForGood",
         {{trashFolder("X"), trash("G"), deleteForever("X"), deleteForever("G")},
          {sync(), restore("X"), rename("G", "g-p")}},
         false, 0, 0, false, -1, 1},
        {"PartsDeviceRestoresAndRenamesAgainstAStaleEmptyTrash",
         {{trashFolder("X"), trash("G"), emptyTrash()}, {sync(), restore("X"), rename("G", "g-p")}},
         false, 0, 0, false, -1, 1},
        {"PartsDeviceBesideTwoDevices",
         {{upload("U1")}, {rename("G", "g-b")}, {rename("F", "f-p"), deleteForever("X")}},
         false, 0, 1, false, 0, 2},
        // A run that finds the pin moved just before it publishes plans again over the new index.
        {"PublishesReadThePinAgain",
         {{upload("U1"), rename("G", "g-a")}, {rename("G", "g-b"), deleteForever("X")}},
         false, 1, 1, false, -1, -1, true},
        {"PartsDeviceBesideDevicesThatReadThePinAgain",
         {{upload("U1"), rename("G", "g-a")}, {rename("F", "f-p"), deleteForever("G")}},
         false, 1, 1, false, 0, 1, true},
    };
    return list;
}

} // namespace

const QList<ModelScenario>& modelScenarios() { return scenarios(); }

const ModelScenario& modelScenario(const char* name) {
    const QList<Scenario>& all = scenarios();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const Scenario& s) { return std::strcmp(s.name, name) == 0; });
    if (it == all.end())
        qFatal("no scenario of the model check is named %s", name);
    return *it;
}

void prepareModelSearch() { sharedKeys(); }

ModelSearchResult searchEverySchedule(const ModelScenario& scenario, const ModelSearchOptions& options) {
    sharedKeys(); // derived here, on the thread with an event loop
    const StepClock clock;
    const Model model(clock);
    ModelSearchResult result;
    World start = startingWorld(model, scenario);
    if (!start.violations.isEmpty()) {
        result.failure = QStringList{QStringLiteral("(the starting drive)")} + start.violations;
        return result;
    }
    result.threads = options.threads > 0 ? options.threads : coresToRunOn();
    Search search(model, options, result.threads);
    search.run(std::move(start));
    result.schedules = search.schedules();
    result.states = search.states();
    result.passed = search.passed();
    result.failure = search.firstFailure();
    if (options.keepEnds)
        result.ends = search.ends();
    return result;
}

} // namespace kelpbox::testing
