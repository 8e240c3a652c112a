/*
 * Checks that loading a new list into a DriveItemsModel turns the old rows into the new ones with
 * few, precise signals instead of a reset. Short text codes become rows, the model takes them
 * through setRows, and signal spies count what it emitted. A shared helper compares the content
 * and follows persistent indexes across the change. The tests run from a table of small edits
 * through changed roles and a 20000-row list to random reloads, each building on the state the
 * previous load left.
 */
#include "core/bridge/drive_items_model.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

using namespace kelpbox;

namespace {

// "a" is a file with id a named a; "a:x" is id a named x; "a*" a favourite.
std::vector<DriveRow> rowsOf(const std::vector<QString>& codes) {
    std::vector<DriveRow> rows;
    // Taken by value because the star is chopped off before the split. Without a colon the split
    // yields one part, which is then both first and last, so id and name are equal.
    for (QString code : codes) {
        DriveRow r;
        r.isFavorite = code.endsWith(QLatin1Char('*'));
        if (r.isFavorite)
            code.chop(1);
        const QStringList parts = code.split(QLatin1Char(':'));
        r.id = parts.first();
        r.name = parts.last();
        rows.push_back(r);
    }
    return rows;
}

// Counts signals from its construction on, so it has to be created after any setup load that
// should not be counted. Each count is of signals, not rows: one rowsInserted covering three rows
// counts as one.
struct Spies {
    explicit Spies(DriveItemsModel& m)
        : removed(&m, &QAbstractItemModel::rowsRemoved), inserted(&m, &QAbstractItemModel::rowsInserted),
          moved(&m, &QAbstractItemModel::rowsMoved), changed(&m, &QAbstractItemModel::dataChanged),
          layout(&m, &QAbstractItemModel::layoutChanged), reset(&m, &QAbstractItemModel::modelReset),
          count(&m, &DriveItemsModel::countChanged) {}
    QSignalSpy removed, inserted, moved, changed, layout, reset, count;
};

// Applies `after` over `before` and checks what every diff must keep: the
// new content, each kept row following its item, and never a reset.
void applyAndCheck(DriveItemsModel& model, const std::vector<DriveRow>& after) {
    // Persistent indexes must be taken before setRows, since the model itself updates them while
    // it changes.
    std::map<QString, QPersistentModelIndex> kept;
    for (int i = 0; i < model.rowCount(); ++i)
        kept[model.row(i).id] = QPersistentModelIndex(model.index(i));
    model.setRows(after);
    // The expected content keeps the first row of each id and drops later ones: "b", "a",
    // "b:again" leaves b and a, with b still named b.
    std::vector<DriveRow> unique;
    for (const DriveRow& r : after)
        if (std::none_of(unique.begin(), unique.end(), [&](const DriveRow& u) { return u.id == r.id; }))
            unique.push_back(r);
    // A fatal assertion returns from this helper only, which keeps the loop below from reading
    // past the end of unique; the calling test goes on.
    ASSERT_EQ(model.rowCount(), int(unique.size()));
    for (int i = 0; i < model.rowCount(); ++i)
        EXPECT_EQ(model.row(i), unique[size_t(i)]) << "row " << i;
    // Indexes of removed rows become invalid and are skipped.
    for (const auto& [id, index] : kept)
        if (index.isValid()) {
            EXPECT_EQ(model.data(index, DriveItemsModel::IdRole).toString(), id) << "a kept row follows its item";
        }
}

} // namespace

TEST(DriveItemsModel, AReloadKeepsEachRowWithItsItem) {
    struct Case {
        const char* name;
        std::vector<QString> before;
        std::vector<QString> after;
        // The four numbers are signal counts, with neighbouring rows sharing one signal. In "new
        // around", x, then y and z, then w make three insertions; in "two gone apart", b stays
        // between a and c, so there are two removals. "reversed" needs three moves, as one of the
        // four rows can stay put.
        int removed;
        int inserted;
        int moved;
        int changed;
    };
    const Case cases[] = {
        {"first load", {}, {"a", "b", "c"}, 0, 1, 0, 0},
        {"same", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0, 0},
        {"rotated", {"a", "b", "c"}, {"c", "a", "b"}, 0, 0, 1, 0},
        {"one moved later", {"a", "b", "c", "d", "e"}, {"b", "c", "d", "a", "e"}, 0, 0, 1, 0},
        {"reversed", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 0, 0, 3, 0},
        {"two gone apart", {"a", "b", "c"}, {"b"}, 2, 0, 0, 0},
        {"a run gone", {"a", "b", "c", "d"}, {"a", "d"}, 1, 0, 0, 0},
        {"one replaced, one renamed", {"a", "b", "c"}, {"a", "x", "c:renamed"}, 1, 1, 0, 1},
        {"renamed and moved", {"a", "b", "c"}, {"c:renamed", "a", "b"}, 0, 0, 1, 1},
        {"new around", {"a", "b"}, {"x", "a", "y", "z", "b", "w"}, 0, 3, 0, 0},
        {"favourite flipped", {"a", "b"}, {"a", "b*"}, 0, 0, 0, 1},
        {"emptied", {"a", "b"}, {}, 1, 0, 0, 0},
        {"an id twice", {"a"}, {"b", "a", "b:again"}, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveItemsModel model;
        // Attached before the first load so that both loads are checked; in Fatal mode an
        // inconsistent signal aborts the run.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(rowsOf(c.before));
        Spies spies(model);
        applyAndCheck(model, rowsOf(c.after));
        EXPECT_EQ(spies.removed.count(), c.removed);
        EXPECT_EQ(spies.inserted.count(), c.inserted);
        EXPECT_EQ(spies.moved.count(), c.moved);
        EXPECT_EQ(spies.changed.count(), c.changed);
        EXPECT_EQ(spies.reset.count(), 0);
        // One countChanged is expected per reload that alters the total, however many ranges
        // changed. "one replaced, one renamed" removes one row and inserts another, stays at
        // three, and so expects none.
        EXPECT_EQ(spies.count.count(), model.rowCount() == int(c.before.size()) ? 0 : 1);
    }
}

TEST(DriveItemsModel, AChangedRowReportsOnlyTheRolesThatChanged) {
    DriveItemsModel model;
    model.setRows(rowsOf({"a", "b"}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setRows(rowsOf({"a:a.pdf", "b*"}));
    // Fatal because at(0) and at(1) below need both entries. The two changed rows are neighbours
    // but differ in roles, so each has its own signal.
    ASSERT_EQ(changed.count(), 2);
    // Only the name differs, yet the type and its label change with it. The list comparison also
    // fixes the order of the roles.
    const QList<int> renamed{DriveItemsModel::NameRole, DriveItemsModel::FileTypeRole, DriveItemsModel::TypeLabelRole};
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), renamed);
    EXPECT_EQ(changed.at(1).at(2).value<QList<int>>(), QList<int>{DriveItemsModel::IsFavoriteRole});
    EXPECT_EQ(model.data(model.index(0), DriveItemsModel::TypeLabelRole).toString(), "PDF");
    EXPECT_EQ(model.data(model.index(0), DriveItemsModel::FileTypeRole).toInt(), int(FileType::pdf));
    EXPECT_EQ(model.get(1).value("isFavorite"), QVariant(true));
    EXPECT_EQ(model.indexOf("b"), 1);
}

TEST(DriveItemsModel, ARenameInALargeListMovesOneRowAndAResortIsOneLayoutChange) {
    const int n = 20000;
    std::vector<DriveRow> rows;
    for (int i = 0; i < n; ++i) {
        DriveRow r;
        r.id = QString::number(i);
        // Zero padding to six digits makes text order match numeric order, as in "file 000042".
        r.name = QStringLiteral("file %1").arg(i, 6, 10, QLatin1Char('0'));
        rows.push_back(r);
    }
    DriveItemsModel model;
    model.setRows(rows);
    // Follows id 10000 through all three reloads below.
    QPersistentModelIndex watched(model.index(n / 2));

    // The first file renamed so that it sorts last.
    std::vector<DriveRow> renamed(rows.begin() + 1, rows.end());
    renamed.push_back(rows.front());
    renamed.back().name = QStringLiteral("zzz");
    {
        Spies spies(model);
        applyAndCheck(model, renamed);
        EXPECT_EQ(spies.moved.count(), 1);
        EXPECT_EQ(spies.changed.count(), 1);
        EXPECT_EQ(spies.layout.count(), 0);
    }
    // And one sorting last moved to the front.
    std::vector<DriveRow> back(renamed.end() - 1, renamed.end());
    // Id 0 returns to the front but is still named zzz, so this step is a move without a rename.
    back.insert(back.end(), renamed.begin(), renamed.end() - 1);
    {
        Spies spies(model);
        applyAndCheck(model, back);
        EXPECT_EQ(spies.moved.count(), 1);
    }
    // Built from the original rows, so id 0 also gets its first name back. Here a single layout
    // change is expected in place of thousands of moves, unlike the four-row reversal above.
    std::vector<DriveRow> reversed(rows.rbegin(), rows.rend());
    Spies spies(model);
    applyAndCheck(model, reversed);
    EXPECT_EQ(spies.layout.count(), 1);
    EXPECT_EQ(spies.moved.count(), 0);
    EXPECT_EQ(spies.reset.count(), 0);
    // The reversal puts id 10000 at row 9999. The helper passes over indexes that became invalid;
    // this check has no such exception.
    EXPECT_EQ(model.data(watched, DriveItemsModel::IdRole).toString(), QString::number(n / 2));
}

TEST(DriveItemsModel, RandomReloadsAlwaysEndWithTheNewList) {
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(7);
    DriveItemsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int round = 0; round < 300; ++round) {
        std::vector<QString> codes;
        const int size = int(random() % 40);
        for (int i = 0; i < size; ++i) {
            // Up to 39 ids drawn from 50 allow empty lists and repeated ids, where one copy may be
            // renamed and the other not.
            QString code = QString::number(random() % 50);
            if (random() % 5 == 0)
                code += QStringLiteral(":renamed");
            codes.push_back(code);
        }
        if (round % 3 == 0)
            std::shuffle(codes.begin(), codes.end(), random);
        applyAndCheck(model, rowsOf(codes));
        // Stops at the first bad round, because later rounds would start from a model already
        // known to be wrong.
        if (::testing::Test::HasFailure())
            return;
    }
}
