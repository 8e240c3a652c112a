#pragma once

// Starts a camera backup run whenever one is worth trying: after the first
// frame the shell draws, each time the application returns to the
// foreground, and each time a session is set (a sign-in, a bot connected).
// A run already going is joined, so moments close together start one run.

#include "base/observable.h"

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class ProviderContainer;

class CameraBackupTrigger : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit CameraBackupTrigger(QQuickItem* parent = nullptr);
    ~CameraBackupTrigger() override;

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void run();
    void waitForFirstFrame();

    ProviderContainer* container_ = nullptr;
    Subscription lifecycle_;
    Subscription session_;
    QMetaObject::Connection frame_;
    bool firstFrameSeen_ = false;
};

} // namespace kelpbox
