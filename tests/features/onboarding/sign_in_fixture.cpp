/*
 * Drives the app's real window for the onboarding tests, finding items by name and sending mouse
 * and key events to them. The helpers share `run`, so start() has to come before the others;
 * restart() replaces the run while `device`, with what was stored on it, stays. Nothing is read
 * once and trusted: waiting helpers look the item up again while Qt's event loop runs, until a
 * condition holds or the time is up. A click by name waits for the item, scrolls it into view,
 * then presses it. Typing goes to the window, so it lands in whichever field has the focus.
 */
#include "sign_in_fixture.h"

#include "support/fake_dc/loopback_account.h"
#include "support/run_sync.h"

#include <QTest>

namespace kelpbox::testing {

void SignInUi::TearDown() {
    run.reset();
}

void SignInUi::start(std::vector<Override> extra, int width) {
    run = std::make_unique<AppRun>(device, std::move(extra));
    // A failed ASSERT leaves just this function; the calling test goes on unless it checks for
    // itself, as the location checks after start() do.
    ASSERT_TRUE(run->mounted());
    run->resize(width);
}

void SignInUi::restart(std::vector<Override> extra) {
    // The old run must be gone first: start() builds the new one before assigning it, so two apps
    // would otherwise share the device for a while.
    run.reset();
    start(std::move(extra));
}

QQuickItem* SignInUi::waitFor(const QString& name, int ms) {
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = run->find(name);
            if (!found || !found->isVisible())
                return false;
            // Steps fade in: wait until nothing above the item is still fading.
            for (QQuickItem* i = found; i; i = i->parentItem())
                if (i->opacity() < 1)
                    return false;
            return true;
        },
        ms);
    // The result of the wait is dropped, so after a timeout an item that is visible but still
    // fading is returned, and a hidden or absent one gives null.
    return found && found->isVisible() ? found : nullptr;
}

bool SignInUi::waitUntil(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

bool SignInUi::waitForLocation(const QString& location, int ms) {
    return waitUntil([&] { return run->router().location() == location; }, ms);
}

bool SignInUi::gone(const QString& name, int ms) {
    return waitUntil(
        [&] {
            QQuickItem* item = run->find(name);
            // Hidden counts as gone. A name that was not there to begin with passes at once, so a
            // test should see the item before asking this.
            return !item || !item->isVisible();
        },
        ms);
}

void SignInUi::click(const QString& name) {
    QQuickItem* item = waitFor(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    click(item);
}

void SignInUi::click(QQuickItem* item) {
    scrollIntoView(item);
    ASSERT_TRUE(run->click(item));
    QTest::qWait(50);
}

void SignInUi::scrollIntoView(QQuickItem* item) {
    QQuickItem* view = item->parentItem();
    while (view && !view->inherits("QQuickFlickable"))
        view = view->parentItem();
    if (!view)
        return;
    // Measured in the view, so the current scroll is already taken off and has to be added back
    // below. With a view 600 high at contentY 100 and an item 40 high at top 700, wanted is 100 +
    // 700 - 280 = 520; content 1000 high allows 400, so it scrolls to 400.
    const qreal top = item->mapToItem(view, QPointF(0, 0)).y();
    const qreal bottom = top + item->height();
    const qreal contentY = view->property("contentY").toReal();
    if (top >= 0 && bottom <= view->height())
        return;
    // Into the middle of the view, as far as the content goes.
    const qreal wanted = contentY + top - (view->height() - item->height()) / 2;
    // Content shorter than the view would make this negative, and std::clamp needs its upper bound
    // not to be below the lower one.
    const qreal most = std::max<qreal>(0, view->property("contentHeight").toReal() - view->height());
    view->setProperty("contentY", std::clamp<qreal>(wanted, 0, most));
    QTest::qWait(50);
}

void SignInUi::type(const QString& text) {
    // Works for Latin-1 text alone, as other characters have no value to send after toLatin1().
    for (const QChar c : text)
        QTest::keyClick(run->window(), c.toLatin1());
    QTest::qWait(30);
}

void SignInUi::key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(run->window(), Qt::Key(key), modifiers);
    QTest::qWait(30);
}

void SignInUi::retype(const QString& text) {
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    type(text);
}

QString SignInUi::text(const QString& name) const {
    QQuickItem* item = run->find(name);
    return item ? item->property("text").toString() : QString();
}

QString SignInUi::snackText() const {
    return text(QStringLiteral("snack-bar-text"));
}

namespace {
bool showing(QQuickItem* item, const QString& text) {
    if (!item->isVisible())
        return false;
    if (item->property("text").toString() == text)
        return true;
    for (QQuickItem* child : item->childItems())
        if (showing(child, text))
            return true;
    return false;
}
} // namespace

bool SignInUi::showsText(const QString& text) const {
    QQuickItem* root = run->window()->contentItem();
    while (root->parentItem())
        root = root->parentItem();
    return showing(root, text);
}

void SignInUi::saveCredentials() {
    runSync(TelegramCredentialsStore(device.secure).save(testCredentials().toJson()));
}

} // namespace kelpbox::testing
