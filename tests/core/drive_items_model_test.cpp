#include "core/bridge/drive_items_model.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace kelpbox;

namespace {

// "a" is {id: a, name: a}; "a:x" is {id: a, name: x}.
QVariantList itemsOf(const std::vector<const char*>& specs) {
    QVariantList items;
    for (const char* spec : specs) {
        const QStringList parts = QString::fromLatin1(spec).split(QLatin1Char(':'));
        items.append(QVariantMap{{QStringLiteral("id"), parts.first()}, {QStringLiteral("name"), parts.last()}});
    }
    return items;
}

} // namespace

TEST(DriveItemsModel, AReloadKeepsEachRowWithItsItem) {
    struct Case {
        const char* name;
        std::vector<const char*> before;
        std::vector<const char*> after;
        int removed;
        int inserted;
        int changed;
    };
    const Case cases[] = {
        {"first load", {}, {"a", "b", "c"}, 0, 3, 0},
        {"rotated", {"a", "b", "c"}, {"c", "a", "b"}, 0, 0, 0},
        {"reversed", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 0, 0, 0},
        {"two gone", {"a", "b", "c"}, {"b"}, 2, 0, 0},
        {"one replaced, one renamed", {"a", "b", "c"}, {"a", "x", "c:renamed"}, 1, 1, 1},
        {"renamed and moved", {"a", "b", "c"}, {"c:renamed", "a", "b"}, 0, 0, 1},
        {"new in front", {"a", "b"}, {"x", "a", "y", "b", "z"}, 0, 3, 0},
        {"emptied", {"a", "b"}, {}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveItemsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setItems(itemsOf(c.before));
        std::map<QString, QPersistentModelIndex> kept;
        for (int i = 0; i < model.rowCount(); ++i)
            kept[model.get(i).value("id").toString()] = QPersistentModelIndex(model.index(i));

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy count(&model, &DriveItemsModel::countChanged);
        const QVariantList after = itemsOf(c.after);
        model.setItems(after);

        ASSERT_EQ(model.rowCount(), after.size());
        for (int i = 0; i < after.size(); ++i)
            EXPECT_EQ(QVariant(model.get(i)), after.at(i)) << "row " << i;
        for (const auto& [id, index] : kept) {
            if (!index.isValid())
                continue;
            EXPECT_EQ(model.data(index, DriveItemsModel::IdRole).toString(), id) << "a kept row follows its item";
        }
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(changed.count(), c.changed);
        EXPECT_EQ(count.count(), c.before.size() == c.after.size() ? 0 : 1);
    }
}
