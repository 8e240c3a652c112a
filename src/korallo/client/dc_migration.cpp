#include "korallo/client/dc_migration.h"

#include "base/errors.h"
#include "korallo/client/mtp_client.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"

namespace korallo::DcMigration {

namespace {

QCoro::Task<> authorise(MtpClient& main, MtpClient& sender, int dcId) {
    if (dcId == main.dcId()) {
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
    const TlObjectPtr answer = co_await main.invoke(std::make_shared<tg::AuthExportAuthorizationRequest>(dcId));
    const auto* exported = dynamic_cast<const tg::AuthExportedAuthorizationObj*>(answer.get());
    if (!exported)
        throw kelpbox::TypeError(QStringLiteral("expected auth.exportedAuthorization, got %1")
                                     .arg(QLatin1String(answer ? answer->className() : "none")));
    co_await sender.invoke(std::make_shared<tg::AuthImportAuthorizationRequest>(exported->id, exported->bytes));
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
