#pragma once

// Whether the keyboard or the pointer drives the app just now. A key press
// (a modifier alone aside) hands over to the keyboard, a press of the mouse
// or a touch back to the pointer: focus rings show only while the keyboard
// drives, as desktop apps do. While a Tab or Shift+Tab is being delivered,
// `tabStep` says which way (+1 or -1; else 0), so that a listing can take
// the focus in at its first or its last item.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class InputMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool keyboard READ keyboard NOTIFY keyboardChanged)
    Q_PROPERTY(int tabStep READ tabStep NOTIFY tabStepChanged)

public:
    explicit InputMode(QObject* parent = nullptr);
    ~InputMode() override;

    bool keyboard() const { return keyboard_; }
    int tabStep() const { return tabStep_; }

signals:
    void keyboardChanged();
    void tabStepChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setKeyboard(bool keyboard);
    void setTabStep(int step);

    bool keyboard_ = false;
    int tabStep_ = 0;
};

} // namespace kelpbox
