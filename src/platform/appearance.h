#pragma once
// Light and dark looks: our own palettes and named colour roles, so every
// panel paints the same colours whatever widget style the desktop runs.
// The look is dark when the application's window palette is dark, unless
// a process-wide override fixes it (checks pass "--look light|dark").
// Followers connect to `changed`, which fires once per change of the look.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QStringView>
#include <optional>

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
};

class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& instance();

    // The look in force: the override when set, else the system's.
    static Look current();
    static bool isDark() { return current() == Look::Dark; }
    // What the desktop's window palette says, ignoring the override.
    static Look systemLook();

    // Fixes the look for the whole process (nullopt follows the system again).
    static void setOverride(std::optional<Look> look);
    static std::optional<Look> override();
    // "light" or "dark" (any case); anything else is nothing.
    static std::optional<Look> parseLook(QStringView text);

    static QColor color(ColorRole role, Look look);
    static QColor color(ColorRole role) { return color(role, current()); }
    // White in the dark look, black in the light one, at the given alpha:
    // ink that reads on either panel background.
    static QColor ink(double alpha, Look look);
    static QColor ink(double alpha) { return ink(alpha, current()); }

    // A complete widget palette for the look (for a Fusion-styled widget).
    static QPalette palette(Look look);

Q_SIGNALS:
    void changed(tw::Look look);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Appearance();
    void recheck();
    Look last_;
};

} // namespace tw
