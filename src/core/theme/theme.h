#pragma once

// The application's look: seven role colours that differ between the light
// and the dark theme, the fixed brand and status colours, corner radii and
// the text styles. A change of theme animates the role colours over 200 ms.

#include "base/observable.h"

#include "state/settings/theme_mode_provider.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace kelpbox {

class ProviderContainer;

struct RoleColors {
    QColor background, border, surface, fill, text, muted;
    bool dark = false;
    static RoleColors light();
    static RoleColors darkTheme();
};

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through App.theme")

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor fill READ fill NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor muted READ muted NOTIFY changed)
    Q_PROPERTY(QColor panel READ panel NOTIFY changed)
    Q_PROPERTY(QColor frosted READ frosted NOTIFY changed)
    Q_PROPERTY(QColor frostedFallback READ frostedFallback NOTIFY changed)
    Q_PROPERTY(QColor brand MEMBER brand_ CONSTANT)
    Q_PROPERTY(QColor brandGradientStart MEMBER brandGradientStart_ CONSTANT)
    Q_PROPERTY(QColor brandGradientEnd MEMBER brandGradientEnd_ CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary_ CONSTANT)
    Q_PROPERTY(QColor red MEMBER red_ CONSTANT)
    Q_PROPERTY(QColor amber MEMBER amber_ CONSTANT)
    Q_PROPERTY(QColor green MEMBER green_ CONSTANT)
    Q_PROPERTY(QColor gold MEMBER gold_ CONSTANT)
    Q_PROPERTY(int smRadius MEMBER smRadius_ CONSTANT)
    Q_PROPERTY(int mdRadius MEMBER mdRadius_ CONSTANT)
    Q_PROPERTY(int lgRadius MEMBER lgRadius_ CONSTANT)
    Q_PROPERTY(int xlRadius MEMBER xlRadius_ CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)

public:
    explicit Theme(ProviderContainer& container, QObject* parent = nullptr);
    ~Theme() override;

    bool dark() const { return target_.dark; }
    int mode() const { return int(mode_); }
    void setMode(int mode);
    QColor background() const { return current_.background; }
    QColor border() const { return current_.border; }
    QColor surface() const { return current_.surface; }
    QColor fill() const { return current_.fill; }
    QColor text() const { return current_.text; }
    QColor muted() const { return current_.muted; }
    QColor panel() const;
    QColor frosted() const;
    // The frosted fill where nothing can be blurred under it: denser, so
    // that content under a bar does not show through sharp.
    QColor frostedFallback() const;
    static QString fontFamily();
    static QString iconFamily();

    // The font of a style of the type scale ("bodyMedium", "titleLarge", ...);
    // a size or weight above 0 replaces the style's own.
    Q_INVOKABLE QFont font(const QString& style, int pixelSize = 0, int weight = 0) const;
    Q_INVOKABLE QColor alpha(const QColor& color, qreal opacity) const;

    // Loads the shipped fonts once per process.
    static void loadFonts();

signals:
    void changed();
    void modeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(bool animate);
    static bool systemIsDark();

    ProviderContainer& container_;
    ThemeMode mode_ = ThemeMode::system;
    RoleColors from_, target_, current_;
    QVariantAnimation animation_;
    Subscription subscription_;

    const QColor brand_{0xFF128574u};
    const QColor brandGradientStart_{0xFF17A08Au};
    const QColor brandGradientEnd_{0xFF0B6358u};
    const QColor secondary_{0xFFA9D9CFu};
    const QColor red_{0xFFE5484Du};
    const QColor amber_{0xFFC98A2Cu};
    const QColor green_{0xFF2FB37Cu};
    const QColor gold_{0xFFE8A63Cu};
    const int smRadius_ = 6;
    const int mdRadius_ = 10;
    const int lgRadius_ = 14;
    const int xlRadius_ = 20;
};

} // namespace kelpbox
