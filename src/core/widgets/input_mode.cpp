/*
 * Tells from the application's events whether the keyboard or the pointer was used last, and which
 * way a Tab press goes. The filter sits on the application object, passes what it sees to
 * setKeyboard and setTabStep, and returns false in every case, so no event is swallowed.
 */
#include "input_mode.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

namespace kelpbox {

InputMode::InputMode(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

InputMode::~InputMode() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool InputMode::eventFilter(QObject* watched, QEvent* event) {
    // Each input event reaches its window first; what the window hands on
    // to its items passes here again and changes nothing.
    if (!qobject_cast<QWindow*>(watched))
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        // Returning before setKeyboard lets Ctrl be held for a click without leaving pointer mode.
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return false;
        case Qt::Key_Tab:
            setTabStep(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            break;
        // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier; both give -1.
        case Qt::Key_Backtab:
            setTabStep(-1);
            break;
        default:
            break;
        }
        setKeyboard(true);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        setKeyboard(false);
        break;
    default:
        break;
    }
    return false;
}

void InputMode::setKeyboard(bool keyboard) {
    if (keyboard_ == keyboard)
        return;
    keyboard_ = keyboard;
    Q_EMIT keyboardChanged();
}

void InputMode::setTabStep(int step) {
    tabStep_ = step;
    Q_EMIT tabStepChanged();
    // Over once the key has been delivered.
    QTimer::singleShot(0, this, [this] {
        // Two quick Tabs can queue two timers; the later one finds 0 and emits nothing.
        if (tabStep_ == 0)
            return;
        tabStep_ = 0;
        Q_EMIT tabStepChanged();
    });
}

} // namespace kelpbox
