#include "app/startup.h"
#include "core/bridge/app_bridge.h"
#include "core/services/qml_file_picker.h"
#include "providers/provider_container.h"
#include "state/platform/platform_providers.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

namespace {

Q_LOGGING_CATEGORY(lcStartup, "kelpbox.startup")

// Start-up, each step after the one before, then the root. A failure here
// (no application-support folder) ends the process with a message.
QCoro::Task<> startUp(QQmlApplicationEngine* engine, std::unique_ptr<kelpbox::ProviderContainer>* container) {
    try {
        const kelpbox::StartValues values = co_await kelpbox::loadStartValues(kelpbox::productionStartupServices());
        auto overrides = kelpbox::startValueOverrides(values);
        overrides.push_back(kelpbox::filePickerProvider.overrideWithValue(
            std::shared_ptr<kelpbox::FilePicker>(std::make_shared<kelpbox::QmlFilePicker>(engine))));
        *container = std::make_unique<kelpbox::ProviderContainer>(std::move(overrides));
        if (!kelpbox::mountApplicationRoot(*engine, **container)) {
            qCCritical(lcStartup) << "the application root failed to load";
            QCoreApplication::exit(1);
        }
    } catch (...) {
        qCCritical(lcStartup).noquote() << "start-up failed:" << kelpbox::errorText(std::current_exception());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kelpbox"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kelpbox"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    std::unique_ptr<kelpbox::ProviderContainer> container;
    int code = 0;
    {
        QQmlApplicationEngine engine;
        // Started from the running event loop, so that an early failure can end it.
        QTimer::singleShot(0, &app, [&] { kelpbox::detach(startUp(&engine, &container), "start-up"); });
        code = app.exec();
    }
    container.reset();
    return code;
}
