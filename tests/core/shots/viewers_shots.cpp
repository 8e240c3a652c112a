// The viewers: the gallery with its filmstrip and zoomed, the demo previews
// and the details sheet on the demo drive.

#include "core/shots/shots.h"

#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/settings/theme_mode_provider.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

namespace {

// The demo file of that name.
QString demoId(AppRun& run, const QString& name) {
    for (const FileItem& f : run.container().read(allPhotosProvider))
        if (f.name == name)
            return f.id;
    const auto* all = run.container().read(allFilesProvider).dataOrNull();
    if (all)
        for (const FileItem& f : *all)
            if (f.name == name)
                return f.id;
    return {};
}

} // namespace

KELPBOX_SCENE("viewers") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    QTest::qWait(300);

    run.router().push(AppRouter::previewPath(demoId(run, "summer-trip.jpg")));
    ok &= shoot(run, dir, "gallery-filmstrip-1280", 1280);
    ok &= shoot(run, dir, "gallery-filmstrip-420", 420);
    run.resize(1280);
    QTest::qWait(300);
    if (QQuickItem* page = run.find("gallery-page-0")) {
        const QPointF at = page->mapToScene(QPointF(page->width() * 0.7, page->height() * 0.3));
        QTest::mouseDClick(run.window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    ok &= shoot(run, dir, "gallery-zoomed-1280", 1280);
    run.router().pop();

    for (const char* name : {"portfolio-2026.pdf", "project-demo.mp4", "requirements.docx"}) {
        run.router().push(AppRouter::previewPath(demoId(run, QString::fromLatin1(name))));
        ok &= shoot(run, dir, QStringLiteral("demo-%1-1280").arg(QString::fromLatin1(name).section('.', -1)), 1280);
        run.router().pop();
    }
    run.router().push(AppRouter::previewPath(demoId(run, "summer-trip.jpg")));
    QTest::qWait(400);
    run.click("preview-details");
    ok &= shoot(run, dir, "details-sheet-1280", 1280);
    return ok;
}
