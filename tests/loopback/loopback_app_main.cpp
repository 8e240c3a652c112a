// The real application on the loopback servers of the tests: the same QML,
// providers and start-up as kelpbox, with its Bot API endpoint, its
// data-centre table and its RSA key pointed at the fixtures (bot_api_server,
// fake_dc_server). It keeps its key store, settings, drive state and cache
// in a folder of its own, never in the user's places. scripts/loopback-app
// starts the two servers and this program.
//
// Usage: kelpbox_loopback [--bot-api URL] [--dc HOST:PORT] [--home DIR] [--pam-folder DIR]
//   --bot-api     the Bot API server (default http://127.0.0.1:8081)
//   --dc          the data centre that serves every DC id (default 127.0.0.1:4430)
//   --home        where the run keeps its files (default: a folder removed at exit);
//                 keys.json there is its key store, in the clear: test data only
//   --pam-folder  where the app lock reads its PAM service's file (default: the
//                 system's), so that a test's own stack can stand in for the user's
#include "app/startup.h"
#include "core/bridge/app_bridge.h"
#include "data/account/korallo_mtp_api.h"
#include "korallo/crypto/rsa.h"
#include "korallo/mtproto/service_config.h"
#include "providers/provider_container.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"
#include "state/session/telegram_connect_provider.h"
#include "state/session/telegram_providers.h"
#include "support/storage/folder_secure_store.h"

#include "base/json.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;

namespace {

struct Loopback {
    QString botApi;
    QString dcHost;
    int dcPort = 0;
    QString home;
    QString pamFolder;
};

// Every DC id of the table reaches the one loopback data centre, which proves itself with the test key.
korallo::ServiceConfig loopbackService(const Loopback& where) {
    korallo::ServiceConfig config;
    for (int id = 1; id <= 5; ++id)
        config.dcTable.append(korallo::DcOption{id, where.dcHost, QStringLiteral("::1"), where.dcPort});
    QFile key(QStringLiteral(KELPBOX_LOOPBACK_RSA_KEY));
    if (!key.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the loopback data centre's key");
    config.rsaKeys = {korallo::readRsaPublicKeyPem(key.readAll())};
    return config;
}

QCoro::Task<> startUp(Loopback where, QQmlApplicationEngine* engine, std::unique_ptr<ProviderContainer>* container) {
    try {
        const QString support = where.home + QStringLiteral("/support");
        const QString cache = where.home + QStringLiteral("/cache");
        auto secure = std::make_shared<testing::FolderSecureStore>(where.home + QStringLiteral("/keys.json"));
        const QString settingsPath = where.home + QStringLiteral("/preferences.ini");
        PreferenceOpener prefs = [settingsPath]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
            co_return std::make_shared<SettingsPreferenceStore>(
                std::make_unique<QSettings>(settingsPath, QSettings::IniFormat));
        };
        StartupServices services{std::make_shared<TelegramSessionStore>(secure),
                                 std::make_shared<TelegramCredentialsStore>(secure),
                                 std::make_shared<LocalAccountAuth>([support] { return support; }), prefs};
        const StartValues values = co_await loadStartValues(services);

        AccountMtprotoEnvironment mtproto;
        auto sessionKey = std::make_shared<SecureSessionKey>(secure);
        mtproto.clients = koralloClients(loopbackService(where), sessionKey->source());

        auto overrides = startValueOverrides(values);
        overrides.push_back(secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(secure)));
        overrides.push_back(preferencesProvider.overrideWithValue(prefs));
        overrides.push_back(appDirectoriesProvider.overrideWithValue(
            AppDirectories{[support] { return support; }, [cache] { return cache; }}));
        overrides.push_back(botApiEndpointProvider.overrideWithValue(where.botApi));
        overrides.push_back(accountMtprotoProvider.overrideWithValue(mtproto));
        if (!where.pamFolder.isEmpty()) {
            PamAuthenticator::Settings pam = systemPamSettings();
            pam.configFolder = where.pamFolder;
            overrides.push_back(pamSettingsProvider.overrideWithValue(pam));
        }
        if (!openApplication(*engine, *container, std::move(overrides))) {
            std::fprintf(stderr, "the application root failed to load\n");
            QCoreApplication::exit(1);
        }
    } catch (...) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(errorText(std::current_exception())));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    setUpApplication();

    QCommandLineParser parser;
    QCommandLineOption botApi(QStringLiteral("bot-api"), QStringLiteral("The Bot API server."), QStringLiteral("url"),
                              QStringLiteral("http://127.0.0.1:8081"));
    QCommandLineOption dc(QStringLiteral("dc"), QStringLiteral("The loopback data centre."), QStringLiteral("host:port"),
                          QStringLiteral("127.0.0.1:4430"));
    QCommandLineOption home(QStringLiteral("home"), QStringLiteral("Where the run keeps its files."),
                            QStringLiteral("dir"));
    QCommandLineOption pamFolder(QStringLiteral("pam-folder"),
                                 QStringLiteral("Where the app lock reads its PAM service's file."),
                                 QStringLiteral("dir"));
    parser.addOptions({botApi, dc, home, pamFolder});
    parser.addHelpOption();
    parser.process(app);

    Loopback where;
    where.botApi = parser.value(botApi);
    const QStringList hostPort = parser.value(dc).split(QLatin1Char(':'));
    where.dcHost = hostPort.value(0);
    where.dcPort = hostPort.value(1).toInt();
    QTemporaryDir scratch;
    where.home = parser.isSet(home) ? QDir(parser.value(home)).absolutePath() : scratch.path();
    if (parser.isSet(pamFolder))
        where.pamFolder = QDir(parser.value(pamFolder)).absolutePath();
    if (where.dcPort <= 0 || !QDir().mkpath(where.home)) {
        std::fprintf(stderr,
                     "usage: kelpbox_loopback [--bot-api URL] [--dc HOST:PORT] [--home DIR] [--pam-folder DIR]\n");
        return 2;
    }

    std::unique_ptr<ProviderContainer> container;
    int code = 0;
    {
        QQmlApplicationEngine engine;
        QTimer::singleShot(0, &app, [&] { detach(startUp(where, &engine, &container), "start-up"); });
        code = app.exec();
    }
    container.reset();
    return code;
}
