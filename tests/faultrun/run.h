#pragma once

// One fault run: its devices and servers, the steps it plays or the script it
// follows, and the checks at every quiet point.

#include "device_process.h"
#include "failure.h"
#include "peer_race.h"
#include "roads.h"
#include "schedule.h"
#include "value_history.h"

#include "base/json.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include <functional>

namespace kelpbox::faultrun {

inline QByteArray shortSha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

struct Upload {
    QByteArray sha;
    std::int64_t size = 0;
    QByteArray bytes;
    int device = -1;
    int epoch = 0; // the stretch between quiet points it was started in
    // Confirmed by a device that could not know the drive was sealed (see Run::blind_).
    bool blind = false;
};

class Run {
public:
    // `parts`: beside them, a device that keeps the written keys alone ("dp" in scripts).
    Run(std::unique_ptr<Road> road, int devices, bool verbose, bool parts);

    // None when every check held.
    std::optional<Failure> play(const QList<Step>& steps);

    // A scripted run, one step a line (see kCases). None when every check held.
    std::optional<Failure> script(const QStringList& lines);

    const Excused& excused() const { return excused_; }
    // The run's folder once it failed: each device's own (its drive state,
    // calls.log, trace.log, index.log), the servers' records and the chat.
    const QString& kept() const { return kept_; }

private:
    Device& device(int n) { return *devices_[size_t(n) % devices_.size()]; }
    // "dN", or "dp" for the device that keeps the written keys alone.
    Device& named(const QString& name);
    // Every device, that one last.
    QList<Device*> all() const;

    // One line of a script:
    //   dN VERB ARGS   device N runs a command; $NAME stands for the item made as NAME
    //   dN@kill ...    ... and is killed while a held answer is on its way
    //   dN& ...        ... without waiting for the answer; "dN join" waits
    //   dN! ...        ... which must fail; dN= ... which must succeed
    //   dN resume      device N resumes its paused uploads, as a quiet point does
    //   dN publishLate MS  device N's next index publish waits MS once built ("dp": that device's)
    //   hold WHAT      the next calls of a kind are carried out and answered late (Road::methodsFor)
    //   fault KIND WHAT TIMES
    //   foreignPin     someone pins a message of their own; unpin: the owner unpins all
    //   import $NAME   a document reaches the chat from outside, to be imported (Road::importMedia)
    //   webhook on|off another program of the bot sets its webhook or deletes it
    //   ownerDeletesSent $NAME  the owner deletes, for both sides, the item sent to the bot as NAME
    //   ownerSameAsImport R [$NAME]  a document reaches the chat (as NAME where given), and the
    //                  owner posts it there as well (Road::ownerPostSameAsImport)
    //   flood WHAT SECONDS      the next call of a kind asks for a wait that every call inside it meets
    //   stop dN        device N is killed and stays down until a line names it
    //   wipe dN        device N starts over as a new device, keeping only its sign-in
    //   moveOn dN      ... as the run's own step does it, once what it holds is out
    //   deleteIndex    the chat's owner deletes the pinned index message
    //   wait MS, quiet
    //   expect [dN] present|absent|gone|top|sealed $NAME, expect [dN] name $NAME NAME,
    //   expect [dN] trashed $NAME [NAME]
    //                  (absent: not listed, or in the trash; gone: not even there;
    //                  trashed: in the trash, named NAME where given)
    //                  ($NAME, or an item's own id such as from-telegram)
    //                  on the drive of device N (0 unless named) as it stands
    //   expect [dN] once   each item imported so far is one file there
    //   expect excused N   the checker has excused N losses to the peer race so far
    void scriptLine(const QString& line);

    // An item a delete for good may take, and the files its device sees below it.
    void forgettingBelow(const Json& st, const QString& id);

    // The owner deletes the pinned index message, or unpins it. An upload
    // that no device keeps in its drive state any more (its device started
    // over) had that message as its last record: it may go with it, and
    // stays gone until the user pins that message again.
    void indexGoes(bool deleted);

    // What the device keeps of each drive on disk.
    static QList<Json> driveStates(Device& dev);

    // The running devices besides `d`.
    QList<Device*> othersAlive(const Device& d) const;

    // Whether a device other than `d` holds every publish `d` made.
    bool recordedElsewhere(Device& d);

    // An item a delete for good may take. A "From Telegram" that a later
    // import makes again is a new folder, with no favourite mark.
    void forgetting(const QString& id);

    // What a delete for good took as its device recorded it: those may go.
    // Of the device that keeps the written keys alone, they may also stay,
    // without their parts: it deletes them before its index lands.
    void forgot(const QByteArray& seen, const Device& by);

    // The id of the item made as $NAME: by the answer that made it, or, when a
    // kill took the answer, by the source it was uploaded from.
    std::optional<QString> resolve(const Json& st, const QString& word);

    // A document of seeded bytes, named NAME.bin, to be imported as NAME.
    void importMedia(const QString& alias);

    // The chat's owner from their own app, as the schedule's step `s` picks:
    // a text, a forward of one of their messages, a media item of their own,
    // an item they send to the bot and post in the chat as well, or a delete
    // of one of their texts. None of it is Kelpbox's to delete, edit, pin or
    // unpin (see ownersMessagesUntouched).
    void ownerActs(const Step& s);

    // One of the owner's steps; `w`: a number that picks among their messages.
    void ownerLine(const QString& verb, const QStringList& w);

    // Each item imported so far is one file of `st`, in the trash or not,
    // or shown as given up, with why, by a device.
    void expectEachImportOnce(const Json& st);
    // The device that lists the item `name` as given up with a reason, as the
    // user sees it; none when no device does.
    std::optional<int> givenUpBy(const QString& name);
    // Every item the owner sent is imported once, or shown as given up with
    // why by one of `states`; and the bot never answered an item sent once
    // as already in the drive.
    void importsAccountedFor(const QList<Json>& states);

    void expect(QStringList w);

    // A drive's lists as the other devices show them: an item whose folder is
    // gone at the top level, a cycle of folders broken at its smallest id.
    static Json walked(Json lists);

    // The device that keeps the written keys alone shows the drive as the
    // others do, but for what its plain changes left in a folder that is
    // gone. It takes only an index newer than its own: when a publish built
    // on a read from before its own landed over that, it keeps its drive, and
    // its changes since the last quiet point may be gone; a user of it starts
    // it over from the pinned index.
    void checkParts(const Json& kelpbox, const Json& reference);

    // Its changes of this stretch count as attempted only.
    void unconfirmParts();

    // Whether `final`, which the history of `key` does not allow, is a change
    // of the device that keeps the written keys alone that was written off as
    // only attempted, with nothing set since, and came back: its index
    // message still stood in the chat, was pinned again and read.
    bool cameBack(const QString& key, const QString& final);

    // Whether a publish of the device that keeps the written keys alone in
    // this stretch was lost, judged from the index history: it went under one
    // built on a read from before it, a new index message of its went over
    // others' publishes it had not read (the others take it as another
    // lineage), or the owner unpinned or deleted its index message before
    // any other device read it. Its changes of this
    // stretch are then only attempted; else they must stand, or go only as
    // the race does.
    void partsLostUnder();

    // The last version `message` carried before `at`.
    static std::optional<QString> lastIn(const faultrun::IndexHistory& history, std::int64_t message, qint64 at);

    // A device that found nothing pinned sent a new index over `v`, a
    // publish of the device that keeps the written keys alone. That holds
    // only when `v`'s message was not pinned then: not yet pinned, unpinned
    // as the records have it, or taken from the pin by the owner since that
    // device read it pinned.
    void foundNothingOver(const faultrun::IndexVersion& v, const QString& over) const;

    // What the device that keeps the written keys alone deleted for good in
    // this stretch, and the messages it deleted, may stay listed, without
    // them, only when a publish of its own was lost; else its deletes held.
    void settlePartsDeletes();

    // The index versions the chat took, what each held and the read its
    // device built it on: the servers' records of the documents each message
    // carried, beside the index.log of every device's folder. Read once a
    // quiet point, when a loss beside the peer is found.
    const faultrun::IndexHistory& indexHistory();

    // Whether the written-keys device sent `message` as an index of its own:
    // the chat's first document there is one it published. Its send may have
    // lost its answer, so that it never learned the message's id.
    bool sentByParts(std::int64_t message);

    // How the peer race took `change`, when it did (see faultrun::IndexHistory::excuse).
    std::optional<faultrun::RaceShape> raceTook(const faultrun::Change& change);

    // Whether `final`, which the history of `key` does not allow, is what is
    // left once the peer race took confirmed changes of this system's devices
    // that it lacks (see History::racedOver); those are counted.
    bool racedOver(const QString& key, const QString& final, const std::optional<QString>& settled,
                   const QSet<QString>& initial);

    // Whether `final` is what is left once the peer's own publishes built on
    // older reads took the peer's confirmed changes; those are counted.
    bool peersOwnLost(const QString& key, const QString& final, const std::optional<QString>& settled,
                      const QSet<QString>& initial);

    // `rule`: which excuse took it (see Excused::byRule).
    void countRace(faultrun::RaceShape shape, const QString& what, const QString& item,
                   const QString& rule = QStringLiteral("the race"));

    // A failed run keeps its folder, with what the servers hold beside the
    // devices' own files: records.json (who made, edited, pinned and deleted
    // each message, and the documents each carried), chat.json and what
    // failed, failure.txt.
    void keep(const Failure& failed);

    static QByteArray readFile(const QString& path);

    // Every step line is kept for a failed run's steps.log, verbose or not:
    // a timing failure may not come back on a replay.
    void log(const QString& text);

    void restart(Device& d);

    Json state(Device& d);

    static QString text(const Json& j, const char* key) { return QString::fromStdString(j.value(key, std::string())); }

    // Every item a device lists the first time it shows: made by some device of the run.
    void vet(const Device& d, const Json& st);

    // Why an item in folder `folder` cannot be reached from the top level (or
    // from Trash, through its trashed folder); empty when it can.
    static QString unreachable(const Json& st, QString folder);

    // Every folder of the device's drive, trashed ones included, with its parent chain.
    static QStringList chain(const Json& st, QString folder);

    template <typename T>
    const T& pickFrom(const QList<T>& list, std::uint32_t r) {
        return list[qsizetype(r % std::uint32_t(list.size()))];
    }

    // The id of one of `list`, none when it is empty.
    std::optional<QString> pickId(const QList<Json>& list, std::uint32_t r);

    QList<Json> items(const Json& st, const char* list, std::function<bool(const Json&)> keep = {});

    QString newName(const char* stem, std::uint32_t r, const QString& ext = {});

    std::int64_t sizeFor(std::uint32_t r);

    // Runs an edit; confirmed edits enter the history, unconfirmed ones as attempts.
    std::optional<Answer> edit(Device& d, const QByteArray& command, const std::vector<std::pair<QString, QString>>& effects);

    void noteAncestors(const QString& fileId, const Json& st, const QString& folder);

    void perform(const Step& s);

    // The user moves from `d` to a new device once it has put out what it
    // holds. A publish that landed is not yet safe: another device's, built on
    // a read from before it, may still land over it, and only `d` could put
    // it out again. So every other device syncs first (its publish in hand
    // lands), then `d` syncs again before it starts over. The device that
    // keeps the written keys alone also puts out, later, what it last read
    // (when it finds nothing pinned): it reads what `d` put out, even when
    // down, or `d` is kept.
    void startOver(Device& d);

    void fault(const QString& method, const QString& kind, int times, int value);

    void killDuring(Device& d, const Step& s);

    // Runs `operation` on `d` with every call cut by a kill after `ms` (or,
    // with `linger`, no sooner than `ms` even when the answer came first), then starts `d` again.
    void underKill(Device& d, int ms, bool linger, const std::function<void()>& operation);

    // The publish that follows an edit lands, its answer is held back, and the
    // device is killed while it waits: the answer never comes.
    void heldPublish(Device& d, const Step& s);

    std::optional<Answer> call(Device& d, const QByteArray& command);

    void operate(Device& d, const Step& s);

    // A source file of `size` seeded bytes, known to the checker from now on.
    QString writeSource(const QString& name, std::int64_t size, std::uint32_t seed);

    void confirmUpload(Device& d, const QString& id, const QString& path, const Json& st, const QString& folder);

    // A call of a device that makes messages and whose answer never came, as
    // the device's own record tells (see faultrun_device's CallRecord):
    // from its start to its failure, or on for good when a kill ended it.
    // Or one whose answer named `answered`, in a process that has died since,
    // maybe before it wrote that message down.
    struct UnansweredCall {
        QString kind;
        qint64 began = 0;
        std::optional<qint64> ended;
        bool used = false;
        QSet<std::int64_t> answered{};
    };
    QList<UnansweredCall> unansweredCalls() const;

    // The kind of the unanswered call that left the Kelpbox message of
    // `record` (whose caption is `caption`) in the chat, if there was one: a
    // part, an index, a copy of the index, or the copy of an item a scan
    // made (a scan may make many). Each other call left one message at most.
    static std::optional<QString> answerLost(QList<UnansweredCall>& calls, const Json& record, const QString& caption);

    // No message of the owner's or a member's was deleted, edited, pinned or
    // unpinned by a device, but a file's own message that a delete for good
    // took (an item imported in place).
    void ownersMessagesUntouched(const std::map<std::int64_t, Json>& records) const;

    // Syncs every device until none has anything left to do, with no fault active.
    void settle();

    static Json comparable(const Json& st);

    // A fresh edit on one device reaches every other one with no explicit sync:
    // the change check (or the pushed update) and the sync it starts carry it.
    void idle();

    void download(Device& d, const QString& id, const QByteArray& sha);

    // A new device with the passphrase opens the same drive; one that never
    // unlocked cannot read a sealed file, wherever it got the parts.
    void newDevices(const Json& reference, const QMap<QString, Json>& present, bool sealedDrive);

    void resumePaused(Device& d);

    void quiet();

public:
    void finish() { finalQuiet_ = true; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Road> road_;
    std::vector<std::unique_ptr<Device>> devices_;
    bool verbose_;
    QByteArray steps_;
    qsizetype index_ = 0;
    bool finalQuiet_ = false;
    std::optional<int> killAfterMs_;
    std::map<QString, Upload> sources_;
    std::map<QString, Upload> uploads_;
    std::map<QString, History> history_;
    std::map<QString, QSet<QString>> ancestors_;
    QSet<QString> forgotten_;
    // Uploads by the name of their source, started whether or not they were confirmed.
    std::map<QString, Upload> startedUploads_;
    QSet<QString> startedFolders_;
    // The upload each file listed so far came from, and the folders listed so far.
    std::map<QString, Upload> origin_;
    QSet<QString> seenFolders_;
    std::map<QString, QString> settled_;
    int epoch_ = 0;
    bool sealed_ = false;
    std::optional<int> sealedEpoch_;
    // Devices that held no sealed settings when the owner deleted the index
    // (started over, say): until another device puts a sealed index back,
    // nothing in the chat tells them the drive is sealed, and what they store
    // meanwhile is plain. Until the next quiet point.
    std::set<int> blind_;
    bool lingerBeforeKill_ = false;
    // A script's items by the names it made them as, its commands sent without
    // waiting, and messages someone else pinned.
    std::map<QString, QString> aliases_;
    std::map<int, int> clockShift_; // seconds, by device
    std::unique_ptr<Device> parts_;  // the device that keeps the written keys alone
    Excused excused_;
    std::map<QString, bool> racedFiles_; // uploads the peer race took, counted once
    QString kept_;
    // This quiet point's: the index versions the chat took, and the pinned message.
    std::optional<faultrun::IndexHistory> indexHistory_;
    std::int64_t pinnedNow_ = 0;
    // What it deleted for good in publishes that were lost, and their messages.
    QSet<QString> partsForgotten_;
    QSet<std::int64_t> partsDeletedMessages_;
    QSet<QString> partsForgetting_; // this stretch's, until the next quiet point
    QSet<std::int64_t> partsDeleting_;
    bool partsLost_ = false;
    // The owner unpinned or deleted the index: the message pinned then, and
    // when its call went out and came back (it landed in between). This
    // stretch's, and every one so far.
    struct OwnerTake {
        qint64 sent = 0;
        qint64 done = 0;
        std::int64_t message = 0;
    };
    QList<OwnerTake> ownerTookPin_;
    QList<OwnerTake> ownerTakes_;
    // The last version of the index history whose publish of that device has been judged.
    std::int64_t partsJudged_ = 0;
    // That device's publishes that landed pinned, by message and revision.
    std::set<std::pair<std::int64_t, std::int64_t>> partsPinned_;
    // From the devices' index.log: when a device other than that one first
    // read each index; each publish's revision and when its device last read
    // before it; and, for one made once nothing was pinned, when it found that.
    struct Published {
        std::int64_t revision = -1;
        qint64 readAt = 0;
    };
    std::map<QString, qint64> firstReadByOthers_;
    std::map<QString, Published> publishedAs_;
    std::map<QString, qint64> foundNothingAt_;
    QSet<std::int64_t> partsIndexMessages_;
    std::map<int, int> awaited_;
    std::set<std::int64_t> foreign_;
    bool refusedDeletes_ = false;
    // Messages left behind by a refused delete, or by a device that started
    // over before its deletes went: at most a leak, never a loss.
    std::set<std::int64_t> leftBehind_;
    bool wiped_ = false;
    // The owner deleted the index message since the last quiet point.
    bool indexDeleted_ = false;
    // The names of the documents that reached the chat from outside, in order.
    QStringList imported_;
    // Of those, the ones sent to the bot whose message the owner deleted.
    QSet<QString> sourceGone_;
    // The owner's own messages in the chat: texts and forwards of texts, and
    // media items (imported in place) with forwards of them. The media items
    // by their size, as a photo's file is named by its date.
    QList<std::int64_t> ownerTexts_;
    QList<std::int64_t> ownerMedia_;
    std::map<std::int64_t, Upload> photos_;
    // The owner's own posts of an imported document.
    QSet<std::int64_t> ownerCopies_;
    // The messages each file listed so far was stored in.
    std::map<QString, QSet<std::int64_t>> fileMessages_;
    // Of those, the ones a delete for good took, by content. The file it
    // named may stay, moved out of the folder by a device that had not seen
    // the delete, as an upload may; no other copy comes back, but the owner's
    // own post of it once a new device built the drive from the chat.
    struct DeletedImport {
        QString name;
        QSet<QString> taken;
        QSet<QString> rebuilt;
        bool mayStay(const QStringList& ids) const {
            return ids.isEmpty() ||
                   (ids.size() == 1 && (taken.contains(ids.first()) || rebuilt.contains(ids.first())));
        }
    };
    std::map<QByteArray, DeletedImport> deletedImports_;
};

} // namespace kelpbox::faultrun
