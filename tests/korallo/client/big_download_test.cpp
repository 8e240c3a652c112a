// A download far larger than memory: the parallel window alone bounds what
// it holds. It moves two GiB through the loopback data centre, so it runs in
// an executable of its own with a time-out to match (several times longer
// under the sanitizers).

#include "korallo/client/file_operations.h"
#include "korallo/client/mtp_client.h"

#include "loopback_cluster.h"
#include "support/run_sync.h"
#include "support/sanitizers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korallo {
namespace {

using kelpbox::testing::runSync;
using korallo::testing::Cluster;
using korallo::testing::documentLocation;
using korallo::testing::FakeCluster;
using korallo::testing::kChunk;
namespace files = FileOperations;
using namespace std::chrono_literals;

// Resident memory from /proc/self/status, in bytes.
std::int64_t statusBytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

TEST(Download, ATwoGibFileGoesToDiskWithMemoryBoundedByTheWindow) {
    Cluster c;
    auto client = c.signedIn();
    const std::int64_t size = 2LL << 30;
    FakeCluster::Document doc;
    doc.dc = 2;
    doc.synthetic = size;
    c.fake.addDocument(1, doc);
    runSync(files::buildPool(*client, 2, 16), 30s);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    // Restart the peak from here.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
    clear.close();
    const std::int64_t before = statusBytes("VmRSS");
    ASSERT_GT(before, 0);
    runSync(files::downloadToFile(*client, documentLocation(1), path, 0, {}, {}, size), std::chrono::minutes(10));
    const std::int64_t growth = statusBytes("VmHWM") - before;
#ifdef KELPBOX_ASAN
    const std::int64_t checkerHeap = 320LL << 20; // its quarantine of freed blocks and their shadow
#else
    const std::int64_t checkerHeap = 0;
#endif
    EXPECT_LT(growth, 64 * kChunk + (64LL << 20) + checkerHeap) << "grew by " << growth / 1048576 << " MiB";
    QFile f(path);
    EXPECT_EQ(f.size(), size);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const std::int64_t at : {std::int64_t(0), size / 2 + 12345, size - 1000}) {
        f.seek(at);
        EXPECT_EQ(f.read(1000), FakeCluster::syntheticBytes(at, 1000)) << at;
    }
    f.close();
    runSync(client->close());
}

} // namespace
} // namespace korallo
