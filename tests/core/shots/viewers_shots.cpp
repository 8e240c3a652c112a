// The viewers: the gallery with its filmstrip and zoomed, the demo previews
// and the details sheet on the demo drive; the readers, the download gate,
// the open panel, the video panel and the music screens on a drive connected
// over the loopback Bot API server, with files made on the spot.

#include "core/shots/shots.h"
#include "core/test_media.h"

#include "data/platform/file_picker.h"
#include "data/platform/network_status.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/media/music_player.h"
#include "state/platform/platform_providers.h"
#include "state/settings/theme_mode_provider.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

namespace {

// The demo file of that name.
QString demoId(AppRun& run, const QString& name) {
    // The photos are searched first, then the whole list. That list loads asynchronously and has
    // no data until it arrives, so an empty id means either that no file has the name or that the
    // list was not there yet.
    for (const FileItem& f : run.container().read(allPhotosProvider))
        if (f.name == name)
            return f.id;
    const auto files = run.container().read(allFilesProvider);
    const auto* all = files.dataOrNull();
    if (all)
        for (const FileItem& f : *all)
            if (f.name == name)
                return f.id;
    return {};
}

// The app on a drive connected over the loopback Bot API server, on a
// metered network, past the welcome screen on "/home".
struct ConnectedApp {
    // Members are destroyed in reverse order, so the device, the server and the two fakes declared
    // before `run` outlive the app that uses them.
    Device device;
    LoopbackBotDrive bot;
    std::shared_ptr<FakeNetworkStatus> network = std::make_shared<FakeNetworkStatus>();
    // Saves where a test says, without a dialog.
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    std::unique_ptr<AppRun> run;
    QTemporaryDir media;

    bool open() {
        // Stored before the app is made, so that it opens on the home page and the wait below does
        // not need a click.
        device.prefs->values.insert("onboarding_done", true);
        std::vector<Override> extra = bot.connect(device);
        extra.push_back(networkStatusProvider.overrideWithValue(std::shared_ptr<NetworkStatus>(network)));
        extra.push_back(filePickerProvider.overrideWithValue(std::shared_ptr<FilePicker>(picker)));
        run = std::make_unique<AppRun>(device, std::move(extra));
        // The checks run in this order because the router and container are only of use once the
        // root is mounted. The last one waits for the first file list, so a scene starts on a
        // drive that has already answered.
        return run->mounted() &&
               QTest::qWaitFor([&] { return run->router().location() == QLatin1String("/home"); }, 5000) &&
               QTest::qWaitFor([&] { return run->container().read(allFilesProvider).hasData(); }, 20000);
    }
    // Uploaded, then gone from this device, as if uploaded elsewhere.
    FileItem upload(const QString& path) {
        const FileItem file = uploadToDrive(run->container(), path);
        // The order matters: the stored copy goes first, then the provider results that may still
        // name it. The other way round, a read in between could find the old copy again and the
        // download gate would not come up.
        runSync(run->container().read(fileRepositoryProvider)->clearCache({}));
        run->container().invalidateFamily(cachedFileProvider);
        return file;
    }
    FileItem write(const QString& name, const QByteArray& bytes) {
        QFile f(media.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Closed before the upload, so that buffered bytes are on disk when the file is read back
        // by its path.
        f.close();
        return upload(f.fileName());
    }
    bool waitFor(const QString& name, int ms = 20000) {
        return QTest::qWaitFor([&] {
            QQuickItem* item = run->find(name);
            return item && item->isVisible();
        }, ms);
    }
    // The video panel's phase gets to `phase`.
    bool videoReaches(const char* phase) {
        // A panel that is not there yet counts as not having reached the phase, so this can be
        // called straight after opening the preview.
        return QTest::qWaitFor([&] {
            QQuickItem* panel = run->find("video-player-panel");
            return panel && panel->property("phase").toString() == QLatin1String(phase);
        }, 20000);
    }
    void preview(const QString& id) {
        run->router().push(AppRouter::previewPath(id));
        // Time for the page to slide in; callers click on it right after this, and a click is
        // aimed at where the item is at that moment.
        QTest::qWait(400);
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(run->window(), Qt::Key(key), modifiers);
        QTest::qWait(50);
    }
    void type(const QString& text) {
        // Each character travels as the text of the key event, with no key code, so it need not
        // match a key on any layout.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, run->window(), Qt::Key_unknown, c, Qt::NoModifier);
        QTest::qWait(50);
    }
    void setTheme(ThemeMode mode) { run->container().notifier(themeModeProvider).set(mode); }
};

// NAME-1280 and NAME-420, back to 1280 wide after.
bool shootBothWidths(AppRun& run, const QString& dir, const QString& name) {
    bool ok = shoot(run, dir, name + QStringLiteral("-1280"), 1280);
    ok &= shoot(run, dir, name + QStringLiteral("-420"), 420);
    run.resize(1280);
    return ok;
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
        // Away from the centre on purpose: on a page 1000 by 600 this is the point (700, 180).
        const QPointF at = page->mapToScene(QPointF(page->width() * 0.7, page->height() * 0.3));
        QTest::mouseDClick(run.window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    ok &= shoot(run, dir, "gallery-zoomed-1280", 1280);
    run.router().pop();

    for (const char* name : {"portfolio-2026.pdf", "project-demo.mp4", "requirements.docx"}) {
        run.router().push(AppRouter::previewPath(demoId(run, QString::fromLatin1(name))));
        // The last part after a dot names the picture: portfolio-2026.pdf gives demo-pdf-1280.
        ok &= shoot(run, dir, QStringLiteral("demo-%1-1280").arg(QString::fromLatin1(name).section('.', -1)), 1280);
        run.router().pop();
    }
    // Pushed afresh, so the details sheet opens over a gallery page that has not been zoomed.
    run.router().push(AppRouter::previewPath(demoId(run, "summer-trip.jpg")));
    QTest::qWait(400);
    run.click("preview-details");
    ok &= shoot(run, dir, "details-sheet-1280", 1280);
    return ok;
}

KELPBOX_SCENE("viewers-drive") {
    ConnectedApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;

    // A text file on mobile data waits at the gate, dark and light.
    const FileItem json = app.write("settings.json", R"({"zebra":1.50,"apple":[12345678901234567890,true],)"
                                                     R"("mango":{"ripe":false,"weight":0.250}})");
    // Set before the preview opens, so the gate is dark from the start. It then stays up through
    // the change of theme and width, since nothing has approved the download yet.
    app.setTheme(ThemeMode::dark);
    app.preview(json.id);
    ok &= app.waitFor("ask-to-download");
    ok &= shoot(run, dir, "gate-dark-1280", 1280);
    app.setTheme(ThemeMode::light);
    ok &= shoot(run, dir, "gate-light-1280", 1280);
    ok &= shoot(run, dir, "gate-light-420", 420);
    run.resize(1280);
    run.click("approve-download");
    ok &= app.waitFor("text-reader");
    // The source is one line with its keys out of order, numbers with trailing zeros, and an
    // integer that a double cannot hold exactly, so the picture shows what the reader makes of
    // each.
    ok &= shoot(run, dir, "text-pretty-json-1280", 1280);
    run.router().pop();

    // A text of its own in the reader, wide and narrow.
    const auto readText = [&](const QString& name, const QByteArray& text, const QString& shot) {
        // write leaves no copy on the device, so the gate comes up for every text and each needs
        // its own approval.
        const FileItem file = app.write(name, text);
        app.preview(file.id);
        run.click("approve-download");
        ok &= app.waitFor("text-reader");
        ok &= shootBothWidths(run, dir, shot);
        run.router().pop();
    };
    // Three lines, the last ended by its line feed.
    readText("tides.txt", "High water 06:12\nLow water 12:31\nHigh water 18:40\n", "text-three-lines");

    // Line numbers run from 1 to 10000, from one digit to five, which puts the width of the gutter
    // to the test.
    QByteArray many;
    for (int i = 1; i <= 10'000; ++i)
        many += "Day " + QByteArray::number(i) + ": wind west, sea calm.\n";
    readText("ships-log.txt", many, "text-gutter");

    // A paragraph wraps between its words at every width; only a word wider than the line breaks.
    const FileItem fox = app.write("fox.txt", QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(5)
                                                  + QByteArray("kelp").repeated(40) + " and then the tide came in.\n");
    // The paragraph is 225 characters of ordinary words, then one unbroken word of 160 letters,
    // then a short ending.
    app.preview(fox.id);
    run.click("approve-download");
    ok &= app.waitFor("text-reader");
    for (const int width : {1280, 760, 420})
        ok &= shoot(run, dir, QStringLiteral("text-wrap-words-%1").arg(width), width);
    run.resize(1280);
    run.router().pop();

    // Twelve pages, on page 3, then with a search.
    const FileItem manual = app.upload(makePdf(app.media.path(), "field-manual.pdf", 12,
                                               {"The quick brown fox jumps over the lazy dog.",
                                                "Kelp grows up to half a metre a day in good light."}));
    app.preview(manual.id);
    run.click("approve-download");
    ok &= app.waitFor("pdf-page-pill");
    run.click("pdf-page-pill");
    if (app.waitFor("go-to-page-field", 5000)) {
        // Cancel and Go, one height side by side, in both themes.
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            run.container().notifier(themeModeProvider).set(mode);
            const QString theme = mode == ThemeMode::light ? "light" : "dark";
            ok &= shoot(run, dir, "pdf-go-to-page-1280-" + theme, 1280);
            ok &= shoot(run, dir, "pdf-go-to-page-420-" + theme, 420);
        }
        run.container().notifier(themeModeProvider).set(ThemeMode::light);
        run.resize(1280);
        // Selects what the field holds so that the 3 replaces it; a field showing 1 would
        // otherwise read 13. It works without a click as long as the field keeps the focus through
        // the changes of theme and width above.
        app.key(Qt::Key_A, Qt::ControlModifier);
        app.type("3");
        app.key(Qt::Key_Return);
    }
    ok &= shoot(run, dir, "pdf-page-3-1280", 1280);
    ok &= shoot(run, dir, "pdf-page-3-420", 420);
    run.resize(1280);
    app.key(Qt::Key_F, Qt::ControlModifier);
    // Typed in lower case, while the sentence put into the document begins with a capital K.
    if (app.waitFor("pdf-search-field", 5000))
        app.type("kelp");
    ok &= shoot(run, dir, "pdf-search-1280", 1280);
    run.router().pop();

    // A document that cannot be read says so.
    const FileItem broken = app.write("torn-chart.pdf", "%PDF-1.7\nthe rest of this chart was lost\n");
    // The file has a PDF header and nothing usable after it, so the download succeeds and the
    // reading fails.
    app.preview(broken.id);
    run.click("approve-download");
    ok &= app.waitFor("pdf-failure");
    ok &= shootBothWidths(run, dir, "pdf-unreadable");
    // Try again reads it once more, and says so once more.
    for (const int width : {1280, 760, 420}) {
        // Resized and settled before the click, because the button moves with the width.
        run.resize(width);
        QTest::qWait(300);
        run.click("pdf-try-again");
        // The failure from the last attempt is still visible at the click, so waiting for it at
        // once would succeed on the old message. The pause lets the new attempt begin first.
        QTest::qWait(500);
        ok &= app.waitFor("pdf-failure");
        ok &= shoot(run, dir, QStringLiteral("pdf-unreadable-again-%1").arg(width), width);
    }
    run.resize(1280);
    run.router().pop();

    // A file no panel shows: the open panel.
    const FileItem sheet = app.write("budget-2026.xlsx", QByteArray(48'000, 'x'));
    // No download is approved here: the panel comes up by itself, and the file's bytes are mere
    // filler.
    app.preview(sheet.id);
    ok &= app.waitFor("open-panel");
    ok &= shootBothWidths(run, dir, "open-panel");
    run.router().pop();

    // A video the player cannot open.
    const FileItem damaged = app.write("damaged-clip.mp4", QByteArray(64'000, 'v'));
    // The name says video but the bytes are 64,000 times the same letter, so it gets as far as the
    // player and fails there.
    app.preview(damaged.id);
    run.click("approve-download");
    ok &= app.videoReaches("failed");
    ok &= shootBothWidths(run, dir, "video-failed");
    run.router().pop();

    // A video plays from the stream server.
    const QString clip = mediaToolsMissing().isEmpty() ? makeVideo(app.media.path(), "harbour.mp4", 8) : QString();
    // An empty clip covers both missing tools and a video that could not be made. Either way the
    // scene ends with the result so far, so a machine without the tools does not fail it.
    if (clip.isEmpty()) {
        std::fprintf(stderr, "no video: %s\n", qPrintable(mediaToolsMissing()));
        return ok;
    }
    const FileItem video = app.upload(clip);
    app.preview(video.id);
    run.click("approve-download");
    ok &= app.videoReaches("playing");
    // Lets the video run on for a moment after the phase changes, so the picture is not taken at
    // its very start.
    QTest::qWait(1500);
    ok &= shootBothWidths(run, dir, "video-playing");
    return ok;
}

KELPBOX_SCENE("music") {
    // Checked before any app or server is started. The songs cannot be made without the tools, and
    // that counts as a skipped scene, not a failed one.
    if (!mediaToolsMissing().isEmpty()) {
        std::fprintf(stderr, "no songs: %s\n", qPrintable(mediaToolsMissing()));
        return true;
    }
    ConnectedApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    // Four names hold an artist, a dash and a title, two for each artist; the last has no dash,
    // which shows how a song without an artist is listed.
    const char* names[] = {"Tidewater - Low Water.mp3", "Tidewater - Kelp Line.mp3", "The Shoals - North Light.mp3",
                           "The Shoals - Slack Tide.mp3", "field recording 3.mp3"};
    // Raised before each use, so the five songs sound at 275, 330, 385, 440 and 495 and no two
    // files are alike.
    int hertz = 220;
    QList<FileItem> songs;
    for (const char* name : names)
        songs.append(app.upload(makeSong(app.media.path(), QString::fromUtf8(name), 20, hertz += 55)));

    // A song opened from its folder: Now Playing inside the preview, with
    // what Save says standing above the action bar.
    app.preview(songs.first().id);
    run.click("approve-download");
    ok &= app.waitFor("NowPlayingScreen");
    const auto snack = [&] {
        // A hidden bar may still hold its last text, so it is read as empty unless it is visible.
        QQuickItem* text = run.find("snack-bar-text");
        return text && text->isVisible() ? text->property("text").toString() : QString();
    };
    for (const int width : {1280, 760, 420}) {
        run.resize(width);
        // The message of the previous width has to be gone first, or the wait for "Saved" below
        // would be met by the old one.
        ok &= QTest::qWaitFor([&] { return snack().isEmpty(); }, 10000);
        // A path of its own for each width, so no save runs into the file of the one before.
        app.picker->saveLocation = app.media.filePath(QStringLiteral("saved-%1.mp3").arg(width));
        run.click("action-save");
        ok &= QTest::qWaitFor([&] { return snack().startsWith("Saved"); }, 20000);
        ok &= shoot(run, dir, QStringLiteral("song-preview-snack-%1").arg(width), width);
    }
    run.resize(1280);
    run.router().pop();

    run.router().push(QStringLiteral("/music"));
    ok &= app.waitFor("music-songs");
    QTest::qWait(400);
    ok &= shoot(run, dir, "music-songs-1280", 1280);
    ok &= shoot(run, dir, "music-songs-420", 420);
    run.resize(1280);
    run.click("music-tab-artists");
    ok &= shoot(run, dir, "music-artists-1280", 1280);
    // Back to the songs, because the button that plays them all is clicked from that tab.
    run.click("music-tab-songs");
    QTest::qWait(200);
    run.click("music-play-all");
    // Playing starts with songs that are not on this device, hence the long wait for the page to
    // change.
    ok &= QTest::qWaitFor([&] { return run.router().location() == QLatin1String("/now-playing"); }, 20000);
    // 1280 comes last so that the steps after the loop go on in the wide layout.
    for (const int width : {800, 1000, 1160, 420, 1280})
        ok &= shoot(run, dir, QStringLiteral("now-playing-%1").arg(width), width);
    run.router().pop();
    // Leaves the music pages while a song is loaded, which is when the mini player shows on
    // another page.
    run.router().go(QStringLiteral("/files"));
    ok &= app.waitFor("mini-player");
    ok &= shoot(run, dir, "mini-player-files-1280", 1280);
    ok &= shoot(run, dir, "mini-player-files-420", 420);
    return ok;
}
