#pragma once

// Screenshot scenes: each area of the app adds its own file to this folder
// with KELPBOX_SCENE; the tool runs them in name order (or only those named
// on its command line) and each writes its pictures into the folder given.

#include "core/ui_harness.h"

#include "data/demo/mock_file_repository.h"

#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kelpbox::testing::shots {

using SceneFn = std::function<bool(const QString& dir)>;

struct SceneRegistrar {
    SceneRegistrar(const char* name, SceneFn run);
};

// Resizes, lets layout and transitions settle, grabs the window into
// DIR/NAME.png and prints the path.
bool shoot(AppRun& run, const QString& dir, const QString& name, int width, int height = 760);
// NAME-WIDTH-THEME in both themes at 1280 and 420 wide, back to light and
// 1280 after; `settle` runs after each resize, before the picture.
bool shootAll(AppRun& run, const QString& dir, const QString& name, int height = 760,
              const std::function<void()>& settle = {});
// Scrolls the flickable that holds `objectName` until the item is near its top.
void scrollTo(AppRun& run, const QString& objectName);
void rightClick(AppRun& run, const QString& objectName);
void escape(AppRun& run);

// The demo drive as if its pictures and videos had thumbnails, and the
// pictures of its travel folder had been downloaded: painted scenes.
class PictureDrive : public MockFileRepository {
public:
    QCoro::Task<QList<FileItem>> getFiles() override;
    QCoro::Task<std::optional<QString>> thumbnail(QString id) override;
    QCoro::Task<std::optional<QString>> cachedFile(QString id) override;

    // A sky, a sun and two hills in colours drawn from `seed`, `width` wide,
    // written as a PNG to `path`.
    static void paintScene(const QString& seed, int width, const QString& path);

private:
    static bool hasPicture(const FileItem& f);
    QString paint(const QString& id, int width);
    QTemporaryDir dir_;
    QHash<QString, FileItem> pictured_;
};

// The app on the picture demo drive, past the welcome screen on "/home".
struct DemoApp {
    Device device;
    std::shared_ptr<PictureDrive> drive = std::make_shared<PictureDrive>();
    std::unique_ptr<AppRun> run;

    // False when the root did not mount or "/home" did not come.
    bool open(std::vector<Override> extra = {});
};

} // namespace kelpbox::testing::shots

#define KELPBOX_SCENE_CAT2(a, b) a##b
#define KELPBOX_SCENE_CAT(a, b) KELPBOX_SCENE_CAT2(a, b)
// KELPBOX_SCENE("name") { ...; return ok; } with `dir` in scope. Numbered by
// __COUNTER__, which stays unique when the scene files share a unity build.
#define KELPBOX_SCENE(name) KELPBOX_SCENE_NUMBERED(name, __COUNTER__)
#define KELPBOX_SCENE_NUMBERED(name, n)                                                                      \
    static bool KELPBOX_SCENE_CAT(scene_, n)(const QString& dir);                                          \
    static const ::kelpbox::testing::shots::SceneRegistrar KELPBOX_SCENE_CAT(sceneReg_, n)(               \
        name, KELPBOX_SCENE_CAT(scene_, n));                                                                 \
    static bool KELPBOX_SCENE_CAT(scene_, n)([[maybe_unused]] const QString& dir)
