#pragma once
// Light and dark looks: our own palettes and named colour roles, so every
// panel paints the same colours whatever widget style the desktop runs.
// The look is dark when the application's window palette is dark, unless
// a process-wide override fixes it (checks pass "--look light|dark").
// Followers connect to `changed`, which fires once per change of the look.
//
// A widget may fix its own look (`setLook`), which its children inherit; the
// look a widget is drawn in is its `effectiveLook`. These three and the
// followers in appearance_widgets.h are built into the widget layer
// (tw_platform_ui); the rest needs Qt Gui only.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace tw {

enum class Look { Light, Dark };

enum class ColorRole {
    Label,                      // primary text
    SecondaryLabel,             // secondary text
    Separator,                  // hairlines and borders
    WindowBackground,           // plain window fill
    PanelBackground,            // floating panels (cards, banners)
    SelectedContentBackground,  // selected rows
    ControlAccent,              // focus rings, default buttons
    SystemBlue,
    SystemRed,
    SystemGreen,  // success marks
};

class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& instance();

    // The look in force: the drawing look inside performAsCurrentDrawingLook,
    // else the override when set, else the system's.
    static Look current();
    // The process's look, ignoring any drawing look.
    static Look processLook();
    static bool isDark() { return current() == Look::Dark; }
    // What the desktop's window palette says, ignoring the override.
    static Look systemLook();
    // The desktop's light or dark preference, as its settings portal states
    // it ("color-scheme" of "org.freedesktop.appearance"): none when it
    // states none or no portal answers. The first call starts reading and
    // following it (GUI thread); `desktopPreferenceChanged` fires when it moves.
    static std::optional<Look> desktopPreference();
    // The look for a "color-scheme" value: 1 dark, 2 light, else none.
    static std::optional<Look> lookFromColorScheme(uint32_t value);

    // Fixes the look for the whole process (nullopt follows the system again).
    static void setOverride(std::optional<Look> look);
    static std::optional<Look> override();
    // "light" or "dark" (any case); anything else is nothing.
    static std::optional<Look> parseLook(QStringView text);

    // A widget's own fixed look (nullopt inherits from its parent again).
    // Widget layer only.
    static void setLook(QWidget* widget, std::optional<Look> look);
    static std::optional<Look> look(const QWidget* widget);
    // The widget's own look, else its nearest ancestor's, else processLook().
    static Look effectiveLook(const QWidget* widget);
    // Runs `fn` with `look` as this thread's drawing look: current() and the
    // one-argument color() answer for it.
    static void performAsCurrentDrawingLook(Look look, const std::function<void()>& fn);

    // "light" or "dark".
    static QString name(Look look);
    // The role's name as reports print it ("label", "systemBlue", ...).
    static QString name(ColorRole role);

    static QColor color(ColorRole role, Look look);
    static QColor color(ColorRole role) { return color(role, current()); }
    // White in the dark look, black in the light one, at the given alpha:
    // ink that reads on either panel background.
    static QColor ink(double alpha, Look look);
    static QColor ink(double alpha) { return ink(alpha, current()); }

    // A complete widget palette for the look (for a Fusion-styled widget).
    static QPalette palette(Look look);

Q_SIGNALS:
    // Once per change of the process's look.
    void changed(tw::Look look);
    // A widget's own look was set or cleared (its subtree may look different).
    void widgetLookChanged(QWidget* widget);
    // The desktop's preference moved (see desktopPreference()).
    void desktopPreferenceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class DesktopPreferenceWatch;
    Appearance();
    void recheck();
    void setDesktopPreference(std::optional<Look> look);
    Look last_;
    std::optional<Look> desktopPreference_;
    QObject* desktopWatch_ = nullptr;  // made on the first desktopPreference()
};

// A stretchable mask for rounded corners: a (2r + 1)-point square, black
// inside a rounded rectangle of radius r, whose centre row and column
// stretch (maskCorners in appearance_widgets.h applies it to a widget).
QImage cornerMaskImage(double radius);
QImage stretchedMask(const QImage& mask, double radius, const QSize& size);

} // namespace tw
