#pragma once
// The program's one presence in the desktop's tray (a StatusNotifier or
// XEmbed tray through QSystemTrayIcon). The menu lives elsewhere and is
// handed in, so it can be built and read without a tray host. A left click
// opens the menu, and a double click leaves it open.
#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace tw {

class Tray : public QObject {
    Q_OBJECT
public:
    explicit Tray(const QIcon& icon, QObject* parent = nullptr);
    ~Tray() override;

    // Whether the desktop runs a tray host now.
    static bool hostAvailable();

    void setMenu(QMenu* menu);  // not owned
    void setIcon(const QIcon& icon);
    QIcon icon() const;
    void show();
    // Takes the icon out of the tray (before a new one replaces it).
    void remove();
    QSystemTrayIcon* systemTrayIcon() const { return icon_ptr_; }

Q_SIGNALS:
    // The menu is about to open.
    void menuAboutToShow();

private:
    class SecondClick;
    QSystemTrayIcon* icon_ptr_ = nullptr;
    SecondClick* secondClick_ = nullptr;  // a child
};

} // namespace tw
