/*
 * Throws the ArgumentErrors for values that cannot be encoded: a required one that is null, or
 * fields sharing a flag bit given only in part.
 */
#include "korallo/tg/tl_write.h"

#include "base/errors.h"

namespace korallo::tg::write {

void missingField(const char* what) {
    throw kelpbox::ArgumentError(QLatin1String(what) + QStringLiteral(" is required"));
}

void splitSharedBit(const char* what) {
    throw kelpbox::ArgumentError(QLatin1String(what) + QStringLiteral(" must be given together or not at all"));
}

} // namespace korallo::tg::write
