#include "cases.h"

namespace kelpbox::faultrun {

// Items waiting for import that two devices scan before either has acknowledged them.
static QStringList twoDevicesScanningOneBacklog() {
    QStringList lines{"d0 upload $G", "quiet"};
    for (int i = 1; i <= 30; ++i)
        lines << QStringLiteral("import $M%1").arg(i);
    // D0's acknowledgement waits while d1 scans the same items.
    lines << "d0 acknowledgeLate 3000" << "d0& sync" << "wait 1500" << "d1 sync" << "d0 join" << "quiet"
          << "expect once" << "expect d1 once";
    return lines;
}

// Faults two devices met on one drive, each as a script over real device processes.
const std::map<QString, QStringList> kCases = {
    // The chat's owner posts, forwards their posts within the chat, sends the
    // bot an item they post in the chat as well, and deletes a note, around
    // a copy whose answer a cut connection took, a process that dies
    // mid-scan, and a look for an index nobody pinned: no device deletes,
    // edits, pins or unpins any of it (checked at every quiet point), and
    // the item is one file.
    {QStringLiteral("owner-posts-around-a-cut-copy"),
     {"d0 upload $G", "quiet", "ownerPost 1", "ownerForward 1", "ownerPostMedia 2", "fault close copy 1", "import $M",
      "ownerSameAsImport 3", "d0 sync", "ownerForward 4", "ownerForward 5", "d0 sync", "ownerDelete 6", "quiet",
      "expect present $M", "expect once"}},
    {QStringLiteral("owner-posts-around-a-death-mid-scan"),
     {"d0 upload $G", "quiet", "stop d1", "ownerPost 1", "ownerForward 1", "d0 dieAfterScan", "import $M",
      "ownerSameAsImport 2", "d0@kill sync", "ownerForward 3", "ownerPostMedia 4", "d0 sync", "ownerDelete 5", "quiet",
      "expect present $M", "expect d1 present $M", "expect once"}},
    {QStringLiteral("owner-posts-around-a-look"),
     {"d0 upload $F", "quiet", "ownerPost 1", "ownerForward 1", "ownerPostMedia 2", "ownerForward 3", "unpin",
      "wipe d1", "d1 upload $G", "d1 sync", "ownerDelete 4", "ownerForward 5", "d0 sync", "quiet", "expect present $F",
      "expect present $G", "expect d1 present $F"}},
    // A member's forward of the index in a group is never the drive's index:
    // with the index unpinned, a new device starts a drive of its own, which
    // the device that held the index merges once back; pinned, it is a pin
    // of someone else's, which that device covers with a copy of its index.
    {QStringLiteral("member-forward-of-the-index"),
     {"d0 upload $F", "quiet", "memberForwardsIndex", "d0 upload $G", "d0 sync", "stop d0", "unpin", "wipe d1",
      "d1 sync", "d1 upload $H", "d1 sync", "quiet", "expect present $F", "expect present $G", "expect present $H",
      "expect d1 present $G"}},
    {QStringLiteral("member-forward-of-the-index-pinned"),
     {"d0 upload $F", "quiet", "memberForwardsIndex pin", "wipe d1", "d1! sync", "d0 sync", "quiet",
      "expect present $F", "expect d1 present $F"}},
    // A new drive in a chat of 3,000 older messages (ids past 32 bits on the
    // bot road): its first upload is in the index its first sync publishes.
    {QStringLiteral("new-drive-in-a-chat-of-older-messages"),
     {"fill 3000", "d0= upload $F", "d0= sync", "d1= sync", "expect d1 present $F", "quiet", "expect present $F"}},
    // A publish that landed but whose answer a kill took is not carried out
    // again over what another device did since.
    {QStringLiteral("landed-upload-after-a-delete-for-good"),
     {"d1 create $X", "quiet", "hold publish", "d0@kill upload $F", "d1 sync", "d1 trashFile $F", "d1 forget $F", "d1 sync", "d0 sync",
      "quiet", "expect absent $F"}},
    {QStringLiteral("landed-rename-after-a-later-rename"),
     {"d0 upload $F", "quiet", "hold publish", "d0@kill renameFile $F a.bin", "d1 sync", "d1 renameFile $F b.bin",
      "d1 sync", "d0 sync", "quiet", "expect name $F b.bin"}},
    // An upload an older publish landed over comes back after 66 publishes elsewhere.
    {QStringLiteral("upload-lost-under-many-publishes"),
     {"d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500", "d0 upload $F", "d0 sync",
      "d1 join", "wait 5500", "d1 burst 66 $G", "d0 sync", "quiet", "expect present $F"}},
    // Folder edits on two devices leave a tree a user can walk.
    {QStringLiteral("folders-moved-into-each-other"),
     {"d0 create $X", "d0 create $Y", "d0 upload $F $X", "quiet", "d0 moveFolder $X $Y", "d1 moveFolder $Y $X",
      "d0 sync", "d1 sync", "quiet", "expect present $F"}},
    {QStringLiteral("file-moved-into-a-folder-deleted-for-good"),
     {"d0 create $X", "d0 upload $F", "quiet", "d1 trashFolder $X", "d1 forget $X", "d1 sync", "d0 moveFile $F $X",
      "d0 sync", "quiet", "expect top $F"}},
    {QStringLiteral("file-moved-out-of-a-folder-deleted-for-good"),
     {"d0 create $X", "d0 upload $F $X", "quiet", "d0 moveFile $F -", "d0 sync", "d1 trashFolder $X",
      "d1 forget $X", "d1 sync", "quiet", "expect top $F"}},
    // A delete the chat failed stays pending until it is done.
    {QStringLiteral("failed-delete"),
     {"d0 upload $F", "quiet", "d0 trashFile $F", "fault error delete 8", "d0 forget $F", "d0 sync", "quiet",
      "expect absent $F"}},
    // Encryption turned on by a device that had not seen the other turn it on.
    {QStringLiteral("encryption-from-two-devices"),
     {"d0 upload $F", "quiet", "d0 encrypt", "d1 encrypt", "d1 upload $G", "quiet", "expect sealed $G"}},
    // A message pinned over the index hides nothing.
    {QStringLiteral("foreign-pin"),
     {"d0 upload $F", "quiet", "foreignPin", "d0 renameFile $F f2.bin", "d1 sync", "quiet", "expect name $F f2.bin"}},
    // A refused pin fails the run instead of leaving an unpinned index reported as synced.
    {QStringLiteral("refused-pin"),
     {"d0 upload $F", "quiet", "unpin", "fault refuse pin 20", "d0 renameFile $F g.bin", "d0! sync", "quiet",
      "expect name $F g.bin"}},
    // A part whose answer a kill took is found and deleted.
    {QStringLiteral("part-sent-before-a-kill"), {"hold part", "d0@kill upload $F", "d0 sync", "quiet"}},
    // A part a killed process sent lands only after the resumed upload has
    // finished and looked for its strays: it is found all the same.
    {QStringLiteral("part-landing-after-the-resumed-upload"),
     {"fault late part 1", "d0@kill upload $F", "d0 sync", "d0 resume", "d0 sync", "wait 3000", "quiet",
      "expect present $F"}},
    // Sign-out while an upload saves the drive's state leaves no state behind.
    {QStringLiteral("sign-out-while-a-save-runs"), {"d0 upload $G", "quiet", "d0& upload $F", "d0= signOut"}},
    // A refused import scan (a webhook is set) does not keep an upload from the other device.
    {QStringLiteral("import-scan-refused-by-a-webhook"),
     {"d0 upload $G", "quiet", "webhook on", "d0 upload $F", "d0! sync", "d1! sync", "expect d1 present $F",
      "webhook off", "quiet", "expect present $F"}},
    // An import whose publish landed unrecorded is not replayed over its delete for good elsewhere.
    {QStringLiteral("import-replayed-after-a-delete-for-good"),
     {"d0 upload $G", "quiet", "stop d1", "hold publish", "import $M", "d0@kill sync", "d1 sync", "d1 trashFile $M",
      "d1 forget $M", "d1 sync", "d0 sync", "quiet", "expect absent $M"}},
    // Each item reaches the drive once, however many devices scan it.
    {QStringLiteral("two-devices-scanning-one-backlog"), twoDevicesScanningOneBacklog()},
    // The owner deletes an item sent to the bot, for both sides, before a
    // scan, or while a scan copies the item before it: nothing is left of it
    // to import, and the items behind it still come in, on every device.
    {QStringLiteral("owner-deletes-an-item-sent-to-the-bot-before-a-scan"),
     {"d0 upload $G", "quiet", "import $L", "import $M", "import $N", "ownerDeletesSent $M", "d0 sync", "d1 sync",
      "d0 sync", "quiet", "expect present $L", "expect present $N", "expect once", "expect d1 once"}},
    {QStringLiteral("owner-deletes-an-item-sent-to-the-bot-during-a-scan"),
     {"d0 upload $G", "quiet", "stop d1", "import $L", "import $M", "import $N", "fault late copy 1", "d0& sync",
      "wait 1500", "ownerDeletesSent $M", "d0 join", "d0 sync", "quiet", "expect present $L", "expect present $N",
      "expect once", "expect d1 once"}},
    // The owner takes the bot's rights in the channel while items sent to it
    // wait, then removes the bot, then gives its rights back: every sync
    // meanwhile fails and says so, no item is given up, and every item comes
    // in once the rights are back.
    {QStringLiteral("bot-rights-taken-during-a-scan"),
     {"d0 upload $G", "quiet", "import $L", "import $M", "botRights off", "d0! sync", "d1! sync", "d0! sync",
      "d0! sync", "import $N", "botRights kicked", "d0! sync", "d1! sync", "botRights on", "d0= sync", "quiet",
      "expect present $L", "expect present $M", "expect present $N", "expect once", "expect d1 once"}},
    // An item the chat refuses to copy, with a device started again between
    // the scans that fail on it: the count of those scans is the drive's, so
    // the item is given up at the third and shown with why, and the item
    // behind it comes in.
    {QStringLiteral("device-restarted-between-scans-that-fail-on-one-item"),
     {"d0 upload $G", "quiet", "stop d1", "import $L", "import $M", "fault uncopiable copy 3", "d0 sync", "stop d0",
      "d0 sync", "stop d0", "d0 sync", "d0= sync", "expect given $L", "expect present $M", "quiet", "expect once",
      "expect d1 once"}},
    // What a scan found is saved, and its acknowledgement never reaches the
    // service: two closed connections take it, or the device is killed
    // before it goes. The next scan reads the same updates and acknowledges
    // them in silence: no "Already in Kelpbox." to an item sent once.
    {QStringLiteral("acknowledgement-lost-after-a-save"),
     {"d0 upload $G", "quiet", "stop d1", "import $L", "import $M", "fault cut acknowledge 2", "d0 sync", "d0= sync",
      "import $N", "d0 acknowledgeLate 8000", "d0& sync", "wait 2500", "stop d0", "d0= sync", "quiet",
      "expect present $L", "expect present $M", "expect present $N", "expect once", "expect d1 once"}},
    // A wait of 61 s that Telegram asks for, of a copy or of the chat check,
    // is kept by the device it was told to: nothing calls inside it (the
    // server's flood control records any call), and once it has passed the
    // device syncs. The other device is down: it was told of nothing.
    {QStringLiteral("flood-wait-on-a-copy"),
     {"d0 upload $G", "quiet", "stop d1", "import $M", "flood copy 61", "d0! sync", "wait 3000", "d0= sync", "quiet",
      "expect present $M", "expect once"}},
    {QStringLiteral("flood-wait-on-the-chat-check"),
     {"d0 upload $G", "quiet", "stop d1", "flood check 61", "wait 3000", "import $M", "d0= sync", "quiet",
      "expect present $M", "expect once"}},
    // One device deletes an imported item for good while the other holds
    // its own copy of the same item, yet to be published: the copy goes too.
    {QStringLiteral("import-deleted-for-good-while-another-device-copied-it"),
     {"d0 upload $G", "quiet", "import $M", "import $N", "d1 acknowledgeLate 6000", "d1& sync", "wait 1500",
      "d0 sync", "d0 trashFile $M", "d0 forget $M", "d0 sync", "d1 join", "quiet", "expect absent $M",
      "expect once", "expect d1 once"}},
    // "From Telegram", marked a favourite, is deleted for good and made again
    // by the next import: a new folder, with no mark.
    {QStringLiteral("favourite-from-telegram-made-again"),
     {"d0 upload $G", "quiet", "import $P", "d0 sync", "quiet", "d0 fav from-telegram 1", "d0 sync", "quiet",
      "d0 trashFolder from-telegram", "d0 forget from-telegram", "import $M", "d0 sync", "quiet",
      "expect absent $P", "expect present $M"}},
    // The bot's copy of an item sent to it lands, but its answer is lost.
    {QStringLiteral("import-copy-whose-answer-was-lost"),
     {"d0 upload $G", "quiet", "fault close copy 1", "import $M", "d0 sync", "d0 sync", "quiet",
      "expect present $M", "expect once"}},
    // An upload killed with two plain parts stored resumes after encryption
    // was turned on elsewhere: it starts over sealed and its plain parts go.
    {QStringLiteral("encryption-on-during-a-killed-upload"),
     {"d0 upload $G", "quiet", "d0 dieAfterParts 2", "d0@kill upload $F", "d1 encrypt", "d0 sync", "quiet",
      "expect sealed $F", "expect d1 sealed $F"}},
    // A device that starts over and fails its first read of a sealed drive
    // reads the index before its first upload: with no key yet, the upload
    // fails and sends nothing; unlocked, the next one goes out sealed.
    {QStringLiteral("new-device-whose-first-read-failed"),
     {"d0 upload $G", "quiet", "d0 encrypt", "quiet", "wipe d1", "fault refuse indexRead 1", "d1! upload $F",
      "d1 upload $H", "quiet", "expect sealed $H", "expect d1 sealed $H"}},
    // The owner unpinned the index and the new device's look for it fails
    // (on the bot road there is none): its uploads go at once, as a new
    // drive's, and the device that held the old one merges both.
    {QStringLiteral("new-device-whose-look-for-the-unpinned-index-failed"),
     {"d0 upload $G", "quiet", "d0 encrypt", "quiet", "wipe d1", "unpin", "fault error look 1", "d1= upload $F",
      "d1 upload $H", "quiet", "expect present $F", "expect d1 present $G"}},
    // A process that dies once the bot copied an item, before it wrote the
    // copy down, leaves no second copy behind when the next one imports it.
    {QStringLiteral("import-copied-by-a-process-that-died-before-saving-it"),
     {"d0 upload $G", "quiet", "stop d1", "d0 dieAfterScan", "import $M", "d0@kill sync", "d0 sync", "quiet",
      "expect present $M", "expect d1 present $M", "expect once"}},
    // The same, with another device that has scanned before taking the item
    // over: it copies the item too and acknowledges it, so the dead process
    // never copies it again; one copy stays.
    {QStringLiteral("import-copied-by-a-process-that-died-while-another-took-it-over"),
     {"d0 upload $G", "quiet", "d1 offline", "d0 dieAfterScan", "import $M", "d0@kill sync", "d1 online", "d1 sync",
      "d0 sync", "quiet", "expect present $M", "expect d1 present $M", "expect once"}},
    // Another device reads the item before the first one's acknowledgement,
    // copies it and dies before it writes that down: once it starts again,
    // one copy is the item's; the dead one's stays, its answer never saved.
    {QStringLiteral("import-copied-again-by-a-process-that-died-after-its-scan"),
     {"d0 upload $G", "quiet", "import $M", "d0 acknowledgeLate 4000", "d1 dieAfterScan", "d0& sync", "wait 1500",
      "d1@kill sync", "d0 join", "d1 sync", "quiet", "expect present $M", "expect d1 present $M", "expect once",
      "expect d1 once"}},
    // An import outlives a process that dies once the scan's updates are acknowledged.
    {QStringLiteral("import-across-a-death-after-the-acknowledge"),
     {"d0 upload $G", "quiet", "stop d1", "d0 dieAfterAcknowledge", "import $M", "d0@kill sync", "d0 sync", "quiet",
      "expect present $M", "expect d1 present $M"}},

    // A delete for good from a device that has not synced takes only what it
    // saw in the folder: uploads, a restore and an import made meanwhile stay.
    {QStringLiteral("stale-delete-for-good-against-uploads"),
     {"d0 create $X", "d0 upload $F $X", "quiet", "d1 offline", "d0 upload $G $X", "d0 upload $H $X", "d0 sync",
      "d1 forget $X", "d1 online", "d1 sync", "quiet", "expect absent $F", "expect top $G", "expect top $H",
      "expect absent $X"}},
    // ... but a folder restored since it saw it in the trash stays, with
    // what it held and what went in; emptying the trash is the same, and
    // takes what is still there as its device saw it.
    {QStringLiteral("stale-delete-for-good-against-a-restore"),
     {"d0 create $X", "d0 upload $F $X", "d0 trashFolder $X", "quiet", "d1 offline", "d0 restore $X",
      "d0 upload $G $X", "d0 sync", "d1 forget $X", "d1 online", "d1 sync", "quiet", "expect present $X",
      "expect present $F", "expect present $G", "expect d1 present $F", "expect d1 present $G"}},
    {QStringLiteral("stale-empty-trash-against-a-restore"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $T", "d0 upload $U", "d0 trashFolder $X", "d0 trashFile $T",
      "d0 trashFile $U", "quiet", "d1 offline", "d0 restore $X", "d0 restore $T", "d0 sync", "d1 emptyTrash",
      "d1 online", "d1 sync", "quiet", "expect present $X", "expect present $F", "expect present $T",
      "expect gone $U", "expect d1 present $F", "expect d1 present $T"}},
    // The import's folder, deleted for good, comes back with a fresh index
    // from a device that never saw the delete: it takes a rename again.
    {QStringLiteral("import-folder-back-with-a-fresh-index-takes-a-rename"),
     {"import $P", "quiet", "d0 offline", "d1 forget from-telegram", "d1 sync", "deleteIndex", "d0 online", "d0 sync",
      "d1 sync", "d1 renameFolder from-telegram Inbox", "quiet", "expect name from-telegram Inbox",
      "expect d1 name from-telegram Inbox"}},
    {QStringLiteral("stale-delete-for-good-against-an-import"),
     {"d0 upload $G", "quiet", "stop d1", "import $P", "d0 sync", "quiet", "d1 offline", "import $M", "d0 sync",
      "d1 forget from-telegram", "d1 online", "d1 sync", "quiet", "expect absent $P", "expect top $M"}},
    // An upload whose publish landed, then lost under another device's older
    // one, and its folder deleted for good: no history holds the file any
    // more, and its parts still go.
    {QStringLiteral("overwritten-upload-deleted-for-good-leaves-no-parts"),
     {"d0 create $X", "d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500",
      "d0 upload $F $X", "d0 sync", "d0 trashFolder $X", "d0 sync", "d1 join", "wait 5500", "d0 forget $X",
      "d0 sync", "d1 sync", "quiet", "expect absent $F", "expect absent $X", "expect name $G g.bin"}},
    // A folder renamed, then deleted for good, by one device over a fresh
    // index a new device started after the index message went: a third
    // device away meanwhile, with the folder's old name, does not bring it back.
    {QStringLiteral("deleted-folder-a-stale-device-held-stays-deleted"),
     {"d0 create $X", "d0 create $Y $X", "d2 create $W", "quiet", "d2 offline", "d0 renameFolder $Y y2", "d0 sync",
      "d0 offline", "deleteIndex", "wipe d1", "d1 create $Z", "d1 sync", "d0 trashFolder $X", "d0 forget $X",
      "d0 online", "d0 sync", "d2 online", "d2 sync", "quiet", "expect absent $X", "expect absent $Y",
      "expect present $Z"}},
    // A delete for good, or an emptied trash, from a device that has not
    // synced since the device that keeps the written keys alone restored a
    // file, renamed another in the trash and restored a folder: those stay,
    // with what the folder holds; what is still as it saw it goes. That
    // device answers a change before it publishes it: the script waits for
    // its sync.
    {QStringLiteral("stale-delete-for-good-against-a-parts-device-restore-and-rename"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $T", "d0 upload $R", "d0 trashFolder $X", "d0 trashFile $T",
      "d0 trashFile $R", "quiet", "d1 offline", "dp restore $X", "dp restore $T", "dp renameFile $R r2.bin",
      "dp sync", "d1 forget $X", "d1 forget $T", "d1 forget $R", "d1 online", "d1 sync", "dp sync", "quiet",
      "expect present $X", "expect present $F", "expect present $T", "expect trashed $R r2.bin", "expect d1 present $F",
      "expect d1 present $T", "expect d1 trashed $R r2.bin", "expect dp present $F", "expect dp present $T",
      "expect dp trashed $R r2.bin"}},
    {QStringLiteral("stale-empty-trash-against-a-parts-device-restore-and-rename"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $T", "d0 upload $R", "d0 upload $U", "d0 trashFolder $X",
      "d0 trashFile $T", "d0 trashFile $R", "d0 trashFile $U", "quiet", "d1 offline", "dp restore $X",
      "dp restore $T", "dp renameFile $R r2.bin", "dp sync", "d1 emptyTrash", "d1 online", "d1 sync", "dp sync",
      "quiet", "expect present $X", "expect present $F", "expect present $T", "expect trashed $R r2.bin",
      "expect gone $U", "expect d1 present $F", "expect d1 present $T", "expect d1 trashed $R r2.bin",
      "expect d1 gone $U", "expect dp present $F", "expect dp present $T", "expect dp trashed $R r2.bin"}},
    // A device that keeps the written keys alone renames a file and deletes
    // another for good, its message with it: a device of this system that
    // syncs after keeps both, and its own rename reaches that device.
    {QStringLiteral("parts-device-rename-and-delete-for-good-hold"),
     {"d0 create $X", "d0 upload $F $X", "d0 upload $C", "d0 upload $G", "quiet", "dp renameFile $F f2.bin",
      "dp forget $C", "dp sync", "d0 renameFile $G g2.bin", "d0 sync", "d1 sync", "dp sync", "quiet", "expect name $F f2.bin",
      "expect gone $C", "expect d1 name $F f2.bin", "expect d1 gone $C", "expect dp name $F f2.bin",
      "expect dp name $G g2.bin"}},
    // The known limit beside a device that keeps the written keys alone: d0's
    // upload lands, and goes under d1's publish, built on a read from before
    // it; that device reads d1's index and publishes one revision above with
    // no lineage, which d0 takes as holding its upload. The checker excuses
    // the loss and counts it.
    {QStringLiteral("peer-race-over-another-devices-publish"),
     {"d0 upload $G", "quiet", "d1 publishLate 4000", "d1& renameFile $G g2.bin", "d1 join", "wait 500",
      "d0 upload $F", "d0 sync", "d0 offline", "d1 sync", "dp fav $G 1", "dp sync", "d0 online", "d0 sync", "quiet",
      "expect excused 1"}},
    // The same under that device's own publish, built on a read from before
    // d0's upload; d1 builds on it, and that device publishes again.
    {QStringLiteral("peer-race-under-the-peers-own-publish"),
     {"d0 upload $G", "quiet", "dp publishLate 4000", "dp& renameFile $G g2.bin", "wait 500", "d0 upload $F",
      "d0 sync", "d0 offline", "dp sync", "d1 sync", "d1 renameFile $G g3.bin", "d1 sync", "dp fav $G 1", "dp sync",
      "d0 online", "d0 sync", "quiet", "expect excused 1"}},
    // That device's late publish lands at the revision of d0's upload,
    // over it: it read from before the upload, and an index of no higher
    // revision cannot have read it. D0 puts the upload out again over it.
    {QStringLiteral("parts-device-publish-at-the-revision-of-an-upload"),
     {"d0 upload $G", "quiet", "dp publishLate 4000", "dp& renameFile $G g2.bin", "wait 500", "d0 upload $F",
      "d0 sync", "dp join", "d0 sync", "d1 sync", "quiet", "expect present $F", "expect name $G g2.bin",
      "expect excused 0"}},
    // The same taking an import: d0's publish of it goes under that
    // device's, built on a read from before it, and its copy is left.
    {QStringLiteral("peer-race-takes-an-import"),
     {"d0 upload $G", "quiet", "dp publishLate 4000", "dp& renameFile $G g2.bin", "wait 500", "import $M", "d0 sync",
      "d0 offline", "dp sync", "d1 sync", "d1 renameFile $G g3.bin", "d1 sync", "dp fav $G 1", "dp sync", "d0 online",
      "d0 sync", "quiet", "expect excused 1"}},
    // That device deletes a file for good, its messages first, and sends a
    // new index, the old one gone; the owner unpins it before anyone reads
    // it, and the drive goes on from what d0 held: the file stays listed
    // without its messages.
    {QStringLiteral("parts-device-index-unpinned-after-its-delete-for-good"),
     {"d0 upload $F", "d0 trashFile $F", "d0 upload $G", "quiet", "d0 offline", "d1 offline", "deleteIndex",
      "dp forget $F", "dp sync", "unpin", "d0 online", "d0 sync", "d1 online", "d1 sync", "quiet",
      "expect present $G", "expect d1 present $G"}},
    // With the index message gone, that device sends a new one with its
    // rename and its pin is refused; d0, which finds nothing pinned, sends
    // a new index from what it held and pins it. The rename went under a
    // publish built on a read from before it: only attempted, and lost.
    {QStringLiteral("parts-device-new-index-unpinned-under-one-built-before-it"),
     {"d0 upload $F", "d0 upload $G", "quiet", "deleteIndex", "fault refuse pin 1", "dp renameFile $F f2.bin",
      "d0 renameFile $G g2.bin", "d0 sync", "d1 sync", "quiet", "expect name $G g2.bin", "expect dp name $G g2.bin"}},
    // With the index message gone, that device renames a file in a new one,
    // built on its read from before d0 trashed it: the rename and the trash
    // both stand, on every device.
    {QStringLiteral("parts-device-new-index-beside-a-later-change"),
     {"d0 upload $F", "quiet", "stop d1", "d0 trashFile $F", "d0 sync", "stop d0", "deleteIndex",
      "dp renameFile $F f2.bin", "dp sync", "d0 sync", "d1 sync", "quiet", "expect trashed $F f2.bin",
      "expect d1 trashed $F f2.bin", "expect dp trashed $F f2.bin"}},
    // The same with a delete for good of a file d0 trashed, which that
    // device read: the file stays gone, its messages with it.
    {QStringLiteral("parts-device-new-index-deletes-for-good-beside-a-later-change"),
     {"d0 upload $F", "d0 upload $G", "d0 trashFile $F", "quiet", "stop d1", "d0 renameFile $G g2.bin", "d0 sync",
      "stop d0", "deleteIndex", "dp forget $F", "dp sync", "d0 sync", "d1 sync", "quiet", "expect gone $F",
      "expect d1 gone $F", "expect dp gone $F", "expect name $G g2.bin", "expect dp name $G g2.bin"}},
    // d1 takes that device's bare index of the drive, a few revisions above
    // d0's; the owner deletes the message. d0, behind, finds it gone and
    // sends its upload in a new one, at revisions below that bare index's;
    // d1, which found it gone first, sends the drive on in a message of its
    // own, pinned after (each pin served late, d1's last). The bare index
    // was written in the message gone before the upload went out: it never
    // read it, and the upload stays.
    {QStringLiteral("parts-device-bare-index-in-a-deleted-message-and-an-upload-sent-after"),
     {"d0 upload $G", "quiet", "stop d0", "d1 renameFile $G g2.bin", "d1 sync", "dp renameFile $G g3.bin", "dp sync",
      "dp fav $G 1", "dp sync", "dp create $Y", "dp sync", "d1 sync", "deleteIndex", "fault late pin 3", "d1 create $X",
      "d1& sync", "wait 1500", "d0 upload $F",
      "d1 join", "d0 sync", "quiet", "expect present $F", "expect d1 present $F", "expect excused 0"}},
    // With the index message gone, that device's new one is sent and its
    // answer lost: it never learns the message, sends again, and the first
    // stays in the chat. Nothing of this system made it, so nothing deletes it.
    {QStringLiteral("parts-device-new-index-whose-send-lost-its-answer"),
     {"d0 upload $F", "quiet", "deleteIndex", "fault lost part 1", "dp renameFile $F f2.bin", "dp sync", "d0 sync",
      "d1 sync", "quiet", "expect name $F f2.bin", "expect dp name $F f2.bin"}},
    // With the index message gone, a device's new index is sent and the
    // device dies before the answer comes; the device that keeps the written
    // keys alone sends one of its own with the same caption, its pin
    // refused. The first device's look takes its own message and leaves the other's.
    {QStringLiteral("new-index-whose-send-lost-its-answer-beside-the-parts-devices"),
     {"d0 upload $F", "quiet", "deleteIndex", "hold part", "d0@kill renameFile $F g.bin", "fault refuse pin 1",
      "dp renameFile $F h.bin", "dp sync", "d0 sync", "d1 sync", "quiet"}},
    // The index goes from the pin, or from the chat, while the device that
    // holds the drive is away past ten minutes, and a new device uploads.
    {QStringLiteral("unpinned-index-and-a-new-device"),
     {"d0 upload $F", "quiet", "d0 clock 660", "d0 sync", "unpin", "wipe d1", "d1 upload $G", "d1 sync", "d0 sync",
      "quiet", "expect present $F", "expect present $G", "expect d1 present $F"}},
    // An import deleted for good whose document the owner posted in the chat
    // as well: the owner's own message stays. With the index message gone, a
    // new device builds the drive from the chat and takes that message in,
    // and nothing the other device holds tells it from a new post of the same
    // document: it stays, once.
    {QStringLiteral("owner-copy-of-an-import-deleted-for-good-after-the-index-went"),
     {"d0 upload $G", "quiet", "ownerSameAsImport 1 $M", "d0 sync", "quiet", "d0 trashFile $M", "d0 forget $M",
      "d0 sync", "quiet", "d0 offline", "deleteIndex", "wipe d1", "d1 sync", "d0 online", "d0 sync", "quiet",
      "expect present $G", "expect once", "expect d1 once"}},
    {QStringLiteral("deleted-index-and-a-new-device"),
     {"d0 upload $F", "quiet", "d0 clock 660", "d0 sync", "deleteIndex", "wipe d1", "d1 upload $G", "d1 sync",
      "d0 sync", "quiet", "expect present $F", "expect present $G", "expect d1 present $F"}},
    // A device moves on right after its upload landed, while the other's
    // publish, built on a read from before it, has yet to land over it.
    {QStringLiteral("upload-landed-before-its-device-moved-on"),
     {"d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500", "d0 upload $F", "d1 join",
      "moveOn d0", "wait 5500", "quiet", "expect present $F", "expect d1 present $F", "expect name $G g.bin"}},
    // A device deletes a file for good, its messages with it, and moves on
    // while that device still holds a read from before the delete; the owner
    // unpins the index, and that device, finding nothing pinned, puts out
    // what it holds. Only the device that moved on could have put the delete
    // out again over it: it moves on once that device has read it too.
    {QStringLiteral("parts-device-read-before-its-device-moved-on"),
     {"d0 upload $F", "d0 upload $G", "d0 trashFile $F", "quiet", "d0 forget $F", "d0 sync", "moveOn d0", "unpin",
      "dp sync", "quiet", "expect gone $F", "expect dp gone $F", "expect present $G", "expect dp present $G"}},
    // The owner deletes the index while its only record of an upload is that
    // message (the device that made it started over): the upload goes with
    // it, and what the other device keeps stays.
    {QStringLiteral("deleted-index-as-the-last-record"),
     {"d0 upload $G", "quiet", "d0 upload $F", "d0 sync", "wipe d0", "deleteIndex", "d0 sync", "d1 sync", "quiet",
      "expect present $G", "expect d1 present $G", "expect absent $F"}},
    // The same, with an imported item renamed there: the other device's
    // rename outlives the item being imported again by the new device.
    {QStringLiteral("renamed-import-with-the-index-deleted"),
     {"d0 upload $G", "quiet", "import $P", "d0 sync", "quiet", "d0 renameFile $P p.jpg", "d0 sync", "quiet",
      "wipe d0", "deleteIndex", "d0 sync", "d1 sync", "quiet", "expect name $P p.jpg", "expect d1 name $P p.jpg",
      "expect once"}},
    // An older publish lands after the device's clock stepped past ten minutes.
    {QStringLiteral("stale-publish-after-the-clock-jumped"),
     {"d0 upload $G", "quiet", "hold indexRead", "d1& renameFile $G g.bin", "wait 500", "d0 upload $F", "d0 sync",
      "d0 clock 660", "d0 sync", "d1 join", "d0 sync", "quiet", "expect present $F", "expect name $G g.bin"}},
    // With the index message gone and d0 away, a device empties the trash in
    // a new one while the written-keys device restores a folder there in its
    // own; the first is pinned last and stands. The owner deletes it, and the
    // drive goes on in the other: the folder is back, with the mark it had.
    {QStringLiteral("emptied-folder-back-in-an-older-message-keeps-its-mark"),
     {"d0 create $X", "d0 fav $X 1", "d0 trashFolder $X", "quiet", "d0 offline", "deleteIndex",
      "d1 publishLate 4000", "d1& emptyTrash", "wait 1000", "dp restore $X", "dp sync", "d1 join", "d1 sync",
      "d0 online", "quiet", "expect absent $X", "deleteIndex", "dp create $Y", "dp sync", "d0 sync", "d1 sync",
      "quiet", "expect present $X", "expect d1 present $X"}},
    // With the index message gone, d0's upload goes out late in a new
    // message, pinned over the written-keys device's own, which it sent
    // meanwhile and published in again, one revision up. The owner deletes
    // d0's: the older message is back, at a revision below d0's last. Its
    // writer never read d0's message, whatever revision it knew: the upload
    // stays.
    {QStringLiteral("older-message-back-below-the-uploads-revision"),
     {"d0 upload $G", "quiet", "deleteIndex", "d0 publishLate 4000", "d0& upload $F", "wait 1000", "dp fav $G 1",
      "dp sync", "dp renameFile $G g3.bin", "dp sync", "d0 join", "d0 create $Z1", "d0 sync", "d0 create $Z2", "d0 sync",
      "d0 create $Z3", "d0 sync", "deleteIndex",
      "d0 sync", "quiet", "expect present $F"}},
    // A publish that landed settles the refused one before it: the device is not left pending.
    {QStringLiteral("refused-publish-settled-by-the-next"),
     {"d0 upload $F", "quiet", "fault refuse publish 1", "d0 renameFile $F f2.bin", "d0 sync", "d0= sync", "quiet",
      "expect name $F f2.bin"}},
    // The owner deletes the index message while d0's sync holds its read of
    // it, with dp's rename just in. With nothing pinned at the read before the
    // publish, what d0 read goes out in a new message of its own: the rename
    // stays.
    {QStringLiteral("index-deleted-between-a-read-and-its-publish"),
     {"d0 upload $F", "d0 upload $G", "quiet", "stop d1", "dp renameFile $G g2.bin", "dp sync", "d0 offline",
      "d0 renameFile $F f2.bin", "d0 online", "hold indexRead", "d0& sync", "wait 1000", "deleteIndex", "d0 join",
      "d1 sync", "quiet", "expect name $G g2.bin", "expect name $F f2.bin", "expect d1 name $G g2.bin"}},
    // dp renames a file in d0's later message, pinned over an older one of
    // dp's. The rename reaches d0 again through a device that started over:
    // it took the index knowing nothing, so its publish lists the file with
    // no one's stamp. Once the owner deletes the later message, dp's older
    // one is back: d0 still tells the rename from what that message holds.
    {QStringLiteral("parts-device-rename-through-a-new-device-outlives-its-older-message"),
     {"d0 upload $F", "d0 upload $G", "d0 upload $H", "quiet", "stop d1", "deleteIndex", "d0 publishLate 4000",
      "d0& upload $K", "wait 1000", "dp fav $G 1", "dp sync", "d0 join", "d0 sync", "dp renameFile $F f2.bin",
      "dp sync", "d0 sync", "expect name $F f2.bin", "wipe d1", "d1 sync", "d1 fav $H 1", "d1 sync", "d0 sync",
      "d0 renameFile $H h2.bin", "d0 sync", "deleteIndex", "d0 sync", "d0 sync", "quiet", "expect name $F f2.bin",
      "expect name $H h2.bin", "expect present $K"}},
};

} // namespace kelpbox::faultrun
