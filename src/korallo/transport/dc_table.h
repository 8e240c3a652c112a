#pragma once

#include "korallo/mtproto/service_config.h"

#include <QList>
#include <QString>

namespace korallo {

// "<ipv4>:<port>" of the row with that id; an id the table lacks gives the
// second row (DC 2), or the only row of a one-row table.
QString getDcAddress(int dcId, const QList<DcOption>& table);

} // namespace korallo
