#pragma once

// A QR code of a text, drawn dark on white with whole-pixel modules and a
// quiet zone of four modules around it, so that a phone camera reads it.

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

// The code's modules, one pixel each, with the quiet zone; null for an
// empty text or one that does not fit a QR code.
QImage qrCodeImage(const QString& text);

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString text_;
    QImage modules_;
};

} // namespace kelpbox
