#pragma once

// The cap on the local file cache: trimmed to it when the limit is set, at
// start-up and whenever a download ends, sparing kept-offline files and the
// files that are downloading.

#include "base/async.h"
#include "base/observable.h"

#include "providers/provider_container.h"

#include <cstdint>
#include <optional>

namespace kelpbox {

using DownloadLimit = std::optional<std::int64_t>; // bytes; none: no limit

inline const QString kDownloadLimitKey = QStringLiteral("download_limit_bytes");
constexpr std::int64_t kDefaultDownloadLimit = 2147483648; // 2 GiB

class DownloadLimitController : public Notifier<DownloadLimit> {
public:
    DownloadLimit build(Ref ref) override;
    // Publishes and stores the limit (0 for none), then trims to it.
    QCoro::Task<> set(DownloadLimit limit);
    // Trims the cache to the current limit.
    QCoro::Task<> enforce();

private:
    QCoro::Task<> load();
    QCoro::Task<> enforceAfterLoad();

    SharedFuture<> loaded_;
};
extern const NotifierProvider<DownloadLimitController> downloadLimitProvider;

// "No limit", or whole GiB followed by " GB".
QString downloadLimitLabel(DownloadLimit limit);

} // namespace kelpbox
