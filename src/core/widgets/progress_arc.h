#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

// An arc of a circle: `span` degrees clockwise from `start` (0 at the top).
// Painted, so it shows under every scene graph backend.
class ProgressArc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal start MEMBER start_ NOTIFY arcChanged)
    Q_PROPERTY(qreal span MEMBER span_ NOTIFY arcChanged)
    Q_PROPERTY(qreal lineWidth MEMBER lineWidth_ NOTIFY arcChanged)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY arcChanged)
    Q_PROPERTY(QColor trackColor MEMBER trackColor_ NOTIFY arcChanged)

public:
    explicit ProgressArc(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void arcChanged();

private:
    qreal start_ = 0;
    qreal span_ = 90;
    qreal lineWidth_ = 3;
    QColor color_ = Qt::white;
    QColor trackColor_ = Qt::transparent;
};

} // namespace kelpbox
