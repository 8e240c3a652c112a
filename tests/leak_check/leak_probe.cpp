// Leaks on purpose where the app's own code could leak, one case per run
// (leak_reports.sh runs each under the leak suppressions and reads the report):
//   scene     an item's geometryChange and updatePaintNode, and an image
//             provider's requestImage, asked on the loading thread and on Qt
//             Quick's reader thread; the pictures drawn leave what Qt keeps of
//             them, which is not the app's;
//   texture   a texture made as the app's video item makes its own
//             (createTextureFromImage), dropped;
//   event     a timer's slot, run by the event loop: the loop's own libraries
//             are on the stack;
//   pdf       documents dropped after a good and after a failed load;
//   qt-pdf    no leak of the app's: a document that fails to load, deleted as
//             it should be, and what Qt loses of it on its own;
//   pdf-slot  the same document, with a slot of the app on its statusChanged
//             (PdfFile forwards it) that leaks each time Qt PDF reports: that
//             it loads, and, from inside its loader, that it failed.

#include <QFile>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QSGSimpleTextureNode>
#include <QTemporaryDir>
#include <QTimer>

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Draws its picture as the app's video item does, into a node that owns the
// texture, and makes one texture more that it drops.
class LeakProbeTextureItem : public QQuickItem {
public:
    LeakProbeTextureItem() { setFlag(ItemHasContents); }

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override {
        QSize size;
        const QImage image = probeImage(&size);
        lastLeak = window()->createTextureFromImage(image);
        lastLeak = nullptr;
        auto* picture = static_cast<QSGSimpleTextureNode*>(node);
        if (!picture) {
            picture = new QSGSimpleTextureNode;
            picture->setOwnsTexture(true);
        }
        picture->setTexture(window()->createTextureFromImage(image));
        picture->setRect(boundingRect());
        return picture;
    }
};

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

// Runs the window once with `item` in it, and QML images from both providers.
bool drawScene(std::unique_ptr<QQuickItem> item) {
    QQuickWindow window;
    window.resize(64, 64);
    // The items go before the window: a parent item does not own its children.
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
        return false;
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
        return false;
    }

    // Draws once, which asks the items for their nodes.
    if (window.grabWindow().isNull()) {
        std::fprintf(stderr, "leak_probe: the window did not draw\n");
        return false;
    }
    root.reset();
    item.reset();
    return true;
}

void leakOnATimer() { leak(); }

// Each of its own size and kept out of line, so that each stays a frame of its own.
[[gnu::noinline]] void leakOnLoading() {
    lastLeak = new char[40];
    lastLeak = nullptr;
}
[[gnu::noinline]] void leakOnError() {
    lastLeak = new char[56];
    lastLeak = nullptr;
}
[[gnu::noinline]] void leakOnStatusChange() {
    lastLeak = new char[64];
    lastLeak = nullptr;
}

void onStatusChanged(QPdfDocument::Status status) {
    if (status == QPdfDocument::Status::Loading)
        leakOnLoading();
    else if (status == QPdfDocument::Status::Error)
        leakOnError();
    else
        leakOnStatusChange();
}

// A document of one empty page.
QByteArray onePagePdf() {
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

const QByteArray kUnreadablePdf = "%PDF-1.4\nthe rest of this document was never written\n";

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Documents the app makes and drops.
void dropLoadedPdf(const QString& path) {
    auto* document = new QPdfDocument;
    if (document->load(path) != QPdfDocument::Error::None || document->pageCount() != 1)
        std::fprintf(stderr, "leak_probe: the good document did not load\n");
    lastLeak = document;
    lastLeak = nullptr;
}

void dropUnreadablePdf(const QString& path) {
    auto* document = new QPdfDocument;
    if (document->load(path) == QPdfDocument::Error::None)
        std::fprintf(stderr, "leak_probe: the broken document loaded\n");
    lastLeak = document;
    lastLeak = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const char* probe = argc > 1 ? argv[1] : "";

    if (std::strcmp(probe, "scene") == 0)
        return drawScene(std::make_unique<LeakProbeItem>()) ? 0 : 1;
    if (std::strcmp(probe, "texture") == 0)
        return drawScene(std::make_unique<LeakProbeTextureItem>()) ? 0 : 1;
    if (std::strcmp(probe, "event") == 0) {
        QTimer::singleShot(0, &app, [] {
            leakOnATimer();
            QCoreApplication::quit();
        });
        return QCoreApplication::exec();
    }

    QTemporaryDir folder;
    const QString good = folder.filePath(QStringLiteral("good.pdf"));
    const QString broken = folder.filePath(QStringLiteral("broken.pdf"));
    if (!write(good, onePagePdf()) || !write(broken, kUnreadablePdf)) {
        std::fprintf(stderr, "leak_probe: the documents could not be written\n");
        return 1;
    }
    if (std::strcmp(probe, "pdf") == 0) {
        dropLoadedPdf(good);
        dropUnreadablePdf(broken);
        return 0;
    }
    if (std::strcmp(probe, "qt-pdf") == 0) {
        QPdfDocument document;
        return document.load(broken) == QPdfDocument::Error::None ? 1 : 0;
    }
    if (std::strcmp(probe, "pdf-slot") == 0) {
        QPdfDocument document;
        QObject::connect(&document, &QPdfDocument::statusChanged, onStatusChanged);
        return document.load(broken) == QPdfDocument::Error::None ? 1 : 0;
    }
    std::fprintf(stderr, "leak_probe scene|texture|event|pdf|qt-pdf|pdf-slot\n");
    return 2;
}
