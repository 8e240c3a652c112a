/*
 * Sends mouse and key events to the application run and reads back what its items show. A click by
 * name calls `reveal`, then `waitFor`, then clicks the item's centre; events are followed by a
 * short wait in which the event loop handles them. The fixture leaves `run` empty, so a test has
 * to fill it before touching the app.
 */
#include "core/ui_test.h"

#include <QElapsedTimer>
#include <QTest>

namespace kelpbox::testing {

namespace {
// Opacity multiplies down the tree: an item at 1 inside a popup at 0.5 is shown at 0.5, so the
// parents count too.
qreal shownOpacity(const QQuickItem* item) {
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}
} // namespace

QQuickItem* UiTest::waitFor(const QString& name, int ms) {
    QQuickItem* found = nullptr;
    QRectF last;
    QElapsedTimer still;
    waitUntil([&] {
        found = run->find(name);
        if (!found || !found->isVisible() || shownOpacity(found) < 0.99)
            return false;
        const QRectF now = found->mapRectToScene(QRectF(0, 0, found->width(), found->height()));
        // The item must keep the same scene rectangle for 50 ms; a change restarts the clock. The
        // isValid test starts it on the first pass even if the rectangle equals the empty `last`.
        if (now != last || !still.isValid()) {
            last = now;
            still.start();
            return false;
        }
        return still.elapsed() >= 50;
    }, ms);
    return found && found->isVisible() ? found : nullptr;
}

bool UiTest::waitUntil(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

bool UiTest::gone(const QString& name, int ms) {
    return waitUntil([&] {
        QQuickItem* item = run->find(name);
        return !item || !item->isVisible();
    }, ms);
}

QPoint UiTest::centre(QQuickItem* item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void UiTest::click(QQuickItem* item, Qt::MouseButton button) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(run->window(), button, Qt::NoModifier, centre(item));
    QTest::qWait(30);
}

void UiTest::click(const QString& name, Qt::MouseButton button) {
    reveal(name);
    QQuickItem* item = waitFor(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    click(item, button);
}

void UiTest::key(int k, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(run->window(), Qt::Key(k), modifiers);
    QTest::qWait(30);
}

void UiTest::type(const QString& text) {
    // Sends characters rather than key codes, so text without a key of its own can be typed.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, run->window(), Qt::Key_unknown, c, Qt::NoModifier);
    QTest::qWait(20);
}

QString UiTest::textOf(const QString& name) const {
    QQuickItem* item = run->find(name);
    return item ? item->property("text").toString() : QString();
}

QString UiTest::snackText() const {
    QQuickItem* text = run->find(QStringLiteral("snack-bar-text"));
    return text && text->isVisible() ? text->property("text").toString() : QString();
}

} // namespace kelpbox::testing
