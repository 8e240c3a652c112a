#include "app/startup.h"

#include <QGuiApplication>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QUrl>

namespace kelpbox {

int runApplication(QGuiApplication& app, QQmlApplicationEngine& engine) {
    const QUrl root(QStringLiteral("qrc:/Kelpbox/core/AppRoot.qml"));
    bool failed = false;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [&](QObject* object, const QUrl& url) {
            if (!object && url == root)
                failed = true;
        },
        Qt::DirectConnection);
    engine.load(root);
    if (failed || engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}

} // namespace kelpbox
