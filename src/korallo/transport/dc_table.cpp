/*
 * Turns a data-centre id into a host and port string.
 */
#include "korallo/transport/dc_table.h"

#include "base/errors.h"

namespace korallo {

QString getDcAddress(int dcId, const QList<DcOption>& table) {
    if (table.isEmpty())
        throw kelpbox::StateError(QStringLiteral("The data-centre table is empty"));
    // The fallback is chosen first and replaced only on a match; with duplicate ids the first row
    // wins.
    const DcOption* row = table.size() > 1 ? &table[1] : &table[0];
    for (const DcOption& o : table) {
        if (o.id == dcId) {
            row = &o;
            break;
        }
    }
    return row->ipv4 + QLatin1Char(':') + QString::number(row->port);
}

} // namespace korallo
