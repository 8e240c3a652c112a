#pragma once

// Sender clients for file transfers: a client of the same account on any
// data centre, signed in there by the main client's exported authorisation,
// with the key it gets remembered per DC so that later senders skip the export.

#include <QCoroTask>

#include <memory>

namespace korallo {

class MtpClient;

namespace DcMigration {

// A connected sender for `dcId`. On the main client's own DC it shares the
// main key; on a DC with a remembered key it reuses that key; elsewhere it
// makes a key, imports the account's authorisation and remembers the key.
[[nodiscard]] QCoro::Task<std::shared_ptr<MtpClient>> exportToDc(MtpClient& main, int dcId);

} // namespace DcMigration
} // namespace korallo
