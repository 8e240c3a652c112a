// The arithmetic behind the home, recent, trash and transfer views: recency
// sections on real calendars, Trash ages, rate and progress texts, the
// status line, chat avatars, and the queue of shares waiting for the save sheet.
#include "features/home/home_model.h"
#include "features/recent/recency.h"
#include "features/share/chat_list.h"
#include "features/share/incoming_shares.h"
#include "features/transfers/transfer_texts.h"
#include "features/trash/trash_age.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace std::chrono;

namespace {

// A fixed zone keeps the results independent of the machine's own, and this one has days of 23 and
// 25 hours to test.
const QTimeZone kBerlin("Europe/Berlin");

DateTime at(const char* localText, const QTimeZone& zone = kBerlin) {
    // Text without an offset parses as the machine's local time, so its date and time are taken
    // out and put together again in `zone`. Noon on 15 May 2024 in Berlin becomes 10:00 UTC.
    const QDateTime t = QDateTime(QDateTime::fromString(QString::fromLatin1(localText), Qt::ISODate).date(),
                                  QDateTime::fromString(QString::fromLatin1(localText), Qt::ISODate).time(), zone);
    return fromEpochMillis(t.toMSecsSinceEpoch());
}

FileItem fileAt(const QString& id, DateTime modified, std::int64_t size = 10) {
    return FileItem{id, id + ".txt", std::nullopt, size, modified, false, false, false};
}

QString labelOf(DateTime now, DateTime modified) {
    const auto sections = groupByRecency({fileAt("x", modified)}, now, kBerlin);
    return sections.size() == 1 ? sections.first().label : QStringLiteral("<none>");
}

} // namespace

// The cases pin the label to the number of local midnights between the two moments, not to hours
// elapsed. None, or a future date, is Today; one is Yesterday; two to six are Earlier this week,
// even across a month's end. From seven on it is This month if the month matches, else the month's
// name, with the year added when that differs.
TEST(Recency, LabelsFollowLocalCalendarDays) {
    struct Case {
        const char* what;
        const char* now;
        const char* modified;
        const char* label;
    };
    // The clock changes are where counting hours goes wrong. From 00:30 on 1 April, 24 hours back
    // is 23:30 on 30 March, because 31 March lasted only 23 hours. That is two calendar days back,
    // so Earlier this week and not Yesterday.
    const Case cases[] = {
        {"a second into today", "2024-05-15T12:00:00", "2024-05-15T00:00:01", "Today"},
        {"a minute before today", "2024-05-15T12:00:00", "2024-05-14T23:59:00", "Yesterday"},
        {"a future date", "2024-05-15T12:00:00", "2025-01-01T08:00:00", "Today"},
        {"six days back", "2024-05-15T12:00:00", "2024-05-09T00:00:00", "Earlier this week"},
        {"seven days back, same month", "2024-05-15T12:00:00", "2024-05-08T23:59:59", "This month"},
        {"the first of the month", "2024-05-15T12:00:00", "2024-05-01T00:00:00", "This month"},
        {"seven days back, last month", "2024-05-05T12:00:00", "2024-04-28T10:00:00", "April"},
        {"last December", "2024-01-10T12:00:00", "2023-12-02T10:00:00", "December 2023"},
        {"early in the month, last month's days", "2024-05-02T09:00:00", "2024-04-27T09:00:00", "Earlier this week"},
        // 31 March 2024 had 23 hours in Berlin; 27 October 2024 had 25.
        {"the day after spring forward, 00:30", "2024-04-01T00:30:00", "2024-03-31T00:10:00", "Yesterday"},
        {"the day after spring forward, late", "2024-04-01T23:30:00", "2024-03-31T23:50:00", "Yesterday"},
        {"24 hours back across spring forward", "2024-04-01T00:30:00", "2024-03-30T23:30:00", "Earlier this week"},
        {"a day of 25 hours, its first hour", "2024-10-28T00:30:00", "2024-10-27T00:15:00", "Yesterday"},
        {"a day of 25 hours, the repeated hour", "2024-10-27T22:00:00", "2024-10-27T02:30:00", "Today"},
        {"a week back across fall back", "2024-11-02T10:00:00", "2024-10-27T00:00:00", "Earlier this week"},
        {"seven days back across fall back", "2024-11-02T10:00:00", "2024-10-26T23:59:00", "October"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(labelOf(at(c.now), at(c.modified)), QString::fromLatin1(c.label)) << c.what;
}

TEST(Recency, SectionsComeInFirstUseOrderAndKeepTheFilesOrder) {
    const DateTime now = at("2024-05-15T12:00:00");
    // Today and Yesterday are interleaved on purpose: c has to join the section a opened, and e
    // the one b opened, rather than start new ones.
    const QList<FileItem> files = {fileAt("a", at("2024-05-15T10:00:00")), fileAt("b", at("2024-05-14T10:00:00")),
                                   fileAt("c", at("2024-05-15T09:00:00")), fileAt("d", at("2024-03-01T10:00:00")),
                                   fileAt("e", at("2024-05-14T09:00:00"))};
    const auto sections = groupByRecency(files, now, kBerlin);
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].label, "Today");
    EXPECT_EQ(sections[1].label, "Yesterday");
    EXPECT_EQ(sections[2].label, "March");
    // Flattening the sections checks the order of sections and of files within them at once: a and
    // c, then b and e, then d.
    QStringList ids;
    for (const auto& s : sections)
        for (const FileItem& f : s.files)
            ids << f.id;
    EXPECT_EQ(ids, (QStringList{"a", "c", "b", "e", "d"}));
    EXPECT_TRUE(groupByRecency({}, now, kBerlin).isEmpty());
}

TEST(TrashAge, WholeUnitsTruncated) {
    // A fixed `now` keeps the ages independent of the real clock.
    const DateTime now{seconds{1'700'000'000}};
    struct Case {
        microseconds ago;
        const char* text;
    };
    // Cases sit on both sides of each change of unit. Ages go by elapsed time, unlike the recency
    // labels: anything from 24 hours to just under 48 is yesterday, and 49 hours truncate to 2
    // days. A negative age, meaning a deletion stamped later than `now`, reads as just now.
    const Case cases[] = {
        {seconds(0), "just now"},        {seconds(59), "just now"},        {-seconds(30), "just now"},
        {seconds(61), "1 min ago"},      {minutes(59) + seconds(59), "59 min ago"},
        {hours(1), "1 h ago"},           {hours(3) + minutes(59), "3 h ago"},
        {hours(23) + minutes(59), "23 h ago"},
        {hours(24), "yesterday"},        {hours(30), "yesterday"},         {hours(47) + minutes(59), "yesterday"},
        {hours(49), "2 days ago"},       {days(400), "400 days ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trashAge(now - c.ago, now), QString::fromLatin1(c.text)) << c.ago.count();
}

TEST(TransferTexts, RateAndTimeLeft) {
    // 512 KB/s with nothing sent yet: the time left is the size over the rate.
    const double rate = 524288;
    struct Case {
        double secondsLeft;
        const char* text;
    };
    // Seconds never show below 1, even with nothing left to send. From 60 on, whole minutes are
    // truncated, so 119 s is still 1 min and 150 s is 2.
    const Case cases[] = {
        {20, "512.0 KB/s · 20 s left"}, {30, "512.0 KB/s · 30 s left"}, {0, "512.0 KB/s · 1 s left"},
        {59, "512.0 KB/s · 59 s left"}, {60, "512.0 KB/s · 1 min left"}, {119, "512.0 KB/s · 1 min left"},
        {150, "512.0 KB/s · 2 min left"},
    };
    for (const Case& c : cases) {
        UploadTask t;
        // The size is worked back from the wanted time: 20 s at 524288 bytes a second is 10485760
        // bytes.
        t.size = std::llround(c.secondsLeft * rate);
        t.bytesPerSecond = rate;
        EXPECT_EQ(transferRateLabel(t), QString::fromUtf8(c.text)) << c.secondsLeft;
    }
    EXPECT_EQ(transferRateLabel(UploadTask{}), "") << "no rate measured yet";
    UploadTask stalled;
    // A rate of zero differs from no rate: it is shown, but the time left is dropped, since there
    // is nothing to divide by.
    stalled.bytesPerSecond = 0;
    EXPECT_EQ(transferRateLabel(stalled), "0 B/s") << "no positive rate: no time left";
}

TEST(TransferTexts, PercentagesRoundHalvesAwayFromZero) {
    // 0.125 is exact in binary, so 12.5 is a true half; rounding halves to even would give 12%
    // instead of 13%. 0.995 already shows 100%, so that text alone doesn't prove a transfer has
    // ended.
    const std::pair<double, const char*> cases[] = {{0, "0%"},      {0.125, "13%"}, {0.004, "0%"},
                                                    {0.005, "1%"},  {0.5, "50%"},   {0.995, "100%"},
                                                    {1, "100%"}};
    for (const auto& [fraction, text] : cases)
        EXPECT_EQ(percentText(fraction), QString::fromLatin1(text)) << fraction;
}

TEST(TransferTexts, BatchHeadlineAndBar) {
    UploadTask done{QStringLiteral("a"), QStringLiteral("a.txt"), 10, {}, 1, UploadStatus::complete, {}, {}, {}};
    UploadTask failed{QStringLiteral("b"), QStringLiteral("b.txt"), 10, {}, 0.2, UploadStatus::failed, {}, {}, {}};
    UploadTask half{QStringLiteral("c"), QStringLiteral("c.txt"), 10, {}, 0.5, UploadStatus::uploading, {}, {}, {}};
    const UploadBatch batch{3, 1, 1};
    EXPECT_EQ(batchHeadline(batch), "1 of 3 uploaded · 1 paused");
    // A failed upload counts as a whole one, whatever its own progress: 1 for `done`, 1 for
    // `failed` and 0.5 for `half` make 2.5 of 3. The 0.2 that `failed` had reached plays no part.
    EXPECT_DOUBLE_EQ(batchFraction(batch, {done, failed, half}), 2.5 / 3);
    EXPECT_EQ(batchHeadline(UploadBatch{2, 0, 0}), "0 of 2 uploaded");
    // An empty batch must give 0 rather than divide by its total of 0.
    EXPECT_DOUBLE_EQ(batchFraction(UploadBatch{0, 0, 0}, {}), 0);
    // The counts and the running task add up to 2.5 of 1 here, which has to stop at a full bar.
    EXPECT_DOUBLE_EQ(batchFraction(UploadBatch{1, 1, 1}, {half}), 1) << "clamped";
}

TEST(TransferTexts, RowsAndPausedUploads) {
    UploadTask t{QStringLiteral("u"), QStringLiteral("clip.mp4"), 3 * 1048576, {}, 0.125, UploadStatus::uploading, {}, {}, {}};
    EXPECT_EQ(uploadRowSubtitle(t), "13% of 3.0 MB");
    t.bytesPerSecond = 1048576;
    // An eighth is sent, so 2.625 MB remain; at 1 MB/s that is 2.625 s, shown as 3.
    EXPECT_EQ(uploadRowSubtitle(t), "13% of 3.0 MB · 1.0 MB/s · 3 s left");
    // While Telegram's wait lasts, it stands in for the rate, in whole minutes begun.
    for (const auto& [wait, text] : {std::pair{300, "5 min"}, {61, "2 min"}, {3600, "60 min"}}) {
        t.floodWait = std::chrono::seconds(wait);
        // Waits round up where time left truncates: 61 s is 2 min here. The rate set above is
        // still on `t`, so this also shows that the wait replaces it.
        EXPECT_EQ(uploadRowSubtitle(t), QStringLiteral("13% of 3.0 MB · Telegram asks to wait ") + text);
        EXPECT_EQ(transferRateLabel(t), QStringLiteral("Telegram asks to wait ") + text) << "the upload card's line";
    }
    EXPECT_EQ(downloadRowSubtitle(0.5, 2 * 1048576, {}), "50% of 2.0 MB");
    // Without a known total only the percentage can be shown.
    EXPECT_EQ(downloadRowSubtitle(0.5, std::nullopt, {}), "50%");
    EXPECT_EQ(downloadRowSubtitle(0.5, 2 * 1048576, std::chrono::seconds(240)),
              "50% of 2.0 MB · Telegram asks to wait 4 min");
    // The wait is cleared but the rate stays set, so the next lines show that a finished or failed
    // status leaves the rate out.
    t.floodWait.reset();
    t.status = UploadStatus::complete;
    EXPECT_EQ(uploadRowSubtitle(t), "Uploaded · 3.0 MB");
    t.status = UploadStatus::failed;
    EXPECT_EQ(uploadRowSubtitle(t), "Upload paused");
    // A stored error takes the place of the general "Upload paused".
    t.error = QStringLiteral("You're offline. Paused; resume it from Home.");
    EXPECT_EQ(uploadRowSubtitle(t), "You're offline. Paused; resume it from Home.");

    EXPECT_EQ(pausedUploadText(PausedUpload{QStringLiteral("p"), QStringLiteral("a"), 0, {}, 0}), "0 B of 0 B uploaded");
    // A size of 0 must give 0, not the result of 0 / 0.
    EXPECT_DOUBLE_EQ(pausedFraction(PausedUpload{QStringLiteral("p"), QStringLiteral("a"), 0, {}, 0}), 0);
    // The LL suffix makes the product 64 bits wide; as plain int it would overflow.
    const std::int64_t big = 100LL * 1073741824; // 100 GiB
    const PausedUpload huge{QStringLiteral("p"), QStringLiteral("disk.img"), big, {}, big / 4};
    EXPECT_EQ(pausedUploadText(huge), "25.0 GB of 100.0 GB uploaded");
    EXPECT_DOUBLE_EQ(pausedFraction(huge), 0.25);
}

TEST(HomeStatusLine, CountsAndTotalsIn64Bits) {
    const std::int64_t gib = 1073741824;
    // The sizes add up to 1258 KB, which is 1.23 MB and shows as 1.2.
    const QList<FileItem> three = {fileAt("a", {}, 400 * 1024), fileAt("b", {}, 400 * 1024), fileAt("c", {}, 458 * 1024)};
    struct Case {
        SyncState state;
        QList<FileItem> files;
        const char* text;
    };
    // The second field marks changes still to be sent and alters the text for synced and offline.
    // The third is an error message, which replaces "Sync failed" when present. The file count and
    // total follow in every state, with "file" in the singular for one.
    const Case cases[] = {
        {{SyncStatus::synced, false, {}}, three, "All synced · 3 files · 1.2 MB"},
        {{SyncStatus::synced, true, {}}, {fileAt("a", {}, 1)}, "Changes waiting to sync · 1 file · 1 B"},
        {{SyncStatus::syncing, false, {}}, {}, "Syncing… · 0 files · 0 B"},
        {{SyncStatus::offline, true, {}}, {}, "Offline — changes will sync later · 0 files · 0 B"},
        {{SyncStatus::offline, false, {}}, {}, "Offline — showing saved files · 0 files · 0 B"},
        {{SyncStatus::locked, false, {}}, {}, "Encrypted — enter your passphrase to unlock · 0 files · 0 B"},
        {{SyncStatus::error, false, {}}, {}, "Sync failed · 0 files · 0 B"},
        {{SyncStatus::error, false, QStringLiteral("Bad Request: chat not found")}, {},
         "Bad Request: chat not found · 0 files · 0 B"},
        // Two files of 50 GiB: a total past 32 bits.
        {{SyncStatus::synced, false, {}}, {fileAt("x", {}, 50 * gib), fileAt("y", {}, 50 * gib)},
         "All synced · 2 files · 100.0 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(driveStatusText(c.state, c.files), QString::fromUtf8(c.text)) << c.text;
}

TEST(HomeAvatar, FirstCharacterOfTheAccountElseTheBot) {
    // The account's name wins when there is one, the bot's name is the fallback, and the letter is
    // put in upper case.
    EXPECT_EQ(avatarLetter(std::nullopt, QStringLiteral("notes_bot")), "N");
    EXPECT_EQ(avatarLetter(QStringLiteral("ada"), QStringLiteral("notes_bot")), "A");
    EXPECT_EQ(avatarLetter(std::nullopt, QString()), "") << "an account session without a name: the icon";
    // A flag is two code points, one character; an accented letter made of two code points likewise.
    EXPECT_EQ(avatarLetter(QString::fromUtf8("🇩🇪 Berlin"), {}), QString::fromUtf8("🇩🇪"));
    // Upper case changes the base letter, and the combining accent after it has to come along.
    // Cutting at one code unit would lose the accent here and split the flag above.
    EXPECT_EQ(avatarLetter(QString::fromUtf8("e\u0301mile"), {}), QString::fromUtf8("E\u0301"));
}

TEST(ChatAvatar, ColourFromAFixedUnsignedHash) {
    // FNV-1a of known texts, worked out once by hand from its definition.
    EXPECT_EQ(stableTextHash(QString()), 2166136261u);
    // This value has its top bit set, so it also shows that the hash stays unsigned. Taken modulo
    // 6 it gives 4, while the same bits read as a signed number would give 0 and another colour.
    EXPECT_EQ(stableTextHash(QStringLiteral("a")), 0xe40c292cu);
    EXPECT_EQ(stableTextHash(QStringLiteral("foobar")), 0xbf9cf968u);
    // The same title, the same colour; every colour is one of the six.
    const QList<QColor> palette = {QColor(0xFF6C7BFF), QColor(0xFF3FB68B), QColor(0xFFE0894B),
                                   QColor(0xFFB36BE0), QColor(0xFF4AA8D8), QColor(0xFFE06B8A)};
    QSet<QRgb> seen;
    // The empty title and the non-ASCII one are here because they too must get a colour from the
    // palette.
    for (const char* title : {"MOM", "Family", "Work chat", "", "Ärzte", "a very long title of a group chat"}) {
        const QColor c = chatAvatarColor(QString::fromUtf8(title));
        EXPECT_EQ(c, chatAvatarColor(QString::fromUtf8(title)));
        EXPECT_TRUE(palette.contains(c)) << title;
        seen.insert(c.rgba());
    }
    // Six titles can share colours, so only three different ones are asked for. The hash is fixed,
    // which makes the count the same on every run.
    EXPECT_GE(seen.size(), 3) << "titles spread over the palette";
    EXPECT_EQ(chatAvatarColor(QStringLiteral("a")), palette[0xe40c292cu % 6]);
    // A chat without a title gets a question mark, whereas avatarLetter() gives an empty string
    // for a missing name.
    EXPECT_EQ(chatInitial(QString()), "?");
    EXPECT_EQ(chatInitial(QStringLiteral("mom")), "M");
}

TEST(IncomingShareQueue, OneSheetAtATimeInArrivalOrder) {
    IncomingShareQueue queue;
    QList<QStringList> shown;
    // Connected before the first share, because the sheet is announced from within enqueue() or
    // sheetClosed(); that is why `shown` can be checked right after each call, without an event
    // loop.
    QObject::connect(&queue, &IncomingShareQueue::showSheet, [&](const QStringList& files) { shown.append(files); });

    queue.enqueue({});
    EXPECT_TRUE(shown.isEmpty()) << "an empty share opens nothing";
    queue.enqueue({"/tmp/a.jpg"});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(queue.showing());
    // Two shares arrive while the sheet is open.
    queue.enqueue({"/tmp/b.pdf", "/tmp/c.pdf"});
    queue.enqueue({"/tmp/d.mp4"});
    EXPECT_EQ(shown.size(), 1);
    // Counts shares, not files: three files wait here, but b and c came together and will share
    // one sheet.
    EXPECT_EQ(queue.waiting(), 2);
    // Closing a sheet is what opens the next one, so each sheet shown needs its own sheetClosed()
    // call or the rest keep waiting.
    queue.sheetClosed();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1], (QStringList{"/tmp/b.pdf", "/tmp/c.pdf"}));
    queue.sheetClosed();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[2], QStringList{"/tmp/d.mp4"});
    // With nothing left waiting, the last close only clears `showing` and announces no further
    // sheet.
    queue.sheetClosed();
    EXPECT_FALSE(queue.showing());
    EXPECT_EQ(shown.size(), 3);
}
