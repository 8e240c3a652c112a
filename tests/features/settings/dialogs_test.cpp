// Every dialog of the app keeps one order and one focus style: the way out
// ("Cancel", "Later") stands left of the action that goes ahead, Tab takes
// them in that order, and the keyboard's focus shows as the app's own ring.

#include "settings_fixture.h"

#include "support/pam_folder.h"

#include "core/bridge/app_bridge.h"
#include "core/services/qml_file_picker.h"
#include "state/platform/platform_providers.h"
#include "state/settings/app_lock_providers.h"

#include <QQmlComponent>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

class DialogsTest : public SettingsUiTest {
protected:
    // The item's own focus ring, shown.
    bool ringOn(const QString& name) { return focusRingShown(find(name)); }
    // Whether anything the named control draws has the blue of its palette's
    // highlight, Qt's own look of a focused control.
    bool drawsQtsFocusBlue(const QString& name) {
        QQuickItem* item = find(name);
        QObject* palette = item ? item->property("palette").value<QObject*>() : nullptr;
        if (!palette)
            return false;
        const QColor highlight = palette->property("highlight").value<QColor>();
        std::function<bool(QQuickItem*)> blue = [&](QQuickItem* i) {
            if (i->isVisible()) {
                for (QObject* o : {static_cast<QObject*>(i), i->property("border").value<QObject*>()})
                    if (o && o->property("color").value<QColor>() == highlight && o->property("width").toReal() > 0)
                        return true;
            }
            const auto children = i->childItems();
            return std::any_of(children.begin(), children.end(), blue);
        };
        return item && blue(item);
    }
    // The way out stands left of the way ahead, and Tab goes from `from` to
    // one, then to the other, each showing the app's ring.
    void expectOneOrder(const QString& from, const QString& out, const QString& ahead) {
        QQuickItem* first = waitFor(out);
        QQuickItem* second = find(ahead);
        ASSERT_TRUE(first && second) << out.toStdString();
        EXPECT_LE(first->mapToScene(QPointF(first->width(), 0)).x(), second->mapToScene(QPointF(0, 0)).x())
            << out.toStdString() << " stands first";
        EXPECT_NEAR(first->mapToScene(QPointF(0, first->height() / 2)).y(),
                    second->mapToScene(QPointF(0, second->height() / 2)).y(), 0.5);
        ASSERT_TRUE(waitUntil([&] { return focusedName(app().window()) == from; }, 3000))
            << focusedName(app().window()).toStdString();
        key(Qt::Key_Tab);
        EXPECT_EQ(focusedName(app().window()), out);
        EXPECT_TRUE(ringOn(out)) << out.toStdString();
        key(Qt::Key_Tab);
        EXPECT_EQ(focusedName(app().window()), ahead);
        EXPECT_TRUE(ringOn(ahead)) << ahead.toStdString();
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focusedName(app().window()), out);
    }

    // The app lock's dialog, titled `title`: Cancel before Continue, and Tab
    // goes round to the field, where the password is given.
    void answer(const char* title) {
        ASSERT_NE(waitFor("auth-field"), nullptr);
        EXPECT_EQ(text("auth-dialog-title"), title);
        expectOneOrder("auth-field", "auth-cancel", "auth-submit");
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        ASSERT_EQ(focusedName(app().window()), "auth-field") << "and round to the field";
        type(PamFolder::kSecret);
        key(Qt::Key_Return);
    }

    PamFolder pam{device.pamPath()};
};

} // namespace

TEST_F(DialogsTest, TheAppLockAsksWithCancelFirstAndTheAppsRing) {
    pam.writeService(systemPamSettings().service, {pam.checkLine()});
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        device.prefs->values[kAppLockEnabledKey] = false;
        start(width);

        // Turning the lock on.
        click("app-lock-switch");
        answer("Confirm to turn on app lock");
        ASSERT_TRUE(gone("auth-dialog", 15000));
        ASSERT_TRUE(waitUntil([&] { return container().read(appLockEnabledProvider); }));

        // Unlocking.
        container().notifier(appLockedProvider).lock();
        ASSERT_NE(waitFor("lock-unlock"), nullptr);
        click("lock-unlock");
        answer("Unlock Kelpbox");
        ASSERT_TRUE(waitUntil([&] { return !container().read(appLockedProvider); }, 15000));
        run.reset();
    }
}

TEST_F(DialogsTest, EveryOtherDialogTakesTheWayOutFirst) {
    drive->trash = {TrashedItem{QStringLiteral("t1"), QStringLiteral("old.txt"), false,
                                DateTime(std::chrono::seconds(1'700'000'000)), 12}};
    ScopedHome home;
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        start(width);

        // The drive's passphrase, from the sync banner's way in.
        App::instance(&app().engine())->showUnlockDialog();
        ASSERT_NE(waitFor("unlock-field"), nullptr);
        expectOneOrder("unlock-field", "unlock-later", "unlock-submit");
        key(Qt::Key_Escape);
        ASSERT_TRUE(gone("unlock-dialog"));

        // A question before a loss.
        open(QStringLiteral("/trash"), QStringLiteral("TrashScreen"));
        click("trash-empty");
        ASSERT_NE(waitFor("confirm-dialog-cancel"), nullptr);
        find("confirm-dialog")->forceActiveFocus(Qt::TabFocusReason);
        expectOneOrder("confirm-dialog", "confirm-dialog-cancel", "confirm-dialog-confirm");
        key(Qt::Key_Escape);
        ASSERT_TRUE(gone("confirm-dialog"));
        app().router().pop();

        // A name, where the page offers a new folder.
        if (width >= 600) {
            app().router().go(QStringLiteral("/files"));
            ASSERT_NE(waitFor("files-title"), nullptr);
            QTest::qWait(400); // the page's entry holds input back
            click(width >= 760 ? "files-new" : "files-new-icon");
            click("pop-menu-folder");
            ASSERT_NE(waitFor("name-dialog-field"), nullptr);
            expectOneOrder("name-dialog-field", "name-dialog-cancel", "name-dialog-confirm");
            key(Qt::Key_Escape);
            ASSERT_TRUE(gone("name-dialog-field"));
        }

        // The app's own file dialog.
        QmlFilePicker picker;
        picker.attach(&app().engine());
        QCoro::Task<std::optional<QString>> pick = picker.pickFolder();
        ASSERT_NE(waitFor("file-picker-list"), nullptr);
        find("file-picker-folder")->forceActiveFocus(Qt::TabFocusReason);
        QTest::qWait(100);
        for (int i = 0; i < 20 && focusedName(app().window()) != QLatin1String("file-picker-cancel"); ++i)
            key(Qt::Key_Tab);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        const QString beforeCancel = focusedName(app().window());
        expectOneOrder(beforeCancel, "file-picker-cancel", "file-picker-accept");
        key(Qt::Key_Escape);
        ASSERT_TRUE(gone("file-picker-list"));
        ASSERT_TRUE(waitUntil([&] { return pick.isReady(); }));
        run.reset();
    }
}

TEST_F(DialogsTest, TheEncryptionDialogsCheckBoxShowsTheAppsRing) {
    LoopbackBotDrive bot;
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        start(width, bot.connect(device));
        ASSERT_TRUE(waitUntil([&] { return text("encryption-title") == "Encryption is off"; }, 20000));
        click("encryption-turn-on-button");
        ASSERT_NE(waitFor("passphrase-field"), nullptr);
        ASSERT_TRUE(waitUntil([&] { return focusedName(app().window()) == "passphrase-field"; }, 3000));
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        ASSERT_EQ(focusedName(app().window()), "encryption-ack");
        EXPECT_TRUE(ringOn("encryption-ack"));
        EXPECT_FALSE(drawsQtsFocusBlue("encryption-ack"));
        key(Qt::Key_Space);
        EXPECT_TRUE(find("encryption-turn-on")->isEnabled());
        expectOneOrder("encryption-ack", "encryption-cancel", "encryption-turn-on");
        // A click puts the ring away.
        click("encryption-ack");
        EXPECT_FALSE(ringOn("encryption-ack"));
        key(Qt::Key_Escape);
        ASSERT_TRUE(gone("enable-encryption-dialog"));
        run.reset();
    }
}

TEST_F(DialogsTest, GoToPageHasItsTwoButtonsOfOneHeight) {
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        start(width);
        // The PDF reader's dialog, as the reader presents it over the window.
        QQmlComponent type(&app().engine(), QUrl(QStringLiteral("qrc:/Kelpbox/features/reader/GoToPageDialog.qml")));
        QQuickItem* host = app().window()->contentItem();
        QObject* dialog = type.beginCreate(app().engine().rootContext());
        ASSERT_NE(dialog, nullptr) << type.errorString().toStdString();
        dialog->setParent(host);
        dialog->setProperty("parent", QVariant::fromValue(host));
        dialog->setProperty("pageCount", 12);
        type.completeCreate();
        QMetaObject::invokeMethod(dialog, "open");
        ASSERT_NE(waitFor("go-to-page-field"), nullptr);
        QQuickItem* cancel = waitFor("go-to-page-cancel");
        QQuickItem* go = find("go-to-page-go");
        ASSERT_TRUE(cancel && go);
        const QRectF a = cancel->mapRectToScene(QRectF(0, 0, cancel->width(), cancel->height()));
        const QRectF b = go->mapRectToScene(QRectF(0, 0, go->width(), go->height()));
        EXPECT_NEAR(a.height(), b.height(), 0.5);
        EXPECT_NEAR(a.top(), b.top(), 0.5);
        EXPECT_NEAR(a.height(), 40, 0.5) << "as tall as the buttons of the app's other dialogs";
        key(Qt::Key_Escape);
        ASSERT_TRUE(gone("go-to-page-field"));
        delete dialog;
        run.reset();
    }
}
