#pragma once
// The application delegate: owns the tray item and the long-lived services
// for the life of the process.
#include <QObject>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tw {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Runs the launch sequence once the event loop is about to start.
    void applicationDidFinishLaunching();
    // Arguments handed over by a second start of the program.
    void handleArguments(const QStringList& args);

private:
    void buildStatusItem();

    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};

} // namespace tw
