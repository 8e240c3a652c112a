/*
 * Gives the default encode, which refuses and names the class in its error.
 */
#include "korallo/tl/tl_object.h"

#include "base/errors.h"

namespace korallo {

void TlObject::encode(TlEncoder&) const {
    throw kelpbox::UnsupportedError(QString::fromLatin1(className()) + QStringLiteral(" cannot be encoded"));
}

} // namespace korallo
