#pragma once

// The figures of the storage card, kept up to date from the storage
// providers for as long as the QML object lives.

#include "base/observable.h"

#include "core/bridge/next_turn.h"

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kelpbox {

class StorageFigures : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // formatBytes of the used bytes, split at its last blank.
    Q_PROPERTY(QString usedNumber READ usedNumber NOTIFY changed)
    Q_PROPERTY(QString usedUnit READ usedUnit NOTIFY changed)
    // "no storage limit", or "of " and the capacity.
    Q_PROPERTY(QString capacityText READ capacityText NOTIFY changed)
    Q_PROPERTY(bool hasCapacity READ hasCapacity NOTIFY changed)
    // Used over capacity, within 0..1.
    Q_PROPERTY(qreal usedFraction READ usedFraction NOTIFY changed)
    Q_PROPERTY(QString fileCountText READ fileCountText NOTIFY changed)
    // One map per kind, largest first: name, color, weight, bytesText.
    Q_PROPERTY(QVariantList breakdown READ breakdown NOTIFY changed)

public:
    explicit StorageFigures(QObject* parent = nullptr);
    ~StorageFigures() override;

    QString usedNumber() const { return usedNumber_; }
    QString usedUnit() const { return usedUnit_; }
    QString capacityText() const { return capacityText_; }
    bool hasCapacity() const { return hasCapacity_; }
    qreal usedFraction() const { return usedFraction_; }
    QString fileCountText() const { return fileCountText_; }
    QVariantList breakdown() const { return breakdown_; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void refresh();

    QString usedNumber_;
    QString usedUnit_;
    QString capacityText_;
    bool hasCapacity_ = false;
    qreal usedFraction_ = 0;
    QString fileCountText_;
    QVariantList breakdown_;
    OnNextTurn refreshLater_{this, [this] { refresh(); }};
    std::vector<Subscription> subscriptions_;
};

} // namespace kelpbox
