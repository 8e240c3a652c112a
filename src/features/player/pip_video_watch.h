#pragma once

// The picture-in-picture stage's view of the published video: whether one
// is published, and the output its frames go to while the stage is on.

#include "base/observable.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class ProviderContainer;

class PipVideoWatch : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(bool present READ present NOTIFY presentChanged)

public:
    explicit PipVideoWatch(QObject* parent = nullptr);
    ~PipVideoWatch() override;

    bool present() const { return present_; }
    // Sends the published video's frames to `output` (a VideoSurface's output).
    Q_INVOKABLE void attach(QObject* output);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void presentChanged();

private:
    ProviderContainer* container_ = nullptr;
    Subscription subscription_;
    bool present_ = false;
};

} // namespace kelpbox
