#pragma once

// Seams to services of the operating system that only phones offer. On this
// desktop platform they answer "unavailable" or do nothing.

#include "base/observable.h"

#include <QCoroTask>

#include <memory>

namespace kelpbox {

// Keeps the process running while transfers run.
class TransferKeepAlive {
public:
    virtual ~TransferKeepAlive() = default;
    [[nodiscard]] virtual QCoro::Task<> update(int runningDownloads, int runningUploads);
};

class PictureInPicture {
public:
    virtual ~PictureInPicture() = default;
    [[nodiscard]] virtual QCoro::Task<bool> isSupported();
    [[nodiscard]] virtual QCoro::Task<bool> setEnabled(bool enabled, int videoWidth, int videoHeight);
    // Whether a video shows in picture-in-picture now; never set here.
    ObservableValue<bool>& active() { return active_; }

private:
    ObservableValue<bool> active_{false};
};

} // namespace kelpbox
