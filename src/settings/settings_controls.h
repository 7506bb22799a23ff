#pragma once
// The controls of the settings pages that Qt has no form of: an on/off
// switch and a colour well. Both follow the light and dark looks and say
// what they are to assistive technology. GUI thread only.
#include <QAbstractButton>
#include <QColor>
#include <QPointer>

class QColorDialog;

namespace tw {

// A button drawn by the settings pages. It shows a focus ring only for
// focus that came from the keyboard, not from a click or the window opening.
class SettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    bool showsFocusRing() const { return hasFocus() && ring_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool ring_ = false;
};

// An on/off switch. clicked(bool) follows a change made by the user;
// setChecked() (a reload) sends no click.
class SettingsSwitch : public SettingsButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A swatch of a colour; a click opens a colour panel whose every change of
// colour is sent as colorPicked. setColor() (a reload) sends nothing.
class ColorWell : public SettingsButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);
    ~ColorWell() override;
    QSize sizeHint() const override { return {44, 24}; }

    QColor color() const { return color_; }
    void setColor(const QColor& color);

    // The panel; opened by a click.
    void openPanel();
    bool isPanelOpen() const;
    void closePanel();
    QColorDialog* panel() const;

Q_SIGNALS:
    void colorPicked(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QPointer<QColorDialog> panel_;
};

} // namespace tw
