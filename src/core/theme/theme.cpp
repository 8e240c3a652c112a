/*
 * Supplies colours and fonts to the interface and follows the chosen theme mode. A mode change
 * comes back from themeModeProvider to the listener, and apply() then picks the light or dark set
 * and fades to it. During a fade from_ and target_ stay fixed while current_ moves between them,
 * with changed emitted at the steps. In system mode a palette change of the application leads to
 * apply() as well.
 */
#include "core/theme/theme.h"

#include "providers/provider_container.h"

#include <QDirIterator>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

namespace kelpbox {

namespace {

// Takes 0xAARRGGBB. fromRgba keeps the alpha byte, which the QColor constructor for a QRgb
// ignores.
QColor argb(quint32 v) {
    return QColor::fromRgba(v);
}

QColor whiteAt(qreal opacity) {
    QColor c(Qt::white);
    c.setAlphaF(opacity);
    return c;
}

// Linear in each channel, alpha included: from 0.2 to 0.6 at t = 0.25 gives 0.2 + 0.4 * 0.25 =
// 0.3. Mixing alpha lets the translucent borders fade too.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

struct TextStyle {
    const char* name;
    int size;
    int weight;
    qreal letterSpacing;
};

// The standard type scale, with the app's own weights and spacing.
constexpr TextStyle kStyles[] = {
    {"displayLarge", 57, 700, -0.5},   {"displayMedium", 45, 400, 0},
    {"displaySmall", 36, 400, 0},      {"headlineLarge", 32, 400, 0},
    {"headlineMedium", 28, 700, -0.4}, {"headlineSmall", 24, 700, -0.3},
    {"titleLarge", 22, 600, 0},        {"titleMedium", 16, 600, 0.15},
    {"titleSmall", 14, 600, 0.1},      {"bodyLarge", 16, 400, 0.5},
    {"bodyMedium", 14, 400, 0.25},     {"bodySmall", 12, 400, 0.4},
    {"labelLarge", 14, 600, 0.1},      {"labelMedium", 12, 500, 0.5},
    {"labelSmall", 11, 500, 0.5},
};

const TextStyle& styleNamed(const QString& name) {
    for (const TextStyle& s : kStyles)
        if (name == QLatin1String(s.name))
            return s;
    // An unknown style name falls back to this entry. It is found by position, so adding or moving
    // a row before it means changing the index.
    return kStyles[10]; // bodyMedium
}

} // namespace

// The values follow the order of the struct's fields, with the dark flag last; darkTheme() must
// keep the same order.
RoleColors RoleColors::light() {
    return {argb(0xFFF7F7FB), argb(0x14141A1F), QColor(Qt::white), argb(0xFFF0F0F6),
            argb(0xFF15151C), argb(0xFF6B6B78), false};
}

RoleColors RoleColors::darkTheme() {
    return {argb(0xFF0C0C10), whiteAt(0.10), argb(0xFF16161C), argb(0xFF1D1D24),
            argb(0xFFF3F3F6), argb(0xFF9A9AA6), true};
}

Theme::Theme(ProviderContainer& container, QObject* parent) : QObject(parent), container_(container) {
    loadFonts();
    animation_.setDuration(200);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const qreal t = v.toReal();
        // The colours are mixed, but the dark flag is taken from the target, so it switches at the
        // first step of the fade and not at its end.
        current_ = {mix(from_.background, target_.background, t), mix(from_.border, target_.border, t),
                    mix(from_.surface, target_.surface, t),       mix(from_.fill, target_.fill, t),
                    mix(from_.text, target_.text, t),             mix(from_.muted, target_.muted, t),
                    target_.dark};
        Q_EMIT changed();
    });
    subscription_ = container_.listen(themeModeProvider, [this](const ThemeMode&, const ThemeMode& next) {
        mode_ = next;
        Q_EMIT modeChanged();
        apply(true);
    });
    // The starting mode is read by hand and applied without a fade, so the colours are valid
    // before the constructor returns.
    mode_ = container_.read(themeModeProvider);
    apply(false);
    if (qApp)
        qApp->installEventFilter(this);
}

Theme::~Theme() {
    if (qApp)
        qApp->removeEventFilter(this);
}

// The range check must come before the cast to ThemeMode. mode_ is not written here: the listener
// sets it when the provider reports the change.
void Theme::setMode(int mode) {
    if (mode < 0 || mode > 2 || mode == int(mode_))
        return;
    container_.notifier(themeModeProvider).set(ThemeMode(mode));
}

bool Theme::systemIsDark() {
#ifdef Q_OS_WIN
    QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // A value of 0 means dark. When the entry is missing, the palette below decides instead.
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid())
        return light.toInt() == 0;
#endif
    // The platform palette is the only colour-scheme hint this Qt offers.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void Theme::apply(bool animate) {
    const bool wantDark = mode_ == ThemeMode::dark || (mode_ == ThemeMode::system && systemIsDark());
    const RoleColors next = wantDark ? RoleColors::darkTheme() : RoleColors::light();
    // Switching from system to dark on a dark desktop changes no colour and ends here. The
    // validity test lets the first call through, when target_ has not been filled yet and its flag
    // means nothing.
    if (next.dark == target_.dark && current_.background.isValid())
        return;
    // Starting from the colours now on screen keeps a switch in the middle of a fade from jumping:
    // halfway to dark, the way back begins at the half-mixed colours.
    from_ = current_.background.isValid() ? current_ : next;
    target_ = next;
    if (animate && current_.background.isValid()) {
        // Stopped first because start() does nothing on an animation that is already running, and
        // the new fade has to begin at 0.
        animation_.stop();
        animation_.start();
    } else {
        current_ = next;
        Q_EMIT changed();
    }
}

// With a fixed light or dark mode the desktop's palette has no say. The event is passed on in
// either case, so the application still handles it.
bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && mode_ == ThemeMode::system)
        apply(true);
    return QObject::eventFilter(watched, event);
}

// Read from target_, not current_, so this colour takes its final value at once while the others
// fade.
QColor Theme::panel() const {
    return target_.surface;
}

QColor Theme::frosted() const {
    return target_.dark ? argb(0xB3121218) : whiteAt(0.70);
}

QColor Theme::frostedFallback() const {
    return target_.dark ? argb(0xF0121218) : whiteAt(0.92);
}

QString Theme::fontFamily() {
    return QStringLiteral("Manrope");
}

QString Theme::iconFamily() {
    return QStringLiteral("Material Icons");
}

// A size or weight of 0 or less means the style's own value: "bodySmall" with 0 and 700 gives 12
// pixels in bold.
QFont Theme::font(const QString& style, int pixelSize, int weight) const {
    const TextStyle& s = styleNamed(style);
    QFont f(fontFamily());
    f.setPixelSize(pixelSize > 0 ? pixelSize : s.size);
    f.setWeight(QFont::Weight(weight > 0 ? weight : s.weight));
    if (s.letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
    return f;
}

// Scales the alpha the colour already has instead of replacing it: 0.5 at an opacity of 0.5 gives
// 0.25.
QColor Theme::alpha(const QColor& color, qreal opacity) const {
    QColor c = color;
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

void Theme::loadFonts() {
    // The static initialiser runs once per process, so a second Theme does not register the fonts
    // again.
    static const bool loaded = [] {
        QDirIterator it(QStringLiteral(":/Kelpbox/fonts"), {QStringLiteral("*.ttf")});
        while (it.hasNext())
            QFontDatabase::addApplicationFont(it.next());
        return true;
    }();
    Q_UNUSED(loaded);
}

} // namespace kelpbox
