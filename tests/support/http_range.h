#pragma once

// One ranged GET on a loopback URL, as a media player reads a stream.

#include "support/run_sync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <memory>

namespace kelpbox::testing {

struct RangeReply {
    int status = 0; // 0: no answer in time
    QByteArray body;
};

inline RangeReply fetchRange(const QUrl& url, const QByteArray& range,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setRawHeader("Range", range);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    if (!waitUntil([&] { return reply->isFinished(); }, timeout))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

} // namespace kelpbox::testing
