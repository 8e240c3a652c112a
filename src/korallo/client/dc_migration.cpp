/*
 * Builds a second client from the main client's settings and gets it signed in on the requested
 * data centre before handing it out. exportToDc creates the client and closes it on failure, while
 * authorise tries a shared key, then a remembered one, then an export and import. The main client
 * may vanish during a wait, so a watch is checked before it is used again.
 */
#include "korallo/client/dc_migration.h"

#include "base/errors.h"
#include "korallo/client/mtp_client.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"

namespace korallo::DcMigration {

namespace {

// The main client may have closed, or gone, while the sender waited.
void checkOpen(const MtpClient::Watch& main) {
    if (main.closed())
        throw kelpbox::StateError(QStringLiteral("Client is closed"));
}

QCoro::Task<> authorise(MtpClient& main, MtpClient& sender, int dcId) {
    // Taken before the first suspension, while main is certainly still there.
    const MtpClient::Watch watch = main.watch();
    if (dcId == main.dcId()) {
        // A key being made (or yet to be made) is the one to share: a key of
        // the sender's own would not be signed in.
        if (main.authKey().isEmpty()) {
            co_await main.connect();
            checkOpen(watch);
        }
        sender.copyAuthFrom(main);
        co_await sender.connect();
        co_return;
    }
    if (const auto key = main.persistedKeyFor(dcId)) {
        sender.seedAuthKey(*key, main.timeOffset());
        co_await sender.connect();
        co_return;
    }
    co_await sender.connect();
    checkOpen(watch);
    const TlObjectPtr answer = co_await main.invoke(std::make_shared<tg::AuthExportAuthorizationRequest>(dcId));
    // A null answer also casts to null, and is reported as "none".
    const auto* exported = dynamic_cast<const tg::AuthExportedAuthorizationObj*>(answer.get());
    if (!exported)
        throw kelpbox::TypeError(QStringLiteral("expected auth.exportedAuthorization, got %1")
                                     .arg(QLatin1String(answer ? answer->className() : "none")));
    co_await sender.invoke(std::make_shared<tg::AuthImportAuthorizationRequest>(exported->id, exported->bytes));
    checkOpen(watch);
    // Recorded only after the import succeeded, because the remembered-key branch above connects
    // without importing anything.
    main.recordDcKey(dcId, sender.authKey());
}

} // namespace

QCoro::Task<std::shared_ptr<MtpClient>> exportToDc(MtpClient& main, int dcId) {
    MtpClientOptions options = main.options();
    options.dcId = dcId;
    options.sender = true;
    options.logTag = main.loggerName() + QStringLiteral(":sub");
    auto sender = std::make_shared<MtpClient>(main.config(), main.apiHash(), main.apiId(), QString(), options,
                                              main.timings());
    // A catch block cannot contain co_await, so the exception is kept here and rethrown once the
    // sender has closed.
    std::exception_ptr failure;
    try {
        co_await authorise(main, *sender, dcId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await sender->close();
        std::rethrow_exception(failure);
    }
    co_return sender;
}

} // namespace korallo::DcMigration
