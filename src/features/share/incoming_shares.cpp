/*
 * Queues shares from other applications and prepares the files of one share for saving.
 * IncomingShareQueue feeds both the launch files and later shares through enqueue(); showNext()
 * emits showSheet() for one entry, and the next waits until sheetClosed() is called. SharedFiles
 * is independent of the queue: it gets its paths by property, builds the rows from them and hands
 * the same paths to the uploader.
 */
#include "features/share/incoming_shares.h"

#include "core/bridge/qml_task.h"
#include "features/files/browser_state.h"
#include "models/file_type.h"
#include "state/platform/platform_providers.h"
#include "state/uploads/upload_actions.h"

#include <QFileInfo>
#include <QUrl>

namespace kelpbox {

namespace {
// The shared pointers are held by value so that they survive the suspension. The queue may be
// destroyed meanwhile, hence the check of both guards before it is touched.
QCoro::Task<> takeInitial(std::shared_ptr<IncomingShares> shares, QPointer<IncomingShareQueue> queue,
                          std::shared_ptr<bool> alive) {
    const QStringList files = co_await shares->initial();
    if (*alive && queue)
        queue->enqueue(files);
}
} // namespace

IncomingShareQueue::IncomingShareQueue(QObject* parent) : QObject(parent) {}

IncomingShareQueue::~IncomingShareQueue() {
    *alive_ = false;
    subscription_.cancel();
}

void IncomingShareQueue::componentComplete() {
    ProviderContainer* c = containerOf(this);
    if (!c)
        return;
    const auto shares = c->read(incomingSharesProvider);
    detach(takeInitial(shares, this, alive_), "reading the files shared at launch");
    subscription_ = shares->listen([this](const QStringList& files) { enqueue(files); });
}

void IncomingShareQueue::enqueue(const QStringList& files) {
    if (files.isEmpty())
        return;
    // Adds the list as a single entry, not file by file: a share of three files raises the waiting
    // count by one and gets one sheet.
    queue_.append(files);
    // Needed even when a sheet is open: showNext() then returns early, yet the waiting count has
    // changed.
    Q_EMIT showingChanged();
    showNext();
}

void IncomingShareQueue::sheetClosed() {
    showing_ = false;
    Q_EMIT showingChanged();
    showNext();
}

void IncomingShareQueue::showNext() {
    if (showing_ || queue_.isEmpty())
        return;
    // The flag is set and the entry taken before any signal, so a handler that calls sheetClosed()
    // at once finds the queue consistent.
    showing_ = true;
    const QStringList files = queue_.takeFirst();
    Q_EMIT showingChanged();
    Q_EMIT showSheet(files);
}

void SharedFiles::componentComplete() { container_ = containerOf(this); }

void SharedFiles::setPaths(const QStringList& paths) {
    // Setting an equal list does nothing, so the file sizes are not read again.
    if (paths == paths_)
        return;
    paths_ = paths;
    entries_.clear();
    for (const QString& path : paths_) {
        const QFileInfo info(path);
        const QString name = QUrl::fromLocalFile(path).fileName();
        entries_.append(QVariantMap{{QStringLiteral("name"), name},
                                    {QStringLiteral("sizeLabel"), formatBytes(info.exists() ? info.size() : 0)},
                                    {QStringLiteral("fileType"), int(FileType::fromFileName(name))}});
    }
    Q_EMIT pathsChanged();
}

QCoro::QmlTask SharedFiles::save(const QString& folderId) {
    if (!container_)
        return settled([]() -> QCoro::Task<> { co_return; }());
    return settled(uploadLocalFiles(*container_, paths_,
                                    folderId.isEmpty() ? std::nullopt : std::optional<QString>(folderId)));
}

} // namespace kelpbox
