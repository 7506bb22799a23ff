#pragma once
// The settings window's tabs: a toolbar of symbol buttons over the page of
// the selected tab. Selecting a tab (a click or setSelectedIndex) shows its
// page, then calls fitToTab with the index so the window takes that page's
// size. GUI thread only.
#include "settings/settings_controls.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;
class QRectF;
class QStackedWidget;
class QHBoxLayout;

namespace tw {

// Draws one of the tab symbols ("gearshape", "keyboard", ...) in a square box.
void drawSettingsSymbol(QPainter& p, const QString& symbol, const QRectF& box, const QColor& ink);

// One toolbar tab: its symbol over its title.
class SettingsTabButton : public SettingsButton {
    Q_OBJECT
public:
    SettingsTabButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    bool hovering_ = false;
};

class SettingsTabController : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabController(QWidget* parent = nullptr);

    // Called with the newly selected index after its page is shown.
    std::function<void(int)> fitToTab;

    void addTab(QWidget* page, const QString& title, const QString& symbol);
    int count() const;
    QWidget* page(int index) const;
    SettingsTabButton* tabButton(int index) const;
    // A tab whose page this build does not have stays out of the toolbar.
    void setTabShown(int index, bool shown);

    int selectedIndex() const { return selected_; }
    // Shows that tab's page; a change of selection then calls fitToTab.
    void setSelectedIndex(int index);

    // The size of the page area.
    QSize preferredContentSize() const { return preferred_; }
    void setPreferredContentSize(const QSize& size);
    // The toolbar's height (the window is this plus the page area).
    int barHeight() const;

private:
    QWidget* bar_ = nullptr;
    QHBoxLayout* barLayout_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QList<SettingsTabButton*> buttons_;
    int selected_ = -1;
    QSize preferred_;
};

} // namespace tw
