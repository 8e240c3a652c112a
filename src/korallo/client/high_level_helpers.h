#pragma once

// Ready-made calls on the storage channel and the account: the own user,
// the dialog list, and fetching, deleting and pinning channel messages.

#include "korallo/tl/tl_object.h"

#include <QCoroTask>
#include <QList>

#include <cstdint>

namespace korallo {

class MtpClient;
namespace tg {
class InputPeerChannel;
}

namespace HighLevelHelpers {

// The own user (fed into the peer cache), or null.
[[nodiscard]] QCoro::Task<TlObjectPtr> getMe(MtpClient& client);
[[nodiscard]] QCoro::Task<TlObjectPtr> getDialogs(MtpClient& client, int limit);
[[nodiscard]] QCoro::Task<TlObjectPtr> getMessages(MtpClient& client, QList<std::int32_t> ids,
                                                   const tg::InputPeerChannel& channel);
// The message, or null when it is gone; the answer's users and chats reach the cache either way.
[[nodiscard]] QCoro::Task<TlObjectPtr> getMessage(MtpClient& client, std::int32_t id,
                                                  const tg::InputPeerChannel& channel);
[[nodiscard]] QCoro::Task<TlObjectPtr> deleteMessages(MtpClient& client, QList<std::int32_t> ids,
                                                      const tg::InputPeerChannel& channel);
// Always silent.
[[nodiscard]] QCoro::Task<TlObjectPtr> pinMessage(MtpClient& client, std::int32_t id,
                                                  const tg::InputPeerChannel& channel);

} // namespace HighLevelHelpers
} // namespace korallo
