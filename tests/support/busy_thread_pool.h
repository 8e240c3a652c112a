#pragma once

// Holds every thread of Qt's global pool busy while it lives, as a few long
// jobs of another part of the program would.

#include <QSemaphore>
#include <QThreadPool>

namespace kelpbox::testing {

class BusyGlobalPool {
public:
    BusyGlobalPool() : pool_(*QThreadPool::globalInstance()), threads_(pool_.maxThreadCount()) {
        for (int i = 0; i < threads_; ++i)
            pool_.start([this] {
                started_.release();
                release_.acquire();
            });
        started_.acquire(threads_);
    }
    ~BusyGlobalPool() {
        release_.release(threads_);
        pool_.waitForDone();
    }
    BusyGlobalPool(const BusyGlobalPool&) = delete;
    BusyGlobalPool& operator=(const BusyGlobalPool&) = delete;

private:
    QThreadPool& pool_;
    int threads_;
    QSemaphore started_;
    QSemaphore release_;
};

} // namespace kelpbox::testing
