#pragma once

#include <QByteArray>

namespace kelpbox::testing {

// "0D 0D 9B DA" -> bytes; blanks (and any other non-hex character) are skipped.
inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

} // namespace kelpbox::testing
