/*
 * Backs a QML singleton that hands typed values to the rule functions and returns plain strings,
 * numbers and maps. Downloads, text loads, saves and shares run as coroutines that fetch a service
 * from the app's container, await it and turn an exception into a result, so that it does not
 * escape into QML. The container is looked up again for each action and may be null, which these
 * paths check. The state carried between calls is the pending gallery: openGallery fills it before
 * pushing the route, and takeGallery empties it for the matching file.
 */
#include "features/preview/viewers_qml.h"

#include "core/bridge/app_bridge.h"
#include "core/bridge/qml_task.h"
#include "core/bridge/qml_values.h"
#include "features/music/artist_groups.h"
#include "features/music/track_art.h"
#include "features/player/playback_time.h"
#include "features/preview/file_content.h"
#include "features/preview/gallery_rules.h"
#include "features/preview/preview_rules.h"
#include "features/reader/pdf_page_provider.h"
#include "features/reader/pdf_rules.h"
#include "state/actions/file_actions.h"
#include "state/media/music_player.h"
#include "state/platform/platform_providers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>

#include <utility>

Q_LOGGING_CATEGORY(lcViewers, "kelpbox.viewers")

namespace kelpbox {

namespace {

FileType typeAt(int type) {
    // A QML int may lie outside the enum, so it is clamped: 99 becomes other and -1 the value 0.
    // Where -1 means no file, previewKind tests for it before calling here.
    return FileType(FileType::Value(std::clamp(type, 0, int(FileType::other))));
}

QVariantMap failedWith(const QString& sentence) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), sentence}};
}

QVariantMap succeededWith(const QVariant& value) {
    return {{QStringLiteral("ok"), true}, {QStringLiteral("value"), value}};
}

// The id is taken by value because the coroutine may outlive the caller's string, and a reference
// could dangle after the first suspension. The container pointer is used before the co_await and
// not after it.
QCoro::Task<QVariant> localCopyIn(ProviderContainer* c, QString fileId) {
    try {
        if (!c)
            throw StateError(QStringLiteral("Not connected"));
        // Holding the shared_ptr in the coroutine keeps the actions object alive until the
        // download ends.
        std::shared_ptr<FileActions> actions = c->read(fileActionsProvider);
        const QString path = co_await actions->download(fileId);
        co_return succeededWith(path);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        qCInfo(lcViewers).noquote() << "download failed:" << errorText(failure);
        co_return failedWith(describeTransferError(failure));
    }
}

QCoro::Task<QVariant> textIn(ProviderContainer* c, QString fileId) {
    try {
        if (!c)
            throw StateError(QStringLiteral("Not connected"));
        std::shared_ptr<FileActions> actions = c->read(fileActionsProvider);
        const QString path = co_await actions->download(fileId);
        // Reading happens inside the try as well, so an exception from it takes the same way out
        // as a failed download.
        co_return succeededWith(readTextFile(path));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        qCInfo(lcViewers).noquote() << "text load failed:" << errorText(failure);
        co_return failedWith(errorText(failure));
    }
}

QCoro::Task<QVariant> saveIn(ProviderContainer* c, QString path, QString name) {
    // Declared outside the try so the handler can see how far things got: empty means no place was
    // chosen yet, set means the copy itself failed.
    std::optional<QString> target;
    try {
        if (!c)
            throw StateError(QStringLiteral("Not connected"));
        std::shared_ptr<FilePicker> picker = c->read(filePickerProvider);
        target = co_await picker->pickSaveLocation(safeFileName(name));
        // Cancelling counts as a success with a null value, which QML can tell from a saved path.
        if (!target)
            co_return succeededWith(QVariant::fromValue(nullptr));
        co_await copyFileInSlices(path, *target);
        co_return succeededWith(*target);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        qCInfo(lcViewers).noquote() << "save failed:" << errorText(failure);
        co_return failedWith(target ? describeSaveFailure(path, *target)
                                    : QStringLiteral("the save dialog couldn't open."));
    }
}

// Unlike the other tasks this one resolves to a bare bool: an exception reaches QML as false and
// its text goes to the log.
QCoro::Task<QVariant> shareIn(ProviderContainer* c, QString path) {
    try {
        if (!c)
            throw StateError(QStringLiteral("Not connected"));
        const std::shared_ptr<DesktopOpener> opener = c->read(desktopOpenerProvider);
        co_return co_await opener->share(path);
    } catch (...) {
        qCInfo(lcViewers).noquote() << "share failed:" << errorText(std::current_exception());
    }
    co_return false;
}

} // namespace

Viewers::Viewers(QQmlEngine* engine, QObject* parent) : QObject(parent), engine_(engine) {}

// The image provider is added only if the engine has none under that name, because a second would
// displace the first; the engine then owns it. The id pdfpage must match the address that
// PdfPageProvider::urlFor builds.
Viewers* Viewers::create(QQmlEngine* engine, QJSEngine*) {
    // The readers' pages come through the same engine.
    if (engine && !engine->imageProvider(QStringLiteral("pdfpage")))
        engine->addImageProvider(QStringLiteral("pdfpage"), new PdfPageProvider);
    return new Viewers(engine);
}

ProviderContainer* Viewers::container() const {
    App* app = App::instance(engine_);
    return app ? &app->container() : nullptr;
}

QString Viewers::previewKind(int type, bool connected) const {
    return previewKindName(kelpbox::previewKindFor(type < 0 ? std::nullopt : std::optional<FileType>(typeAt(type)),
                                                   connected));
}

QVariantMap Viewers::previewFlags(int type, qint64 size, bool connected) const {
    // The kelpbox:: prefix is needed where a method shares its rule's name, since the plain name
    // would find the method first.
    const PreviewFlags f = kelpbox::previewFlags(typeAt(type), size, connected);
    return {{QStringLiteral("image"), f.image},
            {QStringLiteral("mediaMode"), f.mediaMode},
            {QStringLiteral("detailsButton"), f.detailsButton}};
}

QString Viewers::storedPanel(int type, qint64 size) const {
    return storedPanelName(storedPanelFor(typeAt(type), size));
}

// formatModifiedTime reads the fields as they stand, so the change to local time has to come
// before it.
QString Viewers::formatModified(const QDateTime& time) const { return formatModifiedTime(time.toLocalTime()); }

QString Viewers::location(const QStringList& folderNames) const { return locationText(folderNames); }

bool Viewers::opensAsProgram(const QString& fileName) const { return kelpbox::opensAsProgram(fileName); }

void Viewers::openGallery(const QStringList& fileIds, int index) {
    App* app = App::instance(engine_);
    if (fileIds.isEmpty() || !app)
        return;
    pendingGallery_ = fileIds;
    // An index outside the list lands on its nearest end: 7 in a list of three opens the last
    // file. Both fields are set before the push, as the new screen may ask for the list while it
    // is being built.
    pendingOpened_ = fileIds.at(std::clamp(index, 0, int(fileIds.size()) - 1));
    app->router()->push(AppRouter::previewPath(pendingOpened_, true));
}

QStringList Viewers::takeGallery(const QString& fileId) {
    // Another file's preview gets an empty list and leaves the pending one in place.
    if (fileId != pendingOpened_)
        return {};
    // Clearing both makes the handover happen once; a second request for the same id comes back
    // empty.
    pendingOpened_.clear();
    return std::exchange(pendingGallery_, {});
}

int Viewers::galleryStartIndex(const QStringList& ids, const QString& openedId) const {
    return kelpbox::galleryStartIndex(ids, openedId);
}

bool Viewers::dragCloses(double offset, double velocity) const { return dragClosesPreview(offset, velocity); }

double Viewers::backdropOpacity(double offset) const { return galleryBackdropOpacity(offset); }

QVariantMap Viewers::slideshowStep(int current, int count) const {
    const SlideshowStep s = kelpbox::slideshowStep(current, count);
    return {{QStringLiteral("index"), s.index}, {QStringLiteral("animate"), s.animate}};
}

bool Viewers::showSideButtons(int count, bool slideshow, double windowWidth) const {
    return kelpbox::showSideButtons(count, slideshow, windowWidth);
}

QVariantMap Viewers::doubleTapZoom(double scale, double x, double y, double tapX, double tapY) const {
    // The rule looks at the current scale alone; x and y do not affect the result.
    const ZoomTransform next = kelpbox::doubleTapZoom(ZoomTransform{scale, QPointF(x, y)}, QPointF(tapX, tapY));
    return {{QStringLiteral("scale"), next.scale}, {QStringLiteral("x"), next.offset.x()}, {QStringLiteral("y"), next.offset.y()}};
}

double Viewers::filmstripOffset(int index, double viewportWidth, double maxOffset) const {
    return kelpbox::filmstripOffset(index, viewportWidth, maxOffset);
}

double Viewers::mockPageLineWidth(int page, int line) const { return kelpbox::mockPageLineWidth(page, line); }

QUrl Viewers::pdfPageUrl(const QString& path, int page) const { return PdfPageProvider::urlFor(path, page); }

int Viewers::goToPageTarget(const QString& entry, int pageCount) const {
    return kelpbox::goToPageTarget(entry, pageCount).value_or(0);
}

QString Viewers::formatPlaybackTime(qint64 ms) const {
    return kelpbox::formatPlaybackTime(std::chrono::milliseconds(ms));
}

QVariantMap Viewers::trackInfo(const QString& fileName) const {
    const TrackInfo info = TrackInfo::fromFileName(fileName);
    return {{QStringLiteral("title"), info.title}, {QStringLiteral("artist"), info.artist.value_or(QString())}};
}

QVariantMap Viewers::artworkColors(const QString& fileName) const {
    const ArtworkColors c = kelpbox::artworkColors(fileName);
    return {{QStringLiteral("first"), c.first}, {QStringLiteral("second"), c.second}};
}

QString Viewers::artworkInitial(const QString& fileName) const { return kelpbox::artworkInitial(fileName); }

QVariantList Viewers::artistGroups(const QVariantList& songs) const {
    QStringList names;
    // A song without a name still adds an empty string, because the groups refer to songs by
    // position and the two lists must stay in step.
    for (const QVariant& song : songs)
        names.append(song.toMap().value(QStringLiteral("name")).toString());
    QVariantList out;
    for (const ArtistGroup& group : groupByArtist(names)) {
        QVariantList members;
        for (int i : group.songs)
            members.append(songs.at(i));
        out.append(QVariantMap{{QStringLiteral("name"), group.name},
                               {QStringLiteral("subtitle"), songCountLabel(int(group.songs.size()))},
                               {QStringLiteral("songs"), members}});
    }
    return out;
}

QCoro::QmlTask Viewers::ensureLocalCopy(const QString& fileId) { return localCopyIn(container(), fileId); }

QCoro::QmlTask Viewers::loadText(const QString& fileId) { return textIn(container(), fileId); }

QVariantMap Viewers::openFile(const QString& path) {
    ProviderContainer* c = container();
    // This stands as the answer when there is no container.
    OpenResult result{OpenOutcome::failed, QStringLiteral("Opening files isn't available")};
    if (c)
        result = c->read(desktopOpenerProvider)->openFile(path);
    const char* outcome = result.outcome == OpenOutcome::done ? "done" : result.outcome == OpenOutcome::noApp ? "noApp" : "failed";
    return {{QStringLiteral("outcome"), QString::fromLatin1(outcome)}, {QStringLiteral("message"), result.message}};
}

QCoro::QmlTask Viewers::saveCopy(const QString& path, const QString& name) { return saveIn(container(), path, name); }

QCoro::QmlTask Viewers::share(const QString& path) { return shareIn(container(), path); }

bool Viewers::openLink(const QUrl& url) {
    ProviderContainer* c = container();
    // The link is checked before the desktop sees it, since it comes from the document and not
    // from the app. The log names the scheme and leaves out the rest of the address.
    if (!c || !isOpenableLink(url)) {
        qCInfo(lcViewers).noquote() << "refused a document link of scheme" << url.scheme();
        return false;
    }
    return c->read(desktopOpenerProvider)->openUrl(url);
}

void Viewers::copyText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace kelpbox
