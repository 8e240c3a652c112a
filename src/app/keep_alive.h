#pragma once

// Tells the platform how many transfers run, so that it can keep the process
// alive meanwhile: on every change of the uploads, the downloads or the
// camera backup's phase.

#include "base/observable.h"

#include "data/platform/platform_services.h"
#include "models/drive_records.h"
#include "providers/provider_container.h"

#include <QList>

#include <vector>

namespace kelpbox {

struct TransferCounts {
    int downloads = 0;
    int uploads = 0;
    bool operator==(const TransferCounts&) const = default;
};

// Running downloads, and uploads still uploading (also those waiting for a
// slot) plus one while camera backup uploads.
TransferCounts transferCounts(ProviderContainer& c);

// Reports the counts to the keep-alive on each change; nothing at registration.
class TransferKeepAliveWatch {
public:
    explicit TransferKeepAliveWatch(ProviderContainer& c);

private:
    void keepAlive();

    ProviderContainer& container_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kelpbox
