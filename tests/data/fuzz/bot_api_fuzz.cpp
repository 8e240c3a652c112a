// libFuzzer target: the Bot API reply reader, the chat, sent-document,
// administrator and update readers, and the media reader of import, over
// arbitrary reply bodies. Every failure must be one of the system's own
// exceptions; whatever is read must hold together.

#include "data/bot/bot_api_reader.h"

#include "base/errors.h"

#include <cstddef>
#include <cstdint>

using namespace kelpbox;

namespace {

template <typename F>
void guarded(F f) {
    try {
        f();
    } catch (const Exception&) {
        // Malformed input is refused with the system's own failures: that is the contract.
    }
}

void readMessage(const Json& message) {
    guarded([&] { botapi::messageText(message); });
    guarded([&] { botapi::senderId(message); });
    guarded([&] {
        auto media = botForwardedMedia(message, 77);
        if (!media)
            return;
        if (media->messageId != 77 || media->part.messageId != 77 || media->name.isEmpty() || !media->part.fileId)
            __builtin_trap();
        if (media->thumb && (media->thumb->messageId != 77 || !media->thumb->isPhoto))
            __builtin_trap();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the HTTP status the body came with.
    static const int statuses[] = {200, 400, 401, 404, 409, 429, 500, 502};
    const int status = statuses[data[0] % 8];
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    Json result;
    try {
        result = botapi::unwrap(body, status);
    } catch (const RateLimited& limited) {
        if (limited.retryAfter().count() < 0)
            __builtin_trap();
        return 0;
    } catch (const Exception&) {
        return 0;
    }
    guarded([&] {
        const TelegramChat chat = botapi::chatFromJson(result);
        if (chat.title.isEmpty())
            __builtin_trap();
    });
    guarded([&] {
        // Any pinned message has its id read, with a document or without one;
        // all else read of it comes with that id, and a document's name with its file.
        const BotChatInfo info = botapi::chatInfoFromJson(result);
        const bool ofPinned = info.pinnedFileId || info.pinnedEditDate || info.pinnedSenderId || info.pinnedDocumentName;
        if (ofPinned && !info.pinnedMessageId)
            __builtin_trap();
        if (info.pinnedDocumentName && !info.pinnedFileId)
            __builtin_trap();
    });
    guarded([&] { botapi::sentDocumentFromJson(result); });
    guarded([&] { botapi::administratorIdsFromJson(result); });
    guarded([&] {
        for (const Json& update : botapi::updatesFromJson(result)) {
            const botapi::UpdateMessage read = botapi::readUpdate(update);
            if (read.message)
                readMessage(*read.message);
        }
    });
    if (result.is_object())
        readMessage(result);
    return 0;
}
