/*
 * Computes the texts, fraction and breakdown of the storage card from four providers. Once QML has
 * completed the object, it observes them and calculates once; later changes go through
 * refreshLater_, which runs refresh() again. One changed signal serves the whole set of
 * properties.
 */
#include "core/storage/storage_figures.h"

#include "core/bridge/app_bridge.h"
#include "state/drive/file_providers.h"
#include "state/storage/storage_provider.h"

#include <QLoggingCategory>
#include <QQmlEngine>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)

namespace kelpbox {

StorageFigures::StorageFigures(QObject* parent) : QObject(parent) {}

StorageFigures::~StorageFigures() {
    for (auto& s : subscriptions_)
        s.cancel();
}

// The subscriptions wait for this call because qmlEngine() needs the QML context, which the object
// does not have yet in its constructor. Without an App the figures keep their defaults.
void StorageFigures::componentComplete() {
    App* app = App::instance(qmlEngine(this));
    if (!app)
        return;
    ProviderContainer& c = app->container();
    auto update = [this] { refreshLater_.request(); };
    try {
        subscriptions_.push_back(c.observe(storageUsedBytesProvider, update));
        subscriptions_.push_back(c.observe(storageCapacityBytesProvider, update));
        subscriptions_.push_back(c.observe(storageByKindProvider, update));
        subscriptions_.push_back(c.observe(allFilesProvider, update));
    } catch (...) {
        // Subscriptions made before the failure stay in the list, and the first calculation still
        // runs.
        qCWarning(lcBridge).noquote() << "storage figures unavailable:" << errorText(std::current_exception());
    }
    refresh();
}

void StorageFigures::refresh() {
    App* app = App::instance(qmlEngine(this));
    if (!app)
        return;
    ProviderContainer& c = app->container();
    try {
        // The four reads come before the first assignment, so when one of them throws, the card
        // keeps its previous figures.
        const std::int64_t used = c.read(storageUsedBytesProvider);
        const auto capacity = c.read(storageCapacityBytesProvider);
        const KindTotals totals = c.read(storageByKindProvider);
        const auto files = c.read(allFilesProvider);
        std::tie(usedNumber_, usedUnit_) = splitSizeLabel(formatBytes(used));
        hasCapacity_ = capacity.has_value();
        capacityText_ = capacity ? QStringLiteral("of ") + formatBytes(*capacity) : QStringLiteral("no storage limit");
        // Using 5 of 4 bytes gives 1.25, clamped to 1.0. No capacity, or one of 0, gives 0.0 and
        // avoids the division.
        usedFraction_ = capacity && *capacity > 0 ? std::clamp(double(used) / double(*capacity), 0.0, 1.0) : 0.0;
        fileCountText_ = fileCountLabel(files.valueOrNull() ? files.valueOrNull()->size() : 0);
        breakdown_.clear();
        // Weights are matched to the totals by index, so both lists must keep the same order and
        // length.
        const QList<int> weights = breakdownWeights(totals);
        for (qsizetype i = 0; i < totals.size(); ++i) {
            const StorageKindStyle style = storageKindStyle(totals[i].first);
            breakdown_.append(QVariantMap{{QStringLiteral("name"), style.name},
                                          {QStringLiteral("color"), style.color},
                                          {QStringLiteral("weight"), weights[i]},
                                          {QStringLiteral("bytesText"), formatBytes(totals[i].second)}});
        }
    } catch (...) {
        qCWarning(lcBridge).noquote() << "storage figures unavailable:" << errorText(std::current_exception());
    }
    Q_EMIT changed();
}

} // namespace kelpbox
