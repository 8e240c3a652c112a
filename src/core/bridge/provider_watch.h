#pragma once

// Watches one provider by name for as long as the QML object lives; a family
// member is chosen with `arg`. The value, or the failure's text, follows
// every change. An empty name watches nothing.
//
// The watch reads its provider once the object is complete. What it read
// then is where it starts: `changed` reports only what changes after that,
// never the state the provider was already in, so a handler can tell a new
// session from one that was there all along. Bindings follow every value,
// the first one too.

#include "base/observable.h"

#include "core/bridge/coalesced_turn.h"
#include "core/bridge/qml_providers.h"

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
    Q_PROPERTY(QVariant value READ value NOTIFY updated)
    Q_PROPERTY(bool loading READ loading NOTIFY updated)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY updated)
    Q_PROPERTY(QString error READ error NOTIFY updated)

public:
    explicit ProviderWatch(QObject* parent = nullptr);
    ~ProviderWatch() override;

    QString provider() const { return provider_; }
    void setProvider(const QString& name);
    QString arg() const { return arg_; }
    void setArg(const QString& arg);
    QVariant value() const { return shown_.value; }
    bool loading() const { return shown_.loading; }
    bool hasValue() const { return shown_.hasValue; }
    QString error() const { return shown_.error; }

    Q_INVOKABLE void invalidate();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void providerChanged();
    void argChanged();
    // The properties took new values: the first read too.
    void updated();
    // The provider changed after the watch first read it.
    void changed();

private:
    // The provider's state now.
    QmlSnapshot current() const;
    void publish(QmlSnapshot next);
    void resubscribe();
    void refresh();

    QString provider_;
    QString arg_;
    QmlSnapshot shown_;
    bool read_ = false; // the first read, at completion, is done
    bool complete_ = false;
    CoalescedTurn refreshLater_{this, [this] { refresh(); }};
    Subscription subscription_;
};

} // namespace kelpbox
