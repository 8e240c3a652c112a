#pragma once

// What the upload overlay, the transfers sheet and the paused uploads show:
// the upload queue with its batch, the running downloads and the paused
// uploads, read from their providers. It holds no transfer state of its own.

#include "base/observable.h"
#include "core/bridge/coalesced_turn.h"

#include <QCoroQmlTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class ProviderContainer;

class TransfersModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // [{id, name, fileType, status ("uploading", "complete", "failed"), progress,
    //   rate, cardError, subtitle}] in queue order.
    Q_PROPERTY(QVariantList uploads READ uploads NOTIFY uploadsChanged)
    Q_PROPERTY(int batchTotal READ batchTotal NOTIFY uploadsChanged)
    Q_PROPERTY(int batchPaused READ batchPaused NOTIFY uploadsChanged)
    Q_PROPERTY(QString batchHeadline READ batchHeadline NOTIFY uploadsChanged)
    Q_PROPERTY(double batchProgress READ batchProgress NOTIFY uploadsChanged)
    // The first task still uploading; empty when none is.
    Q_PROPERTY(QString firstActiveName READ firstActiveName NOTIFY uploadsChanged)
    // [{fileId, title, fileType, progress, subtitle}] in the map's order.
    Q_PROPERTY(QVariantList downloads READ downloads NOTIFY downloadsChanged)
    // [{id, name, fileType, fraction, text}]; empty while loading or failed.
    Q_PROPERTY(QVariantList paused READ paused NOTIFY pausedChanged)
    // Whether any track is queued: the upload cards then stand above the mini player.
    Q_PROPERTY(bool musicQueued READ musicQueued NOTIFY musicQueuedChanged)

public:
    explicit TransfersModel(QObject* parent = nullptr);
    ~TransfersModel() override;

    QVariantList uploads() const { return uploads_; }
    int batchTotal() const { return batchTotal_; }
    int batchPaused() const { return batchPaused_; }
    QString batchHeadline() const { return batchHeadline_; }
    double batchProgress() const { return batchProgress_; }
    QString firstActiveName() const { return firstActiveName_; }
    QVariantList downloads() const { return downloads_; }
    QVariantList paused() const { return paused_; }
    bool musicQueued() const { return musicQueued_; }

    // Resolves to false when the file picked again is not the paused one.
    Q_INVOKABLE QCoro::QmlTask resume(const QString& pausedId);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void uploadsChanged();
    void downloadsChanged();
    void pausedChanged();
    void musicQueuedChanged();

private:
    void refreshUploads();
    void refreshDownloads();
    void refreshPaused();

    ProviderContainer* container_ = nullptr;
    std::vector<Subscription> subscriptions_;
    CoalescedTurn uploadsLater_{this, [this] { refreshUploads(); }};
    CoalescedTurn downloadsLater_{this, [this] { refreshDownloads(); }};
    CoalescedTurn pausedLater_{this, [this] { refreshPaused(); }};
    QVariantList uploads_;
    int batchTotal_ = 0;
    int batchPaused_ = 0;
    QString batchHeadline_;
    double batchProgress_ = 0;
    QString firstActiveName_;
    QVariantList downloads_;
    QVariantList paused_;
    bool musicQueued_ = false;
};

} // namespace kelpbox
