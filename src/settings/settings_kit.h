#pragma once
// The builders every settings page is made from, so all tabs share one look:
// a page is a column of section headers, footnotes, cards and free-standing
// views; a card is a rounded panel of rows parted by hairlines; a row has a
// title (with an optional hint below it) on the left and one control of a
// fixed width on the right. Colours follow the light and dark looks.
// GUI thread only.
#include "platform/appearance.h"

#include <QFont>
#include <QLabel>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QComboBox;
class QLineEdit;

namespace tw {

class SettingsSwitch;

// Text colours of the pages.
enum class SettingsTextRole { Label, Secondary, Tertiary, Red };

// A label of the settings pages. Its colour follows the look by role. A
// title stays on one line and is cut at the tail beyond its maximum width;
// a hint or footnote wraps within an exact width.
class SettingsLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettingsLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setRole(SettingsTextRole role);
    SettingsTextRole role() const { return role_; }
    // One line, cut at the tail beyond `width` (0: no limit).
    void setMaximumTextWidth(int width);
    int maximumTextWidth() const { return maxWidth_; }
    // Wraps within exactly `width`.
    void setWrapWidth(int width);
    int wrapWidth() const { return wrapWidth_; }
    // Where a one-line text is cut (the tail unless told).
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return elide_; }
    // The text as drawn (with the ellipsis when cut).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();

    SettingsTextRole role_ = SettingsTextRole::Label;
    int maxWidth_ = 0;
    int wrapWidth_ = 0;
    Qt::TextElideMode elide_ = Qt::ElideRight;
};

// The rounded panel that holds a card's rows.
class SettingsCardView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCardView(QWidget* parent = nullptr);
    QColor ground() const { return ground_; }
    QColor border() const { return border_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor ground_, border_;
};

// The line between two rows of a card: one device pixel, inset 14 points.
class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 1}; }
    // The drawn thickness in points: one device pixel of the window's
    // screen, half a point when the view has no window yet.
    double thickness() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace SettingsKit {

// Identifiers stamped (as object names) on labels, so a page and the
// checks can tell them apart.
inline constexpr QLatin1String headerID{"settings-header"};
inline constexpr QLatin1String rowTitleID{"settings-row-title"};
inline constexpr QLatin1String rowHintID{"settings-row-hint"};
inline constexpr QLatin1String commandTitleID{"settings-command-title"};

// Measures, in points.
inline constexpr int kContentWidth = 520;
inline constexpr int kTextColumn = 480; // less the row's control width
inline constexpr int kRowInsetX = 14;
inline constexpr int kRowInsetY = 9;
inline constexpr int kRowMinHeight = 38;
inline constexpr int kControlGap = 12;
inline constexpr int kHintGap = 2;
inline constexpr int kPageMarginY = 16;
inline constexpr int kPageMarginX = 20;
inline constexpr int kAfterHeader = 6;
inline constexpr int kAfterView = 18;
inline constexpr double kCardRadius = 10;
inline constexpr double kCardBorder = 0.5;
inline constexpr int kHairlineInset = 14;

struct Row {
    QWidget* view = nullptr; // what goes into a card and what setRow hides
    SettingsLabel* title = nullptr;
    SettingsLabel* hint = nullptr; // none when the row has no hint
};

// A container holding the page column.
QWidget* page(const QList<QWidget*>& views);
// A card of rows (normally Row::view), a hairline above every row but the first.
SettingsCardView* card(const QList<QWidget*>& rows);
// A row: a ready hint label wins over hint text; an empty hint text gives no hint.
Row row(const QString& title, const std::optional<QString>& hint, SettingsLabel* hintField, QWidget* control,
        int controlWidth);
SettingsLabel* header(const QString& text);
SettingsLabel* footnote(const QString& text);
SettingsLabel* hintField(const QString& text, int width);
// A row title made by hand, as row() makes it.
SettingsLabel* rowTitle(const QString& text, int controlWidth);
// A 520-point wide line that keeps the view at the left.
QWidget* leading(QWidget* view);
// A pop-up of these items and an on/off switch, each named for the checks.
QComboBox* popup(const QStringList& items, const QString& name);
SettingsSwitch* toggle(const QString& name);
// The row inset rule: 14 points left and right, 9 top and bottom, at least 38 high.
QWidget* padded(QWidget* view);
// Hides or shows a row of a card with the hairline above it; nothing for a
// view that is not one of a card's (or another column's) views. A hairline
// with no shown row above it stays hidden, so a card never starts with a line.
void setRow(QWidget* view, bool hidden);
// The field's placeholder in the secondary label colour.
void setGuidance(const QString& text, QLineEdit* field);

// The space a page leaves after a view (6 after a header, 18 after the rest).
int spacingAfter(const QWidget* view);

// The system font at a size in points and a weight.
QFont font(int points, QFont::Weight weight = QFont::Normal);

// Colours.
QColor windowGround(Look look);
QColor cardGround(Look look);
QColor textColor(SettingsTextRole role, Look look);
QColor green(Look look);
QColor orange(Look look);

} // namespace SettingsKit
} // namespace tw
