/*
 * Checks the storage figures: bytes used, capacity, totals per kind, bar weights and labels. The
 * first test reads them through containers, once over the demo drive and once over an empty
 * connected one. The second calls the plain functions directly, feeding the totals into the
 * weights.
 */
#include "state/storage/storage_provider.h"
#include "data/demo/mock_file_repository.h"
#include "state/session/telegram_providers.h"

#include "state/support/fake_drive.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

TEST(StorageUsage, TheDemoDriveAddsItsMadeUpFiguresAndAConnectedOneHasNoLimit) {
    // The real demo drive.
    ProviderContainer demo({initialTelegramSessionProvider.overrideWithValue(std::nullopt)});
    auto files = demo.observe(allFilesProvider, [] {});
    auto used = demo.observe(storageUsedBytesProvider, [] {});
    ASSERT_TRUE(waitUntil([&] { return demo.read(allFilesProvider).hasData(); }));
    // Summed from the listed files, so the check below still holds if the sample files change.
    std::int64_t sample = 0;
    const auto all = demo.read(allFilesProvider);
    for (const FileItem& f : *all.dataOrNull())
        sample += f.size;
    ASSERT_GT(sample, 0);
    // The added figure is 65 × 1024³ bytes and the capacity is 100 × 1024³, which is why it prints
    // as 100.0 GB. The share is thus 0.65 plus the sample files, and the tolerance leaves them
    // about 6.7 GB.
    EXPECT_EQ(demo.read(storageUsedBytesProvider), sample + 69793218560);
    EXPECT_EQ(demo.read(storageCapacityBytesProvider), std::int64_t(107374182400));
    EXPECT_EQ(formatBytes(*demo.read(storageCapacityBytesProvider)), "100.0 GB");
    const double share = double(demo.read(storageUsedBytesProvider)) / 107374182400.0;
    EXPECT_NEAR(share, 2.0 / 3.0, 0.05) << "a bar of about two thirds";

    // A connected, empty drive.
    auto drive = std::make_shared<FakeDrive>();
    TelegramSession bot;
    bot.botToken = "1:a";
    bot.chatId = 7;
    ProviderContainer connected(
        {initialTelegramSessionProvider.overrideWithValue(bot),
         telegramRepositoryFactoryProvider.overrideWithValue(
             [drive](const TelegramSession&, const std::optional<QString>&, const OptionalCredentials&) -> RepositoryPtr {
                 // The session and credentials are ignored; this drive has no files, so used is 0
                 // and no kind is listed.
                 return drive;
             })});
    auto keep = connected.observe(allFilesProvider, [] {});
    turn();
    EXPECT_EQ(connected.read(storageUsedBytesProvider), 0);
    EXPECT_EQ(connected.read(storageCapacityBytesProvider), std::nullopt);
    EXPECT_TRUE(connected.read(storageByKindProvider).isEmpty());
}

TEST(StorageUsage, KindsAreTotalledLargestFirstAndEveryOneGetsAVisibleShare) {
    const QList<FileItem> files{fileOf("1", "a.txt", {}, 5),        fileOf("2", "b.mp4", {}, 1'000'000'000),
                                fileOf("3", "README", {}, 5),       fileOf("4", "c.png", {}, 1),
                                fileOf("5", "d.zip", {}, 10),       fileOf("6", "e.JPG", {}, 9),
                                fileOf("7", "empty.mp3", {}, 0)};
    // Documents are 5 + 5, photos 1 + 9 and archives 10. Equal totals keep the order in which
    // their kinds first appear, here files 1, 4 and 5. The upper-case extension of e.JPG still
    // counts as a photo.
    const KindTotals totals = totalsByKind(files);
    const KindTotals expected{{FileKind::videos, 1'000'000'000},
                              {FileKind::documents, 10}, // the file without an extension counts here
                              {FileKind::photos, 10},    // same total: first seen after documents
                              {FileKind::archives, 10}};
    EXPECT_EQ(totals, expected) << "audio holds 0 bytes and is left out";
    // Weights are parts of 1000, cut to whole numbers, with a floor of 12. Videos come to
    // 999.99997 and give 999, while each 10-byte kind would give 0 and is raised to 12. The sum
    // may therefore pass 1000, here 1035.
    EXPECT_EQ(breakdownWeights(totals), (QList<int>{999, 12, 12, 12}));
    EXPECT_EQ(breakdownWeights({{FileKind::audio, 1}, {FileKind::photos, 1}}), (QList<int>{500, 500}));

    EXPECT_EQ(storageKindStyle(FileKind::videos).name, "Videos");
    EXPECT_EQ(storageKindStyle(FileKind::videos).color, QColor::fromRgba(0xFFD9508F));

    using Split = std::pair<QString, QString>;
    EXPECT_EQ(splitSizeLabel(formatBytes(512)), (Split{"512", "B"}));
    EXPECT_EQ(splitSizeLabel("65.0 GB"), (Split{"65.0", "GB"}));
    // Without a space there is no unit, and the whole text is kept as the number part.
    EXPECT_EQ(splitSizeLabel("plain"), (Split{"plain", ""}));
    EXPECT_EQ(fileCountLabel(0), "0 files");
    EXPECT_EQ(fileCountLabel(1), "1 file");
    EXPECT_EQ(fileCountLabel(12), "12 files");
}
