#pragma once
// The settings check: the program's real settings window, built as the
// program builds it, with a trace that locates every tab, pop-up, button,
// editable field and colour well by its centre, lists the labels' texts and
// reports the window's size, its look and the stored window-grab settings.
// GUI thread only.
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace tw {

class SettingsHotkeys;
class SettingsWindow;

namespace checks {
class TraceWriter;
} // namespace checks

class SettingsCheck : public QObject {
    Q_OBJECT
public:
    // `hotkeys`: the program's global hot keys, so the window shows its
    // Shortcuts tab and import row as the program's does.
    explicit SettingsCheck(std::shared_ptr<SettingsHotkeys> hotkeys);
    ~SettingsCheck() override;

    bool run(const QString& trace, const std::optional<QString>& look);
    void writeSettings();

private:
    std::unique_ptr<checks::TraceWriter> writer_;
    std::shared_ptr<SettingsHotkeys> hotkeys_;
    std::unique_ptr<SettingsWindow> settings_;
    QString trace_;
    QTimer timer_;
};

} // namespace tw
