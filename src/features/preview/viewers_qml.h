#pragma once

// What the viewers' QML asks of C++: the rules of the preview, gallery,
// readers and players as plain functions, and the content actions (local
// copy, open, save, share, text load) that reach the drive and the desktop.
// Asynchronous actions resolve to {ok, value, error}; nothing throws into QML.

#include <QCoroQmlTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kelpbox {

class ProviderContainer;

class Viewers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Viewers(QQmlEngine* engine, QObject* parent = nullptr);
    static Viewers* create(QQmlEngine* engine, QJSEngine*);

    // --- the preview screen
    // `type` is FileType's position, -1 when no file has the routed id.
    Q_INVOKABLE QString previewKind(int type, bool connected) const;
    // {image, mediaMode, detailsButton}
    Q_INVOKABLE QVariantMap previewFlags(int type, qint64 size, bool connected) const;
    // "text", "pdf", "video" or "open"
    Q_INVOKABLE QString storedPanel(int type, qint64 size) const;
    Q_INVOKABLE QString formatModified(const QDateTime& time) const;
    Q_INVOKABLE QString location(const QStringList& folderNames) const;
    Q_INVOKABLE bool opensAsProgram(const QString& fileName) const;

    // --- the gallery and the demo pages
    // The photos screen's way in: opens the preview on fileIds[index] and
    // lets its gallery page through exactly these files, in this order.
    Q_INVOKABLE void openGallery(const QStringList& fileIds, int index);
    // The list handed over for the preview of `fileId`, once; empty when none was.
    Q_INVOKABLE QStringList takeGallery(const QString& fileId);
    Q_INVOKABLE int galleryStartIndex(const QStringList& ids, const QString& openedId) const;
    Q_INVOKABLE bool dragCloses(double offset, double velocity) const;
    Q_INVOKABLE double backdropOpacity(double offset) const;
    // {index, animate}
    Q_INVOKABLE QVariantMap slideshowStep(int current, int count) const;
    Q_INVOKABLE bool showSideButtons(int count, bool slideshow, double windowWidth) const;
    // {scale, x, y}: the page's transform after a double tap at (tapX, tapY).
    Q_INVOKABLE QVariantMap doubleTapZoom(double scale, double x, double y, double tapX, double tapY) const;
    Q_INVOKABLE double filmstripOffset(int index, double viewportWidth, double maxOffset) const;
    Q_INVOKABLE double mockPageLineWidth(int page, int line) const;

    // --- the PDF reader
    // The picture of a page (from 0) of a PDF on this device.
    Q_INVOKABLE QUrl pdfPageUrl(const QString& path, int page) const;
    // The page to go to (1-based), or 0 for none.
    Q_INVOKABLE int goToPageTarget(const QString& entry, int pageCount) const;

    // --- music
    Q_INVOKABLE QString formatPlaybackTime(qint64 ms) const;
    // {title, artist}: artist "" when the name has none.
    Q_INVOKABLE QVariantMap trackInfo(const QString& fileName) const;
    // {first, second}
    Q_INVOKABLE QVariantMap artworkColors(const QString& fileName) const;
    Q_INVOKABLE QString artworkInitial(const QString& fileName) const;
    // [{name, subtitle, songs: [file maps]}] for the songs given as file maps.
    Q_INVOKABLE QVariantList artistGroups(const QVariantList& songs) const;

    // --- content actions
    // Downloads when needed; resolves to the local path, or fails with the sentence to show.
    Q_INVOKABLE QCoro::QmlTask ensureLocalCopy(const QString& fileId);
    // Downloads and decodes a text file; fails for binary content.
    Q_INVOKABLE QCoro::QmlTask loadText(const QString& fileId);
    // Hands a local file to its default application: {outcome: "done", "noApp" or "failed", message}.
    Q_INVOKABLE QVariantMap openFile(const QString& path);
    // Asks where to save a copy of a local file; resolves to the saved path, or null when cancelled.
    Q_INVOKABLE QCoro::QmlTask saveCopy(const QString& path, const QString& name);
    // Shows a local file to share on the desktop; resolves to whether anything took it.
    Q_INVOKABLE QCoro::QmlTask share(const QString& path);
    // Opens a document's link when it is a web or mail link; false for any other.
    Q_INVOKABLE bool openLink(const QUrl& url);
    Q_INVOKABLE void copyText(const QString& text);

private:
    ProviderContainer* container() const;
    QPointer<QQmlEngine> engine_;
    QStringList pendingGallery_;
    QString pendingOpened_;
};

} // namespace kelpbox
