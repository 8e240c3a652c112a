/*
 * Picks the renderer from an environment override first and the presence of a GPU render node
 * second, then hands a software choice to Qt Quick.
 */
#include "core/bridge/renderer_choice.h"

#include <QDir>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace kelpbox {

namespace {
Q_LOGGING_CATEGORY(lcRenderer, "kelpbox.renderer")
}

Renderer chooseRenderer(QStringView override, bool hasRenderNode) {
    const QString named = override.trimmed().toString().toLower();
    if (named == QLatin1String("software"))
        return Renderer::software;
    if (named == QLatin1String("rhi"))
        return Renderer::rhi;
    // An unknown name is only logged and falls through to the choice by hardware, as if nothing
    // had been set.
    if (!named.isEmpty())
        qCWarning(lcRenderer).noquote() << kRendererVariable << "is neither software nor rhi:" << named;
    return hasRenderNode ? Renderer::rhi : Renderer::software;
}

// Render nodes are character devices, which QDir lists only with the System filter. A missing
// folder gives an empty list, hence false.
bool hasRenderNode(const QString& devices) {
    return !QDir(devices).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty();
}

Renderer applyRendererChoice() {
    const Renderer chosen = chooseRenderer(qEnvironmentVariable(kRendererVariable), hasRenderNode());
    if (chosen == Renderer::software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return chosen;
}

} // namespace kelpbox
