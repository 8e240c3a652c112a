#pragma once

// Which scene graph draws the windows, chosen before the first one exists.
// Qt Quick's default (OpenGL through the RHI) costs a machine without a GPU
// half a second of Mesa and LLVM set-up before the first frame, and every
// frame after it is rasterised on the CPU anyway; there the software scene
// graph draws the same screens in a fraction of the time.

#include <QString>
#include <QStringView>

namespace kelpbox {

enum class Renderer { software, rhi };

// The environment variable that overrides the choice: "software" or "rhi".
inline constexpr const char* kRendererVariable = "KELPBOX_RENDERER";

// The override when it names a renderer; otherwise the software scene graph
// exactly when there is no GPU render node.
Renderer chooseRenderer(QStringView override, bool hasRenderNode);

// Whether `devices` (the DRM folder) holds a render node (renderD*).
bool hasRenderNode(const QString& devices = QStringLiteral("/dev/dri"));

// Chooses from the environment and this machine and tells Qt Quick. Call
// after the application object and before the first window.
Renderer applyRendererChoice();

} // namespace kelpbox
