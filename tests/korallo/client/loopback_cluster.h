#pragma once

// Two loopback data centres of one account and a client on them, with the
// transfers' waits shrunk: what the client suites share.

#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"
#include "korallo/tg/tl_types.h"
#include "quick_timings.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korallo::testing {

using namespace std::chrono_literals;

constexpr std::int64_t kChunk = 524288;

inline TransferTimings quickTransfers() {
    TransferTimings t;
    t.retryBase = 1ms;
    t.rangeBase = 1ms;
    t.rangeCap = 5ms;
    t.floodUnit = 50ms;
    return t;
}

inline QByteArray pattern(std::int64_t size) { return FakeCluster::syntheticBytes(0, size); }

// A file of `size` pattern bytes in `dir`.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, std::int64_t size) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pattern(size)) != size)
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

struct Cluster {
    explicit Cluster(int cdnDc = 0) : fake({2, 4}, cdnDc) {
        config = fake.serviceConfig();
        config.sessionFileKey = QByteArray(32, 'k');
    }

    // `timeout`: how long a request waits for its answer.
    std::unique_ptr<MtpClient> makeClient(int dcId = 2, QString path = {}, std::chrono::milliseconds timeout = 5s) {
        MtpClientOptions options;
        options.dcId = dcId;
        options.timeout = timeout;
        return std::make_unique<MtpClient>(config, QStringLiteral("hash"), 12345, path, options, quickTimings(20s));
    }

    // A client signed in on DC 2.
    std::unique_ptr<MtpClient> signedIn(QString path = {}, std::chrono::milliseconds timeout = 5s) {
        auto client = makeClient(2, std::move(path), timeout);
        kelpbox::testing::runSync(client->connect());
        fake.authorise(client->authKey());
        client->setAuthorized(true);
        return client;
    }

    FakeCluster fake;
    ServiceConfig config;
};

inline TlObjectPtr documentLocation(std::int64_t id, const QByteArray& reference = QByteArrayLiteral("ref-1")) {
    return std::make_shared<tg::InputDocumentFileLocation>(id, 0, reference, QString());
}

} // namespace korallo::testing
