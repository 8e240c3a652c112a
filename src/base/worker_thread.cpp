#include "base/worker_thread.h"

#include <QObject>
#include <QThread>

namespace kelpbox::detail {

void startWorkerThread(std::function<void()> body, std::function<void()> finished) {
    QThread* thread = QThread::create(std::move(body));
    thread->setObjectName(QStringLiteral("kelpbox-worker"));
    // Created here, the receiver belongs to the calling thread, so `finished` runs there.
    auto* receiver = new QObject;
    QObject::connect(thread, &QThread::finished, receiver,
                     [thread, receiver, finished = std::move(finished)] {
                         thread->deleteLater();
                         receiver->deleteLater();
                         finished();
                     },
                     Qt::QueuedConnection);
    thread->start();
}

} // namespace kelpbox::detail
