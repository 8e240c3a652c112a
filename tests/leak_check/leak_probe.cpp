// Leaks on purpose, once in each place where Qt Quick calls an app's own code:
// an item's geometryChange and updatePaintNode, and an image provider's
// requestImage, asked on the loading thread and on Qt Quick's reader thread. The leak check must report all three under the suppressions
// of Qt's own leaks (leak_reports.sh runs this and reads the report).

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRectangleNode>

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// Stored and then dropped, so the compiler cannot leave an allocation out
// and nothing reachable holds it when the process ends.
void* volatile lastLeak = nullptr;

void leak() {
    lastLeak = new char[48];
    lastLeak = nullptr;
}

class LeakProbeItem : public QQuickItem {
public:
    LeakProbeItem() { setFlag(ItemHasContents); }

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override {
        QQuickItem::geometryChange(newGeometry, oldGeometry);
        leak();
    }

    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override {
        leak();
        auto* rectangle = static_cast<QSGRectangleNode*>(node);
        if (!rectangle)
            rectangle = window()->createRectangleNode();
        rectangle->setRect(boundingRect());
        rectangle->setColor(Qt::darkCyan);
        return rectangle;
    }
};

QImage probeImage(QSize* size) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    *size = image.size();
    return image;
}

// Asked on the thread that loads the image.
class LeakProbeImages : public QQuickImageProvider {
public:
    LeakProbeImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString&, QSize* size, const QSize&) override {
        leak();
        return probeImage(size);
    }
};

// Asked on Qt Quick's image reader thread, as the app's own providers are.
class LeakProbeAsyncImages : public QQuickImageProvider {
public:
    LeakProbeAsyncImages()
        : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

    QImage requestImage(const QString&, QSize* size, const QSize&) override {
        leak();
        return probeImage(size);
    }
};

constexpr int kImageReady = 1;

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    QQuickWindow window;
    window.resize(64, 64);
    // The items go before the window: a parent item does not own its children.
    auto item = std::make_unique<LeakProbeItem>();
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(32, 32));

    QQmlEngine engine;
    engine.addImageProvider(QStringLiteral("probe"), new LeakProbeImages);
    engine.addImageProvider(QStringLiteral("probeAsync"), new LeakProbeAsyncImages);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem {\n"
                      "  Image { source: \"image://probe/one\"; asynchronous: false }\n"
                      "  Image { source: \"image://probeAsync/two\"; asynchronous: true }\n"
                      "}",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* rootItem = qobject_cast<QQuickItem*>(root.get());
    if (!rootItem) {
        std::fprintf(stderr, "leak_probe: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    rootItem->setParentItem(window.contentItem());
    // The reader thread answers in its own time; the deadline only ends a run gone wrong.
    QDeadlineTimer deadline(std::chrono::minutes(2));
    const auto ready = [&] {
        return std::ranges::all_of(rootItem->childItems(), [](QQuickItem* image) {
            return image->property("status").toInt() == kImageReady;
        });
    };
    while (!ready() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!ready()) {
        std::fprintf(stderr, "leak_probe: the providers' images did not load\n");
        return 1;
    }

    // Draws once, which asks the item for its node.
    if (window.grabWindow().isNull()) {
        std::fprintf(stderr, "leak_probe: the window did not draw\n");
        return 1;
    }
    return 0;
}
