#pragma once
// The menu-bar check: a tray item of its own with the program's icon and a
// one-item menu ("Copy"), with the tray confirmation attached, so a checker
// can open the menu, choose Copy and watch the text reach the clipboard and
// the icon turn into the checkmark and back. GUI thread only.
#include <QIcon>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tw {

class Tray;

namespace checks {
class TraceWriter;
} // namespace checks

// What the check's menu reports: its opening, closing, highlighting and
// its one action.
class MenuCopyTarget : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kCopied = "Copied from the menu bar check";

    explicit MenuCopyTarget(QMenu* menu);
    void copyFromMenu();
    // The pointer left the items while the menu is open.
    void clearHighlight() { highlighted_.clear(); }

    int opens() const { return opens_; }
    int closes() const { return closes_; }
    int fired() const { return fired_; }
    bool isOpen() const { return isOpen_; }
    const QString& highlighted() const { return highlighted_; }

private:
    int opens_ = 0;
    int closes_ = 0;
    int fired_ = 0;
    bool isOpen_ = false;
    QString highlighted_;
};

class MenuBarCheck : public QObject {
    Q_OBJECT
public:
    // `confirmCopies` attaches the program's copy confirmation to the item.
    explicit MenuBarCheck(std::function<void(QSystemTrayIcon*)> confirmCopies);
    ~MenuBarCheck() override;

    // False when the desktop has no tray to hold the item.
    bool run(const QString& trace);
    void tick();

private:
    std::unique_ptr<checks::TraceWriter> writer_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<QMenu> menu_;
    MenuCopyTarget* target_ = nullptr;
    QIcon icon_;
    QString trace_;
    QString lastShown_ = QStringLiteral("wick");
    QJsonArray changes_;
    QTimer timer_;
    std::function<void(QSystemTrayIcon*)> confirmCopies_;
};

} // namespace tw
