#pragma once

// Watches one provider by name for as long as the QML object lives; a family
// member is chosen with `arg`. The value, or the failure's text, follows
// every change. An empty name watches nothing.

#include "base/observable.h"

#include "core/bridge/coalesced_turn.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class App;

class ProviderWatch : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(QString provider READ provider WRITE setProvider NOTIFY providerChanged)
    Q_PROPERTY(QString arg READ arg WRITE setArg NOTIFY argChanged)
    Q_PROPERTY(QVariant value READ value NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit ProviderWatch(QObject* parent = nullptr);
    ~ProviderWatch() override;

    QString provider() const { return provider_; }
    void setProvider(const QString& name);
    QString arg() const { return arg_; }
    void setArg(const QString& arg);
    QVariant value() const { return value_; }
    bool loading() const { return loading_; }
    bool hasValue() const { return hasValue_; }
    QString error() const { return error_; }

    Q_INVOKABLE void invalidate();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void providerChanged();
    void argChanged();
    void changed();

private:
    void resubscribe();
    void refresh();

    QString provider_;
    QString arg_;
    QVariant value_;
    bool loading_ = false;
    bool hasValue_ = false;
    QString error_;
    bool complete_ = false;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    Subscription subscription_;
};

} // namespace kelpbox
