#pragma once
// The strip along the bottom of the editor window: a one-line hint at the
// left (or, for 2.5 s, a short message flashed in its place, or a notice
// until the next action) and three
// borderless text buttons at the right: the colour under the pointer (with a
// small dot of it), the output size and the zoom. The owner sets the texts
// after every change and installs the callbacks; the buttons never take
// the keyboard.
#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace tw {

// A text button of the status bar: its title in the quiet ink, no border.
class StatusTextButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StatusTextButton(QWidget* parent = nullptr);
    // The title's width plus 4, or 0 without a title.
    int fittingWidth() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class EditorStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 2500;

    explicit EditorStatusBar(QWidget* parent = nullptr);

    std::function<void()> onZoom;        // the zoom button, clicked plainly
    std::function<void()> onZoomActual;  // the zoom button, clicked with Alt held
    std::function<void(QWidget*)> onSize;  // the size button, given as the anchor
    std::function<void()> onColor;

    const QString& hint() const { return hint_; }
    // Shown at once unless a flash is showing; then when it ends.
    void setHint(const QString& hint);
    const std::optional<QString>& colorText() const { return colorText_; }
    // None hides the colour dot and gives the colour button no room.
    void setColorText(const std::optional<QString>& text);
    QColor colorSwatch() const { return colorSwatch_; }
    void setColorSwatch(const QColor& colour);
    const QString& sizeText() const { return sizeText_; }
    void setSizeText(const QString& text);
    const QString& zoomText() const { return zoomText_; }
    void setZoomText(const QString& text);
    // Shows `message` in the hint's place for 2.5 s; a newer flash gets its
    // own full time.
    void flash(const QString& message);
    // Work under way ("Uploading…"): shown in the hint's place until it is
    // cleared (none), so a slow answer never leaves the bar saying nothing;
    // a flash shows over it for its time.
    void setActivity(const std::optional<QString>& message);
    const std::optional<QString>& activity() const { return activity_; }
    // A sentence the user must not miss (what was not made and why): shown
    // in the hint's place, over any activity, until it is cleared at the
    // user's next action; a flash shows over it for its time.
    void notice(const QString& message);
    void clearNotice();
    const std::optional<QString>& noticeShown() const { return notice_; }
    // The text in the hint's place now.
    QString shown() const;

    QLabel* hintLabel() const { return hintLabel_; }
    QWidget* colorDot() const { return colorDot_; }
    StatusTextButton* colorButton() const { return colorButton_; }
    StatusTextButton* sizeButton() const { return sizeButton_; }
    StatusTextButton* zoomButton() const { return zoomButton_; }

    // The zoom button's click: Alt held asks for actual pixels.
    void zoomTapped(Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutBar();
    void flashEnded();
    // The hint's place without a flash: the notice, the activity, else the hint.
    QString standing() const;

    QLabel* hintLabel_;
    QWidget* colorDot_;
    StatusTextButton* colorButton_;
    StatusTextButton* sizeButton_;
    StatusTextButton* zoomButton_;
    QTimer* flashTimer_;
    QString hint_;
    std::optional<QString> activity_;
    std::optional<QString> notice_;
    std::optional<QString> colorText_;
    QColor colorSwatch_ = Qt::transparent;
    QString sizeText_;
    QString zoomText_;
};

} // namespace tw
