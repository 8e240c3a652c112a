// libFuzzer target: the session's incoming path after decryption. The input
// is one opened message body (container, gzip_packed, rpc_result, service
// messages, updates); its first byte picks the seqno. Replies the session
// hands out are decoded as the client would. Every failure must be one of
// the library's own exceptions; anything else is a finding.

#include "korallo/session/session.h"

#include "base/errors.h"

#include <cstddef>
#include <cstdint>

namespace {

// A clock that stands still, so that the pending requests' ids are the same
// on every run and a corpus can name them.
class StillClock final : public kelpbox::Clock {
public:
    kelpbox::DateTime now() const override { return kelpbox::fromEpochMicros(1'700'000'000'000'000); }
    std::chrono::microseconds monotonic() const override { return std::chrono::microseconds(0); }
};

// Repeats one byte: deterministic ids and keys.
class SameRandom final : public kelpbox::Random {
public:
    QByteArray bytes(int count) override { return QByteArray(count, '\x5a'); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static StillClock clock;
    static SameRandom random;
    korallo::MtpSession session(clock, random);
    session.setAuthKey(QByteArray(256, '\x11'));
    // Three requests wait for replies; a fourth rides in a container with an acknowledgement.
    for (int i = 0; i < 3; ++i)
        session.sealRequest(QByteArray(4, char(i)));
    session.forceAck(4);
    session.sealRequest(QByteArray(4, '\x03'));

    korallo::MtpMessage message;
    message.msgId = (std::int64_t(1'700'000'000) << 32) | 1;
    message.seqNo = data[0];
    message.body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        for (const korallo::SessionEvent& e : session.receiveMessage(message)) {
            if (e.kind != korallo::SessionEvent::Kind::Reply)
                continue;
            try {
                korallo::decodeResponse(e.bytes);
            } catch (const kelpbox::Exception&) {
            }
        }
        session.swapSaltIfNeeded();
        session.takeAcks();
    } catch (const kelpbox::Exception&) {
    }
    return 0;
}
