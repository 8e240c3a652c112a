// TL decoding of a large update batch, against the physical floor of merely
// reading the same bytes. BM_DecodeUpdatesBatch should reach at least 5% of
// BM_ScanWords' bytes per second; its "of_scan" counter gives the ratio
// measured in the same run. BM_SkipUpdatesBatch reads the same batch the way
// the catalogue reads what nobody keeps: every field read and checked,
// nothing built, so the gap between the two is the cost of the kept objects.

#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"
#include "korallo/tl/tl_object.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using korallo::TlEncoder;

constexpr std::uint32_t kVector = 0x1cb5c415;

void vectorHeader(TlEncoder& e, std::uint32_t count) {
    e.writeUint32(kVector);
    e.writeUint32(count);
}

// The media of a stored part: a document with a thumbnail and a file name.
void writeDocumentMedia(TlEncoder& e, int id) {
    e.writeUint32(0x52d8ccd9);               // messageMediaDocument
    e.writeUint32(1u);                       // document
    e.writeUint32(0x8fd4c4d8);               // document
    e.writeUint32(1u);                       // thumbs
    e.writeInt64(0x4000'0000'0000 + id);
    e.writeInt64(0x1234'5678'9abc + id);
    e.writeBytes(QByteArray(29, char(id)));  // file_reference
    e.writeInt32(1'700'000'000 + id);
    e.writeString(QStringLiteral("application/octet-stream"));
    e.writeInt64(268'435'456);
    vectorHeader(e, 1);
    e.writeUint32(0x75c78e60);               // photoSize
    e.writeString(QStringLiteral("m"));
    e.writeInt32(320);
    e.writeInt32(240);
    e.writeInt32(14'000);
    e.writeInt32(4);                         // dc_id
    vectorHeader(e, 1);
    e.writeUint32(0x15590068);               // documentAttributeFilename
    e.writeString(QStringLiteral("part-%1.kxe").arg(id));
}

// message: a channel post with a sender, a reply header, media (a stored
// document for every other post), two entities, views and forwards.
void writeMessage(TlEncoder& e, int id) {
    const std::uint32_t flags = (1u << 3) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 14);
    e.writeUint32(0x7600b9d3);
    e.writeUint32(flags);
    e.writeUint32(0);                        // flags2
    e.writeInt32(id);
    e.writeUint32(0x59511722);               // from_id: peerUser
    e.writeInt64(100000 + id % 5000);
    e.writeUint32(0xa2a5371e);               // peer_id: peerChannel
    e.writeInt64(1'000'000'000'000 + id % 2000);
    e.writeUint32(0x1b97dd66);               // reply_to: messageReplyHeader
    e.writeUint32(1u << 4);
    e.writeInt32(id - 1);
    e.writeInt32(1'700'000'000 + id);        // date
    e.writeString(QStringLiteral("Kelpbox part %1 of a stored file, with a caption long enough to look like "
                                 "the real thing: kx1;file=%2;part=%3;size=268435456;sealed=1 — ünïcödé")
                      .arg(id)
                      .arg(id * 7)
                      .arg(id % 16));
    if (id % 2 == 0)
        writeDocumentMedia(e, id);
    else
        e.writeUint32(0x3ded6320);           // messageMediaEmpty
    vectorHeader(e, 2);                      // entities
    e.writeUint32(0xbd610bc9);
    e.writeInt32(0);
    e.writeInt32(7);
    e.writeUint32(0x6ed02538);
    e.writeInt32(10);
    e.writeInt32(20);
    e.writeInt32(id * 3);                    // views
    e.writeInt32(id % 11);                   // forwards
}

void writeUser(TlEncoder& e, int id) {
    e.writeUint32(0xb1b8cc83);
    e.writeUint32(1u | 2u | 4u | 8u | (1u << 5) | (1u << 6));
    e.writeUint32(0);                        // flags2
    e.writeInt64(100000 + id);
    e.writeInt64(0x5555'0000'0000'0000 + id); // access_hash
    e.writeString(QStringLiteral("First%1").arg(id));
    e.writeString(QStringLiteral("Last"));
    e.writeString(QStringLiteral("user_%1").arg(id));
    e.writeUint32(0x4f11bae1);               // photo: userProfilePhotoEmpty
    e.writeUint32(0xedb93949);               // status: userStatusOnline
    e.writeInt32(1'700'000'000);
}

void writeChannel(TlEncoder& e, int id) {
    e.writeUint32(0xd49f34c6);
    e.writeUint32((1u << 5) | (1u << 6) | (1u << 13));
    e.writeUint32(0);                        // flags2
    e.writeInt64(1'000'000'000'000 + id);
    e.writeInt64(0x7777'0000'0000'0000 + id);
    e.writeString(QStringLiteral("Channel %1").arg(id));
    e.writeString(QStringLiteral("channel_%1").arg(id));
    e.writeUint32(0x37c1011c);               // photo: chatPhotoEmpty
    e.writeInt32(1'600'000'000);
}

// updates{updates, users, chats, date, seq} of about 10 MiB.
const QByteArray& updatesBatch() {
    static const QByteArray bytes = [] {
        constexpr int kMessages = 30'000, kUsers = 5'000, kChats = 2'000;
        TlEncoder e;
        e.writeUint32(0x74ae4240);
        vectorHeader(e, kMessages);
        for (int i = 0; i < kMessages; ++i) {
            e.writeUint32(0x62ba04d9);       // updateNewChannelMessage
            writeMessage(e, i + 1);
            e.writeInt32(5000 + i);          // pts
            e.writeInt32(1);                 // pts_count
        }
        vectorHeader(e, kUsers);
        for (int i = 0; i < kUsers; ++i)
            writeUser(e, i);
        vectorHeader(e, kChats);
        for (int i = 0; i < kChats; ++i)
            writeChannel(e, i);
        e.writeInt32(1'700'000'000);
        e.writeInt32(42);
        return e.toBytes();
    }();
    return bytes;
}

std::uint32_t scanWords(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const qsizetype words = bytes.size() / 4;
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < words; ++i) {
        std::uint32_t w;
        std::memcpy(&w, p + i * 4, 4);
        sum += w;
    }
    return sum;
}

void BM_ScanWords(benchmark::State& state) {
    const QByteArray& bytes = updatesBatch();
    for (auto _ : state)
        benchmark::DoNotOptimize(scanWords(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ScanWords)->Unit(benchmark::kMillisecond);

void BM_DecodeUpdatesBatch(benchmark::State& state) {
    const QByteArray& bytes = updatesBatch();
    for (auto _ : state) {
        korallo::TlDecoder decoder(bytes);
        benchmark::DoNotOptimize(korallo::decodeObject(decoder));
        if (decoder.remaining() != 0)
            state.SkipWithError("the batch was not consumed exactly");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());

    // The floor, timed here too so that the ratio comes from one run. Scan and
    // decode alternate, a round each, and the ratio is the median of the
    // rounds', so that a noisy moment on a shared machine weighs on both
    // sides alike instead of on whichever ran during it.
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 9, kScans = 10;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < kScans; ++i)
            benchmark::DoNotOptimize(scanWords(bytes));
        const double scanSeconds = std::chrono::duration<double>(Clock::now() - start).count() / kScans;
        start = Clock::now();
        {
            korallo::TlDecoder decoder(bytes);
            benchmark::DoNotOptimize(korallo::decodeObject(decoder));
        }
        const double decodeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        ratios.push_back(scanSeconds / decodeSeconds);
    }
    std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
    state.counters["MiB"] = double(bytes.size()) / (1 << 20);
    state.counters["of_scan"] = ratios[kRounds / 2];
}
BENCHMARK(BM_DecodeUpdatesBatch)->Unit(benchmark::kMillisecond);

void BM_SkipUpdatesBatch(benchmark::State& state) {
    const QByteArray& bytes = updatesBatch();
    for (auto _ : state) {
        korallo::TlDecoder decoder(bytes);
        korallo::tg::skipBoxed(decoder, korallo::tg::Updates::kTlType);
        if (decoder.remaining() != 0)
            state.SkipWithError("the batch was not consumed exactly");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SkipUpdatesBatch)->Unit(benchmark::kMillisecond);

} // namespace
