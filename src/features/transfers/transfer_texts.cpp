/*
 * Formats transfer records into texts and fractions without keeping any state. The row subtitles
 * are assembled from the smaller functions, and both uploads and downloads take their wait text
 * from floodWaitText(), so a wait reads the same in either list.
 */
#include "features/transfers/transfer_texts.h"

#include <algorithm>
#include <cmath>

namespace kelpbox {

QString floodWaitText(std::chrono::seconds wait) {
    // Adding 59 before the integer division rounds up: 61 s gives 120 / 60 = 2, 60 s gives 119 /
    // 60 = 1. A wait of 0 s gives 0, which max lifts to 1.
    const std::int64_t minutes = std::max<std::int64_t>(1, (wait.count() + 59) / 60);
    return QStringLiteral("Telegram asks to wait %1 min").arg(minutes);
}

QString transferRateLabel(const UploadTask& task) {
    if (task.floodWait)
        return floodWaitText(*task.floodWait);
    if (!task.bytesPerSecond)
        return {};
    QString text = formatBytes(std::llround(*task.bytesPerSecond)) + QStringLiteral("/s");
    if (const auto left = task.remaining()) {
        const std::int64_t seconds = left->count();
        // The clamp shows a remainder of 0 s as "1 s left". From a minute on the division
        // truncates, so 119 s reads "1 min left".
        if (seconds < 60)
            text += QStringLiteral(" · %1 s left").arg(std::clamp<std::int64_t>(seconds, 1, 59));
        else
            text += QStringLiteral(" · %1 min left").arg(seconds / 60);
    }
    return text;
}

QString percentText(double fraction) {
    // Rounding can reach "100%" before the end: 0.996 gives 99.6, then 100.
    return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
}

QString batchHeadline(const UploadBatch& batch) {
    QString text = QStringLiteral("%1 of %2 uploaded").arg(batch.done).arg(batch.total);
    if (batch.paused != 0)
        text += QStringLiteral(" · %1 paused").arg(batch.paused);
    return text;
}

double batchFraction(const UploadBatch& batch, const QList<UploadTask>& tasks) {
    if (batch.total <= 0)
        return 0;
    // Paused tasks count as whole ones, so they don't hold the bar back. With a total of 4, one
    // done, one paused and one running at 0.5, the result is 2.5 / 4 = 0.625.
    double sum = batch.done + batch.paused;
    for (const UploadTask& t : tasks)
        if (t.status == UploadStatus::uploading)
            sum += t.progress;
    return std::clamp(sum / batch.total, 0.0, 1.0);
}

QString uploadRowSubtitle(const UploadTask& task) {
    switch (task.status) {
    case UploadStatus::failed: return task.error.value_or(QStringLiteral("Upload paused"));
    case UploadStatus::complete: return QStringLiteral("Uploaded · ") + formatBytes(task.size);
    case UploadStatus::uploading: break;
    }
    QString text = percentText(task.progress) + QStringLiteral(" of ") + formatBytes(task.size);
    const QString rate = transferRateLabel(task);
    if (!rate.isEmpty())
        text += QStringLiteral(" · ") + rate;
    return text;
}

QString downloadRowSubtitle(double fraction, std::optional<std::int64_t> size,
                            std::optional<std::chrono::seconds> wait) {
    QString text = percentText(fraction);
    if (size)
        text += QStringLiteral(" of ") + formatBytes(*size);
    if (wait)
        text += QStringLiteral(" · ") + floodWaitText(*wait);
    return text;
}

QString pausedUploadText(const PausedUpload& paused) {
    return formatBytes(paused.uploadedBytes) + QStringLiteral(" of ") + formatBytes(paused.size) +
           QStringLiteral(" uploaded");
}

double pausedFraction(const PausedUpload& paused) {
    // Both sides become double before the division; in integers any partial upload would come out
    // as 0.
    return paused.size > 0 ? std::clamp(double(paused.uploadedBytes) / double(paused.size), 0.0, 1.0) : 0.0;
}

} // namespace kelpbox
