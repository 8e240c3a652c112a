#pragma once

// What the client hands to its event handlers, one object per incoming item.
// Nothing in the system registers handlers; the records carry the decoded
// TL object so that a handler could read whatever it needs.

#include "korallo/tg/tl_types.h"

#include <memory>

namespace korallo::tg {

// A new incoming message (from an update, a short update or a difference).
struct NewMessage {
    std::shared_ptr<const Message> message;
};

// A bot callback query (updateBotCallbackQuery).
struct CallbackQuery {
    std::shared_ptr<const Update> update;
};

// A bot inline query (updateBotInlineQuery).
struct InlineQuery {
    std::shared_ptr<const Update> update;
};

} // namespace korallo::tg
