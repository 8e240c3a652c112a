#include "base/worker_thread.h"

#include <QObject>
#include <QThread>

#include <openssl/crypto.h>

namespace kelpbox::detail {

void startWorkerThread(std::function<void()> body, std::function<void()> finished) {
    // OpenSSL's state for the thread goes on the thread, before it finishes:
    // freed as the thread exits, it could race the process freeing it at exit.
    QThread* thread = QThread::create([body = std::move(body)] {
        body();
        OPENSSL_thread_stop();
    });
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
