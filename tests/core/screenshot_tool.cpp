// Starts the real application root, in memory only, and writes screenshots of
// its screens into the folder given: every scene of shots/, in name order, or
// only the scenes named after the folder. Run under a display
// (scripts/screenshots uses Xvfb).

#include "core/bridge/renderer_choice.h"
#include "core/shots/shots.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <map>
#include <string>

Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

namespace kelpbox::testing::shots {
std::map<std::string, SceneFn>& scenes();
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kelpbox"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The same scene graph as the app would use here.
    kelpbox::applyRendererChoice();
    auto& scenes = kelpbox::testing::shots::scenes();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [SCENE...]\nscenes:", argv[0]);
        for (const auto& [name, run] : scenes)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);

    std::map<std::string, bool> wanted;
    for (int i = 2; i < argc; ++i) {
        if (!scenes.count(argv[i])) {
            std::fprintf(stderr, "no scene %s\n", argv[i]);
            return 2;
        }
        wanted[argv[i]] = true;
    }
    bool ok = true;
    for (const auto& [name, run] : scenes) {
        if (!wanted.empty() && !wanted.count(name))
            continue;
        if (!run(dir)) {
            std::fprintf(stderr, "scene %s failed\n", name.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
