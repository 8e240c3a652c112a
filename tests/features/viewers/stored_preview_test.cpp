// Stored files of a drive connected over the loopback Bot API server: the
// download gate, the text and PDF readers, the open panel, the picture's
// one automatic download and the content actions.

#include "viewer_fixture.h"

#include "base/virtual_clock.h"
#include "core/services/qml_file_picker.h"
#include "state/drive/file_providers.h"
#include "state/media/media_opener.h"
#include "state/media/music_player.h"
#include "state/offline/download_policy.h"
#include "state/platform/platform_providers.h"
#include "support/qt_printers.h"
#include "support/run_sync.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// A player whose stream never delivers: it opens and then waits for ever.
QCoro::Task<MediaControllerPtr> stalledPlayer(std::vector<std::weak_ptr<FakeMediaController>>* made, SharedFuture<> never,
                                              FileItem file) {
    // The file and the future are taken by value, so they live in the coroutine's own frame.
    // `made` is a bare pointer and has to be valid when the coroutine runs.
    auto player = std::make_shared<FakeMediaController>(QUrl(QStringLiteral("http://127.0.0.1:1/") + file.id));
    player->initializeGate = never;
    // The list gets a weak pointer, so noting the player doesn't keep it alive and a test can tell
    // when the app has let it go.
    made->push_back(player);
    co_return player;
}

class StoredPreviewTest : public ViewerTest {
protected:
    // Puts a file in the test's media folder and returns its path for upload(). A second write
    // under the same name replaces the first. The file closes as the function returns, so the
    // bytes are written out before a caller reads them.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = media.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // What the app keeps of the file on this device goes.
    void evict() { runSync(container().read(fileRepositoryProvider)->clearCache({})); container().invalidateFamily(cachedFileProvider); }
    // The network's state is read at the time of the call, so a test sets network->unmetered first
    // and calls this after. Left unset, the permission is for the metered network the tests start
    // on.
    void allow(AutoDownloadKind kind) {
        runSync(container().notifier(downloadPolicyProvider).set(kind, true, network->unmetered));
    }
    // Counts the downloads of one file the app starts, whoever starts them.
    struct DownloadCounter {
        // Counts the moments when the file enters the progress map, not the updates: a download
        // reporting ten times still counts once, and a second one counts after the first has left
        // the map. The callback holds `this` and the container by reference, so the counter must
        // stay where it was made and go before the container.
        DownloadCounter(ProviderContainer& c, QString fileId) {
            subscription = c.observe(downloadProgressProvider, [this, &c, fileId] {
                const bool running = c.read(downloadProgressProvider).contains(fileId);
                if (running && !wasRunning)
                    ++started;
                wasRunning = running;
            });
        }
        int started = 0;
        bool wasRunning = false;
        // Declared last, so it is destroyed first, while the counts the callback writes to are
        // still there.
        Subscription subscription;
    };
};

} // namespace

TEST_F(StoredPreviewTest, TheGateHoldsTextUpToTheLimitAndApprovalLetsItIn) {
    startConnected();
    // 524,288 bytes is 512 × 1024, the largest text the reader takes; the next file is one byte
    // longer and goes the other way.
    const FileItem atLimit = upload(write("at-limit.txt", QByteArray(524'288, 'a')));
    const FileItem over = upload(write("over-limit.txt", QByteArray(524'289, 'b')));
    // The uploads leave copies on the device, and with those there would be nothing to ask about;
    // the same call opens most tests below that need a real download.
    evict();

    openPreview(over.id);
    ASSERT_NE(waitFor("open-panel"), nullptr) << "over the limit: another application, no gate";
    EXPECT_EQ(find("ask-to-download"), nullptr);
    // One byte over the limit still rounds to 512.0 KB, so both files show the same size and only
    // the view tells them apart.
    EXPECT_EQ(textOf("open-panel-where"), "512.0 KB · Stored in Telegram");
    EXPECT_EQ(find("open-panel-open")->property("label").toString(), "Download & open");
    EXPECT_FALSE(find("preview-details")->isVisible());
    app().router().pop();

    openPreview(atLimit.id);
    ASSERT_NE(waitFor("ask-to-download"), nullptr);
    EXPECT_TRUE(find("preview-details")->isVisible());
    EXPECT_EQ(textOf("hold-message"), "Documents don't download automatically on mobile data.");
    EXPECT_EQ(find("approve-download")->property("label").toString(), "Download · 512.0 KB");
    // Made before the click, so that it sees the download begin.
    DownloadCounter counter(container(), atLimit.id);
    click("approve-download");
    ASSERT_NE(waitFor("text-reader", 20000), nullptr) << "approval lets the reader in on the same page";
    // The approval and the reader that then needs the bytes share one download.
    EXPECT_EQ(counter.started, 1);
    // The file has no line break at all; the text still counts as one line, not zero.
    EXPECT_EQ(textOf("text-line-count"), "1 line");
    EXPECT_FALSE(find("text-wrap")->property("interactive").toBool()) << "a line of 2^19 characters stays unwrapped";
}

TEST_F(StoredPreviewTest, TheTextReaderShowsPrettyJsonCountsLinesAndCopiesWhatItShows) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    // Each value would change if the text were parsed and written out again: 1.50 would lose its
    // zero, the 20-digit number its last digits in a double, and the keys could come back sorted.
    // The reader may alter the white space and nothing else.
    const QByteArray json = R"({"zebra":1.50,"apple":[12345678901234567890,true],"mango":{}})";
    // The name is in capitals, so the type has to be recognised whatever the case of the
    // extension.
    const FileItem data = upload(write("DATA.JSON", json));
    openPreview(data.id);
    ASSERT_NE(waitFor("text-reader", 20000), nullptr);
    // Eight lines, as counted below: the two outer braces, zebra, the four lines of apple and
    // mango. The empty object stays on its line.
    const QString pretty = "{\n  \"zebra\": 1.50,\n  \"apple\": [\n    12345678901234567890,\n    true\n  ],\n  \"mango\": {}\n}";
    EXPECT_EQ(find("text-body")->property("text").toString(), pretty);
    EXPECT_EQ(textOf("text-line-count"), "8 lines");
    EXPECT_EQ(textOf("text-pretty-toggle"), "Original");
    // 0 is TextEdit.NoWrap.
    EXPECT_EQ(find("text-body")->property("wrapMode").toInt(), 0) << "JSON opens unwrapped";
    click("text-copy-all");
    // The copy follows the view: with the pretty form showing, that is what lands on the
    // clipboard, not the stored bytes.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), pretty);
    EXPECT_TRUE(waitUntil([&] { return snackText() == "Copied to clipboard"; }));
    click("text-pretty-toggle");
    EXPECT_EQ(find("text-body")->property("text").toString(), QString::fromUtf8(json));
    EXPECT_EQ(textOf("text-line-count"), "1 line");
    EXPECT_EQ(textOf("text-pretty-toggle"), "Pretty");
    app().router().pop();

    // Ten thousand lines, one with a carriage return: a five-digit gutter.
    QByteArray many;
    for (int i = 0; i < 10'000; ++i)
        many += "line " + QByteArray::number(i) + (i == 5 ? "\r\n" : "\n");
    const FileItem notes = upload(write("notes.txt", many));
    openPreview(notes.id);
    ASSERT_NE(waitFor("text-reader", 20000), nullptr);
    EXPECT_EQ(textOf("text-line-count"), "10000 lines");
    // The gutter is as wide as the largest line number: five digits at 0.65 of a 13 px font, plus
    // 16 px, is 58.25. One step smaller makes it 55.
    EXPECT_DOUBLE_EQ(find("text-gutter")->width(), 5 * 13 * 0.65 + 16);
    EXPECT_TRUE(find("text-reader")->property("shownText").toString().contains("line 5\r\nline 6")) << "a carriage return stays on its line";
    EXPECT_NE(find("text-body")->property("wrapMode").toInt(), 0) << "text opens wrapped";
    click("text-smaller");
    EXPECT_DOUBLE_EQ(find("text-gutter")->width(), 5 * 12 * 0.65 + 16);
    // More presses than the range has steps: from 12 px, twenty steps of one would reach 32, so
    // ending on 24 shows the upper limit holds.
    for (int i = 0; i < 20; ++i)
        key(Qt::Key_Plus);
    EXPECT_EQ(find("text-body")->property("font").value<QFont>().pixelSize(), 24);
    EXPECT_FALSE(find("text-larger")->property("interactive").toBool());
}

TEST_F(StoredPreviewTest, TheTextReaderCountsLinesAsWrittenAndEscapeLeavesIt) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    // The last line break ends the third line and doesn't begin a fourth.
    const FileItem file = upload(write("three.txt", "one\ntwo\nthree\n"));
    openPreview(file.id);
    ASSERT_NE(waitFor("text-reader", 20000), nullptr);
    EXPECT_EQ(textOf("text-line-count"), "3 lines");
    // A text control given the final line break would lay out an empty fourth line, leaving one
    // more line than the gutter counts.
    EXPECT_EQ(find("text-body")->property("lineCount").toInt(), 3) << "as many numbered lines as counted";
    click("text-copy-all");
    // What is copied comes from the stored text, with the final line break the body leaves out.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "one\ntwo\nthree\n") << "the text exactly as stored";

    // The reader keeps the keys for its text, all but Escape: that leaves.
    click("text-body");
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/home"); }))
        << app().router().location().toStdString();
    EXPECT_TRUE(gone("text-reader"));
}

TEST_F(StoredPreviewTest, TheTextReaderWrapsBetweenWordsAndBreaksOnlyAWordLongerThanTheLine) {
    const QString word = QString("kelp").repeated(40); // wider than any line at 420
    // The sentence is 45 characters with its last space, so six of them put the long word at 270,
    // and its 160 characters run up to 430. The words after it show that ordinary wrapping goes on
    // once the long word is past.
    const QString text = QString("The quick brown fox jumps over the lazy dog. ").repeated(6) + word + " and then the tide";
    startConnected(420);
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    const FileItem file = upload(write("fox.txt", text.toUtf8()));
    for (const int width : {420, 760, 1280}) {
        SCOPED_TRACE(width);
        app().resize(width, 800);
        openPreview(file.id);
        QQuickItem* body = waitFor("text-body", 20000);
        ASSERT_NE(body, nullptr);
        QTest::qWait(200);
        // The places where lines break aren't offered by the QML item, so they are read from the
        // layout of the document behind it.
        auto* document = body->property("textDocument").value<QQuickTextDocument*>();
        ASSERT_TRUE(document && document->textDocument());
        const QTextBlock block = document->textDocument()->firstBlock();
        const QTextLayout* layout = block.layout();
        ASSERT_TRUE(layout);
        ASSERT_GT(layout->lineCount(), 1) << "the line wraps";
        const QString shown = block.text();
        const qsizetype wordStart = shown.indexOf(word);
        // Starts at 1: the first line begins the text and has no character before it to look at.
        for (int i = 1; i < layout->lineCount(); ++i) {
            const int at = layout->lineAt(i).textStart();
            // Strictly inside the word: a break at 271 to 429 is allowed, while one at 270, just
            // before the word, is checked like the others and passes because 269 is a space.
            if (at > wordStart && at < wordStart + word.size())
                continue; // inside the word too long for a line
            EXPECT_TRUE(shown.at(at - 1).isSpace()) << "line " << i << " starts inside a word: "
                                                    << shown.mid(at - 6, 12).toStdString();
        }
        app().router().pop();
        // The page gets time to leave before the next width, as the next lookup of text-body goes
        // by the same name.
        QTest::qWait(350);
    }
}

TEST_F(StoredPreviewTest, BinaryContentFallsBackToTheOpenPanel) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    // The length is given because the bytes hold zeros: without it the array would end after "h"
    // and be a plain one-letter text. The name says text, so only the content can send it to the
    // panel.
    const FileItem utf16 = upload(write("letter.txt", QByteArray("h\0e\0l\0l\0o\0", 10)));
    openPreview(utf16.id);
    ASSERT_NE(waitFor("open-panel", 20000), nullptr);
    // The reader had to have the bytes to turn them down, so the panel finds the file on the
    // device and its button offers no download.
    EXPECT_EQ(textOf("open-panel-where"), "10 B · Available offline");
    EXPECT_EQ(find("open-panel-open")->property("label").toString(), "Open");
}

TEST_F(StoredPreviewTest, ATwelvePagePdfGoesToPagesAndFindsWords) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    QStringList lines{"The quick brown fox jumps over the lazy dog."};
    const QString pdf = makePdf(media.path(), "manual.pdf", 12, lines);
    // One page carries a word of its own.
    const QString marked = makePdf(media.path(), "marked.pdf", 12, {"Only here: kelpfinder."});
    Q_UNUSED(marked);
    const FileItem manual = upload(pdf);
    openPreview(manual.id);
    QQuickItem* pill = waitFor("pdf-page-pill", 20000);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(textOf("pdf-page-pill-text"), "1 / 12");

    // The go-to-page dialog: an entry that is no number does nothing; others clamp.
    const std::pair<QString, QString> entries[] = {{"7", "7 / 12"}, {"", "7 / 12"}, {"abc", "7 / 12"},
                                                   {"0", "1 / 12"}, {"9999", "12 / 12"}, {"3", "3 / 12"}};
    // The entries run in order on one open document, so the expected page carries over: "" and
    // "abc" stay on the 7 set before them, 0 becomes the first page and 9999 the last.
    for (const auto& [entry, shown] : entries) {
        SCOPED_TRACE(entry.toStdString());
        click(pill);
        QQuickItem* field = waitFor("go-to-page-field");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(textOf("go-to-page-range"), QString::fromUtf8("1 – 12"));
        // Clears whatever the field opened with, so the entry isn't added to it.
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Backspace);
        type(entry); // the field takes digits only: "abc" leaves it empty
        key(Qt::Key_Return);
        ASSERT_TRUE(gone("go-to-page-field"));
        // `shown` is copied by name because a structured binding can't be captured like an
        // ordinary variable in every C++ standard.
        EXPECT_TRUE(waitUntil([&, shown = shown] { return textOf("pdf-page-pill-text") == shown; })) << textOf("pdf-page-pill-text").toStdString();
    }
    // Like every dialog: Cancel first, on screen and for Tab.
    click(pill);
    ASSERT_NE(waitFor("go-to-page-field"), nullptr);
    QQuickItem* cancel = find("go-to-page-cancel");
    QQuickItem* go = find("go-to-page-go");
    // Compares Cancel's right edge with Go's left edge, so the two may not overlap either.
    EXPECT_LT(cancel->mapToScene(QPointF(cancel->width(), 0)).x(), go->mapToScene(QPointF(0, 0)).x());
    // Tab moves on from wherever the focus is, so the test waits for the field to have it before
    // pressing the key.
    ASSERT_TRUE(waitUntil([&] { return focusedName(app().window()) == "go-to-page-field"; }));
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(app().window()), "go-to-page-cancel");
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(app().window()), "go-to-page-go");
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone("go-to-page-field"));

    // Ctrl+F opens the document's search wherever the focus stands, on the viewer's own bar too.
    QQuickItem* reader = find("pdf-reader");
    // Tabs until the focus has left the reader. The bound keeps a focus trap from looping for
    // ever, and the assertion after the loop reports it.
    for (int i = 0; i < 30 && reader->isAncestorOf(app().window()->activeFocusItem()); ++i)
        key(Qt::Key_Tab);
    ASSERT_FALSE(reader->isAncestorOf(app().window()->activeFocusItem())) << focusedName(app().window()).toStdString();
    key(Qt::Key_F, Qt::ControlModifier);
    QQuickItem* search = waitFor("pdf-search-field");
    ASSERT_NE(search, nullptr);
    type("lazy");
    // The sentence is on all twelve pages with "lazy" once in each, so there are twelve matches,
    // one to a page.
    EXPECT_TRUE(waitUntil([&] { return textOf("pdf-search-counter") == "1 of 12"; })) << textOf("pdf-search-counter").toStdString();
    EXPECT_TRUE(find("pdf-search-next")->property("interactive").toBool());
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return textOf("pdf-search-counter") == "2 of 12"; }));
    // With one match to a page, the second match has to bring up page 2.
    EXPECT_EQ(textOf("pdf-page-pill-text"), "2 / 12") << "the view follows the match";
    // These words stand on one page alone, giving a single match. With nowhere else to go, both
    // arrows are switched off.
    search->setProperty("text", QStringLiteral("Page 11 of 12"));
    EXPECT_TRUE(waitUntil([&] { return textOf("pdf-search-counter") == "1 of 1"; }));
    EXPECT_FALSE(find("pdf-search-next")->property("interactive").toBool());
    EXPECT_FALSE(find("pdf-search-previous")->property("interactive").toBool());
    search->setProperty("text", QStringLiteral("absent"));
    EXPECT_TRUE(waitUntil([&] { return textOf("pdf-search-counter") == "No matches"; }));
    key(Qt::Key_Escape);
    EXPECT_TRUE(gone("pdf-search-field")) << "Escape closes the search, not the page";
    EXPECT_NE(find("pdf-reader"), nullptr);
    click("pdf-search-open");
    EXPECT_EQ(waitFor("pdf-search-field")->property("text").toString(), "") << "a reopened search starts empty";
}

TEST_F(StoredPreviewTest, AFailedPdfDownloadSaysWhyAndTryAgainDownloadsAgain) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    const FileItem manual = upload(makePdf(media.path(), "manual.pdf", 2));
    // Without this the PDF would open from the copy the upload left and the fault below would not
    // be met.
    evict();
    // No count is given and the fault isn't cleared before Try again, so the test relies on it
    // being used up by the first request.
    bot->server().fail(QStringLiteral("getFile"), BotApiServer::Fault::error(400, "Bad Request: wrong file_id"));
    openPreview(manual.id);
    ASSERT_NE(waitFor("pdf-failure", 20000), nullptr);
    // The message joins a plain sentence with the server's own code and description, so the user
    // sees the cause.
    EXPECT_EQ(textOf("pdf-failure"), "Couldn't download the file. Telegram error 400: Bad Request: wrong file_id");
    EXPECT_EQ(find("pdf-page-pill"), nullptr);
    click("pdf-try-again");
    EXPECT_NE(waitFor("pdf-page-pill", 20000), nullptr);
    EXPECT_EQ(textOf("pdf-page-pill-text"), "1 / 2");
}

TEST_F(StoredPreviewTest, APdfThatCannotBeReadSaysSoAndOffersToTryAgain) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    // The header marks it as a PDF but no objects or page table follow, so the download succeeds
    // and the failure comes from reading.
    const FileItem broken = upload(write("broken.pdf", "%PDF-1.7\nthe rest of this document was never written\n"));
    openPreview(broken.id);
    ASSERT_NE(waitFor("pdf-failure", 20000), nullptr) << "not a blank page";
    EXPECT_EQ(textOf("pdf-failure"), "This PDF can't be read here. Try Open to use another app.");
    EXPECT_EQ(find("pdf-page-pill"), nullptr);
    // The keyboard that was on the reader lands on Try again, and stays there through a retry.
    const auto focused = [&] {
        // Between two states of the page nothing may hold the focus; the null check turns that
        // into an empty name, and the wait goes on.
        QQuickItem* item = run->window()->activeFocusItem();
        return item ? item->objectName() : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return focused() == "pdf-try-again"; })) << focused().toStdString();
    QQuickItem* panel = find("pdf-viewer-panel");
    // Noted before the retry. The phase already reads "failed" from the first try, so waiting on
    // it alone would end at once; the higher attempt number shows the second try has really run.
    const int attempt = panel->property("attempt").toInt();
    // Space presses the focused button, so the retry is done by keyboard and the focus has
    // something to come back to.
    key(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] {
        return panel->property("attempt").toInt() == attempt + 1 && panel->property("phase").toString() == "failed";
    }, 20000));
    EXPECT_EQ(textOf("pdf-failure"), "This PDF can't be read here. Try Open to use another app.");
    EXPECT_TRUE(waitUntil([&] { return focused() == "pdf-try-again"; })) << focused().toStdString();
    click("action-open");
    ASSERT_TRUE(waitUntil([&] { return opener->openedFiles.size() == 1; }, 20000)) << "Open is the way out it names";
    EXPECT_TRUE(opener->openedFiles.first().endsWith("broken.pdf"));
}

TEST_F(StoredPreviewTest, OnlyWebAndMailLinksOfADocumentOpen) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::documents);
    const FileItem doc = upload(makePdf(media.path(), "links.pdf", 1, {},
                                        {{"Read the guide", "https://example.com/guide"},
                                         {"Run the tool", "file:///usr/bin/xterm"}}));
    openPreview(doc.id);
    ASSERT_NE(waitFor("pdf-page-pill", 20000), nullptr);
    ASSERT_TRUE(waitUntil([&] { return run->findAll("pdf-link").size() == 2; }));
    QList<QQuickItem*> links = run->findAll("pdf-link");
    // Sorted from top to bottom, so the test doesn't depend on the order findAll returns: index 0
    // is the web link, written first, and index 1 the file link.
    std::sort(links.begin(), links.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    // The refused link goes first, while the list of opened addresses is still empty and can prove
    // that nothing was passed on.
    click(links.at(1));
    EXPECT_TRUE(waitUntil([&] { return snackText() == "Only web and mail links open from a document"; }));
    EXPECT_TRUE(opener->openedUrls.isEmpty()) << "a file: link is refused";
    click(links.at(0));
    ASSERT_EQ(opener->openedUrls.size(), 1);
    EXPECT_EQ(opener->openedUrls.first(), QUrl("https://example.com/guide"));
}

TEST_F(StoredPreviewTest, AProgramOpensOnlyOnceTheUserSaysSo) {
    startConnected();
    // The length is given because the fourth byte is zero and would otherwise cut the content to
    // three bytes.
    const FileItem setup = upload(write("setup.exe", QByteArray("MZ\x90\x00 not really a program", 26)));
    const FileItem sheet = upload(write("budget.xlsx", QByteArray(2048, 'x')));
    // With the copies gone, a file found on the device after Cancel could only have come from a
    // download.
    evict();
    openPreview(setup.id);
    click("open-panel-open");
    QQuickItem* title = waitFor("confirm-dialog-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "Open \"setup.exe\"?");
    click("confirm-dialog-cancel");
    ASSERT_TRUE(gone("confirm-dialog-title"));
    // Nothing should follow a cancelled question, so a fixed pause gives a wrong opening or
    // download time to show up.
    QTest::qWait(300);
    EXPECT_TRUE(opener->openedFiles.isEmpty());
    EXPECT_FALSE(runSync(container().read(fileRepositoryProvider)->cachedFile(setup.id)))
        << "nothing is fetched for a refused program";

    // The action bar's Open asks the same question as the panel's button; saying no once isn't
    // remembered as an answer.
    click("action-open");
    ASSERT_NE(waitFor("confirm-dialog-confirm"), nullptr);
    click("confirm-dialog-confirm");
    ASSERT_TRUE(waitUntil([&] { return opener->openedFiles.size() == 1; }, 20000));
    EXPECT_TRUE(opener->openedFiles.first().endsWith("setup.exe"));
    app().router().pop();

    // From here on the opener reports that no app takes the file. It still notes the call, which
    // is why the count below reaches 2.
    opener->fileAnswer = OpenResult{OpenOutcome::noApp, {}};
    openPreview(sheet.id);
    click("open-panel-open");
    ASSERT_TRUE(waitUntil([&] { return opener->openedFiles.size() == 2; }, 20000)) << "a spreadsheet opens without asking";
    EXPECT_TRUE(waitUntil([&] { return snackText() == "No app on this device can open this file"; }));
    // The opening failed but the download didn't: the file stays on the device, and the panel and
    // its button change to say so.
    EXPECT_TRUE(waitUntil([&] { return textOf("open-panel-where") == "2.0 KB · Available offline"; }));
    EXPECT_EQ(find("open-panel-open")->property("label").toString(), "Open");
}

TEST_F(StoredPreviewTest, SaveCopiesTheFileUnderASafeName) {
    startConnected();
    const QByteArray bytes(300'000, 'q');
    // The second argument is the name in the drive; the file on disk keeps a plain one, as the odd
    // name isn't valid on every system.
    const FileItem odd = upload(write("plain.txt", bytes), QStringLiteral("q3: report|final?.txt"));
    evict();
    const QString target = media.filePath("chosen.txt");
    picker->saveLocation = target;
    openPreview(odd.id);
    click("action-save");
    // The message shows the file's real name, while the name suggested to the dialog is the
    // cleaned one.
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Saved q3: report|final?.txt"; }, 20000)) << snackText().toStdString();
    // The colon, the bar and the question mark each become an underscore; spaces and the extension
    // stay.
    EXPECT_EQ(picker->suggestedNames, QStringList{"q3_ report_final_.txt"});
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);

    // No location stands for a dialog the user closed without choosing.
    picker->saveLocation.reset();
    ASSERT_TRUE(gone("snack-bar-text", 20000)) << "the message goes by itself, late on a loaded machine";
    click("action-save");
    QTest::qWait(500);
    // Two dialogs in all: the silence checked next comes from a cancelled dialog, not from a click
    // that did nothing.
    EXPECT_EQ(picker->dialogsOpened, 2);
    EXPECT_EQ(snackText(), "") << "a cancelled dialog says nothing";
}

TEST_F(StoredPreviewTest, TheSaveDialogStartsInAFolderThatIsThereAndAFailureIsASentence) {
    ScopedHome home; // no download folder in it
    // The app's own dialog takes the place of the fixture's picker, so the test works its fields
    // and reads its folder.
    auto dialogs = std::make_shared<QmlFilePicker>();
    startConnected(1280, {filePickerProvider.overrideWithValue(std::shared_ptr<FilePicker>(dialogs))});
    // Attached after the start, because the dialog needs the QML engine and that exists once the
    // app runs.
    dialogs->attach(&app().engine());
    const QByteArray bytes(70'000, 'n');
    const FileItem notes = upload(write("notes.txt", bytes));
    openPreview(notes.id);
    // Waits for the dialog first and its folder second, so a failure can be told apart by the
    // folder text printed with it.
    const auto dialogIn = [&](const QString& folder) {
        return waitFor("file-picker-name") && waitUntil([&] { return textOf("file-picker-folder") == folder; });
    };

    // Home, as no download folder exists; the name is there, Enter saves.
    click("action-save");
    ASSERT_TRUE(dialogIn(home.path())) << textOf("file-picker-folder").toStdString();
    EXPECT_EQ(textOf("file-picker-title"), "Save a copy");
    EXPECT_EQ(textOf("file-picker-name"), "notes.txt");
    EXPECT_EQ(find("file-picker-accept")->property("label").toString(), "Save");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return snackText() == "Saved notes.txt"; }, 20000)) << snackText().toStdString();
    QFile saved(home.filePath("notes.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);

    // The same name again says what it replaces; Escape leaves it be.
    ASSERT_TRUE(gone("snack-bar-text", 20000)) << "the message over the buttons goes by itself";
    click("action-save");
    ASSERT_TRUE(dialogIn(home.path()));
    // Waited for rather than read at once: the button says Save until the dialog has found the
    // name in the folder.
    ASSERT_TRUE(waitUntil([&] { return find("file-picker-accept")->property("label").toString() == "Replace"; }));
    EXPECT_EQ(textOf("file-picker-replace"), "\"notes.txt\" is already here. Saving replaces it.");
    key(Qt::Key_Escape);
    ASSERT_TRUE(gone("file-picker-name"));

    // With a download folder it starts there; the folder goes before Save.
    ASSERT_TRUE(QDir(home.path()).mkdir("Downloads"));
    click("action-save");
    ASSERT_TRUE(dialogIn(home.filePath("Downloads")));
    // The folder goes while the dialog still shows it, so the save itself meets the missing
    // folder.
    ASSERT_TRUE(QDir(home.filePath("Downloads")).removeRecursively());
    click("file-picker-accept");
    // Waits for the start of the sentence and then compares all of it, so a different ending shows
    // up as a difference and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return snackText().startsWith("Couldn't save"); }, 20000));
    EXPECT_EQ(snackText(), "Couldn't save: that folder isn't there any more.");
}

TEST_F(StoredPreviewTest, APictureDownloadsByItselfOncePerViewEvenWhenThatFails) {
    startConnected();
    network->unmetered = true;
    allow(AutoDownloadKind::photos);
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString path = media.filePath("park.jpg");
    picture.save(path);
    const FileItem park = upload(path);
    evict();
    DownloadCounter counter(container(), park.id);
    // Five failures are ready although one attempt is expected: a second attempt would fail as
    // well and be counted, not slip through as a success.
    bot->server().fail(QStringLiteral("getFile"), BotApiServer::Fault::error(400, "Bad Request: wrong file_id"), 5);
    openPreview(park.id);
    // Waits for the download to have begun and ended, so the pause after it measures what follows
    // the failure.
    ASSERT_TRUE(waitUntil([&] { return counter.started >= 1 && !counter.wasRunning; }));
    QTest::qWait(1500);
    EXPECT_EQ(counter.started, 1) << "one attempt, and none after its failure";
    QQuickItem* image = find("file-image-" + park.id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->property("showing").toString(), "thumbnail") << "the stored thumbnail stays";
    app().router().pop();

    // Faults not yet used are still waiting at the server and would fail the new view's attempt
    // too.
    bot->server().clearFaults();
    openPreview(park.id);
    ASSERT_TRUE(waitUntil([&] { return find("file-image-" + park.id)->property("showing").toString() == "file"; }, 20000))
        << "a new view tries once more";
    // The counter runs across both views: one failed attempt and one that worked.
    EXPECT_EQ(counter.started, 2);
}

TEST_F(StoredPreviewTest, AHeldPictureWaitsForItsButton) {
    // No permission is given here, so the metered network keeps the picture waiting, unlike the
    // test before.
    startConnected();
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    const QString path = media.filePath("lake.png");
    picture.save(path);
    const FileItem lake = upload(path);
    evict();
    DownloadCounter counter(container(), lake.id);
    openPreview(lake.id);
    QQuickItem* button = waitFor("drive-image-download");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "Download · " + lake.sizeLabel());
    // Time for an unwanted download to begin before the count is checked.
    QTest::qWait(500);
    EXPECT_EQ(counter.started, 0) << "held: nothing downloads by itself";
    click(button);
    ASSERT_TRUE(waitUntil([&] { return find("file-image-" + lake.id)->property("showing").toString() == "file"; }, 20000));
    EXPECT_EQ(counter.started, 1);
    EXPECT_FALSE(find("drive-image-download")->isVisible());
}

TEST_F(StoredPreviewTest, A20000By20000PngShowsAtABoundedSize) {
    startConnected();
    // 400 million pixels at four bytes each would take about 1.6 GB, so the picture has to be
    // scaled down as it is read.
    const QString png = makeHugePng(media.path(), "panorama.png", 20'000, 20'000);
    const FileItem huge = upload(png);
    openPreview(huge.id); // the upload left the file in the cache
    QQuickItem* image = waitFor("file-image-" + huge.id);
    ASSERT_NE(image, nullptr);
    // The decode of 400 million pixels takes seconds alone and minutes on a
    // busy machine: the wait ends when it shows or fails, whichever comes.
    waitUntil([&] { return image->property("showing").toString() == "file" || !image->property("brokenPath").toString().isEmpty(); },
              200000);
    ASSERT_EQ(image->property("showing").toString(), "file") << "decoded whole, it would be refused and show the placeholder";
    QQuickItem* picture = childNamed(image, "drive-image-picture");
    // The picture's implicit size is the size it was decoded to, not the size it is drawn at.
    const QSize decoded(picture->property("implicitWidth").toInt(), picture->property("implicitHeight").toInt());
    // Twice the window leaves room for dense screens and some zoom. In a window of 1280 by 800 the
    // limit is 2560 by 1600, so this square may be 1600 at most.
    EXPECT_LE(decoded.width(), 2 * run->window()->width());
    EXPECT_LE(decoded.height(), 2 * run->window()->height());
    EXPECT_EQ(decoded.width(), decoded.height());
}

TEST_F(StoredPreviewTest, AVideoWhoseStreamStallsWhileOpeningGivesUpInTime) {
    VirtualClock clock;
    std::vector<std::weak_ptr<FakeMediaController>> made;
    Completer<> never;
    // Both captures serve every call: the list by reference, so the test sees each player made,
    // and the future as a copy of the same gate.
    const MediaOpener stalled = [&made, gate = never.future()](FileItem file, bool) {
        return stalledPlayer(&made, gate, std::move(file));
    };
    // The app's waits go through this sleeper, so the minute passes when the test advances the
    // clock, not in real time.
    startConnected(1280, {sleeperProvider.overrideWithValue(static_cast<Sleeper*>(&clock)),
                          mediaControllerOpener.overrideWithValue(stalled)});
    const FileItem clip = upload(write("clip.mp4", QByteArray(4096, 'v')));
    evict(); // streamed, as a video not yet on the device is
    openPreview(clip.id);
    click("approve-download");
    QQuickItem* panel = waitFor("video-player-panel", 20000);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return made.size() == 1; }));
    EXPECT_NE(waitFor("video-spinner"), nullptr);

    // One second short of the limit, then exactly on it: the two steps fix the time at 60 seconds
    // from both sides.
    clock.advance(std::chrono::seconds(59));
    // A real pause, as the panel reacts to the moved clock through the event loop; a limit set too
    // low would show here.
    QTest::qWait(100);
    EXPECT_EQ(panel->property("phase").toString(), "opening") << "a slow start is given its minute";
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return panel->property("phase").toString() == "failed"; }))
        << panel->property("phase").toString().toStdString();
    EXPECT_EQ(textOf("video-error"), "This video can't be played here. Try Open to use another app.");
    EXPECT_FALSE(find("video-spinner")->isVisible());
    // The list holds weak pointers, so this turns true once the app has dropped its last
    // reference.
    EXPECT_TRUE(made.front().expired()) << "the stalled player is let go";
    // Ends the wait on the gate with an error, so nothing is left hanging on it when the test is
    // over.
    never.completeError(StateError(QStringLiteral("test over")));
}

// The player takes the damaged file and gives up on it only once asked to play.
TEST_F(StoredPreviewTest, AVideoThePlayerGivesUpOnSaysSo) {
    startConnected();
    // The bytes are one repeated letter, so the name alone makes this a video; the fixture's usual
    // player gets it, with no fake in between.
    const FileItem clip = upload(write("damaged.mp4", QByteArray(64'000, 'v')));
    evict();
    openPreview(clip.id);
    click("approve-download");
    QQuickItem* panel = waitFor("video-player-panel", 20000);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->property("phase").toString() == "failed"; }, 20000))
        << panel->property("phase").toString().toStdString();
    EXPECT_EQ(textOf("video-error"), "This video can't be played here. Try Open to use another app.");
    EXPECT_FALSE(find("video-controls")->isVisible());
}

TEST_F(StoredPreviewTest, ShareFromThePreviewOrAFileMenuShowsTheFileOnTheDesktop) {
    startConnected();
    const FileItem notes = upload(write("notes.txt", "low tide at six"));
    evict();
    openPreview(notes.id);
    click("action-share");
    ASSERT_TRUE(waitUntil([&] { return opener->sharedFiles.size() == 1; }, 20000));
    // The file is handed over under its own name, which the receiving application will show.
    EXPECT_TRUE(opener->sharedFiles.first().endsWith("/notes.txt"));
    // A share that worked says nothing, so the pause gives a stray message time to appear.
    QTest::qWait(200);
    EXPECT_EQ(snackText(), "");
    opener->shareAnswer = false;
    click("action-share");
    EXPECT_TRUE(waitUntil([&] { return snackText() == "No app on this device can share this file"; }));
    // The refused share is noted as well; the menu's share below is therefore the third.
    EXPECT_EQ(opener->sharedFiles.size(), 2);
    app().router().pop();

    opener->shareAnswer = true;
    app().router().go("/files");
    QQuickItem* card = waitFor("file-card-" + notes.id);
    ASSERT_NE(card, nullptr);
    QTest::qWait(350);
    click(card, Qt::RightButton);
    ASSERT_NE(waitFor("menu-action-share"), nullptr);
    click("menu-action-share");
    ASSERT_TRUE(waitUntil([&] { return opener->sharedFiles.size() == 3; }, 20000)) << "the menu's Share goes the same way";
    // The same path as the first share: both ways lead to one copy on the device.
    EXPECT_EQ(opener->sharedFiles.last(), opener->sharedFiles.first());
}

namespace {

// A silent player that notes each song it is asked to play.
QCoro::Task<MediaControllerPtr> notedPlayer(QStringList* opened, FileItem file) {
    // Noted on request, before the player exists, so a song opened twice is in the list twice even
    // if one player is dropped.
    opened->append(file.name);
    auto player = std::make_shared<FakeMediaController>(QUrl(QStringLiteral("http://127.0.0.1:1/") + file.id));
    player->current.duration = std::chrono::minutes(3);
    co_return player;
}

// The list is held by a bare pointer, so it has to be there whenever a song is opened. The
// opener's second argument makes no difference to this player and is ignored.
Override notingPlayer(QStringList* opened) {
    return mediaControllerOpener.overrideWithValue(
        MediaOpener([opened](FileItem file, bool) { return notedPlayer(opened, std::move(file)); }));
}

} // namespace

TEST_F(StoredPreviewTest, ASongPlaysOnceWhetherItWaitsForTheUserOrNot) {
    QStringList opened;
    startConnected(1280, {notingPlayer(&opened)});
    const FileItem held = upload(write("Tide - Low Water.mp3", QByteArray(40'000, 's')));
    const FileItem free = upload(write("Tide - High Water.mp3", QByteArray(30'000, 't')));
    evict();

    // Held on mobile data: the page asks first and plays once the user says so.
    openPreview(held.id);
    ASSERT_NE(waitFor("approve-download"), nullptr);
    EXPECT_EQ(find("approve-download")->property("label").toString(), "Play · " + held.sizeLabel());
    QTest::qWait(300);
    EXPECT_TRUE(opened.isEmpty()) << "nothing plays while the page asks";
    click("approve-download");
    ASSERT_NE(waitFor("NowPlayingScreen"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    // The first entry ends the wait above; this pause lets a second opening of the same song
    // arrive before the list is compared whole.
    QTest::qWait(300);
    EXPECT_EQ(opened, QStringList{held.name});
    const auto current = container().read(musicPlayerProvider).current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->id, held.id);
    app().router().pop();
    ASSERT_TRUE(gone("NowPlayingScreen"));

    // Allowed: Now Playing comes straight away and plays the other song once.
    allow(AutoDownloadKind::music);
    openPreview(free.id);
    ASSERT_NE(waitFor("NowPlayingScreen"), nullptr);
    // Both states pass: the question was never made, or it exists but is hidden. find() returns
    // null for the first, so that is tested before isVisible().
    EXPECT_FALSE(find("ask-to-download") && find("ask-to-download")->isVisible());
    // The list carries on from the first half, so two entries mean one for each song.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    QTest::qWait(300);
    EXPECT_EQ(opened, (QStringList{held.name, free.name}));
}

TEST_F(StoredPreviewTest, ASnackBarOverASongStandsAboveTheActionBar) {
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        QStringList opened;
        startConnected(width, {notingPlayer(&opened), canSendToChatsProvider.overrideWithValue(true)});
        allow(AutoDownloadKind::music);
        const FileItem tune = upload(write("Tide - Low Water.mp3", QByteArray(40'000, 's')));
        // A target of its own for each width, so no save meets the file of an earlier one.
        picker->saveLocation = media.filePath(QStringLiteral("saved-%1.mp3").arg(width));
        openPreview(tune.id);
        ASSERT_NE(waitFor("NowPlayingScreen"), nullptr);
        QQuickItem* actions = waitFor("preview-action-bar");
        ASSERT_NE(actions, nullptr);
        click("action-save");
        ASSERT_TRUE(waitUntil([&] { return snackText() == "Saved " + tune.name; }, 20000)) << snackText().toStdString();
        QQuickItem* snack = waitFor("snack-bar");
        ASSERT_NE(snack, nullptr);
        const QRectF s = snack->mapRectToScene(QRectF(0, 0, snack->width(), snack->height()));
        // Same rule as on the demo drive's page: the message ends above the bar, with half a pixel
        // for rounding.
        EXPECT_LE(s.bottom(), actions->mapToScene(QPointF(0, 0)).y() + 0.5);
        for (const char* name : {"action-save", "action-share", "action-send"}) {
            QQuickItem* button = find(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_FALSE(button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).intersects(s)) << name;
        }
        // The app goes before the server it talks to, and the next width starts both again.
        run.reset();
        bot.reset();
    }
}
