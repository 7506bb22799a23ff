#pragma once
// The button of one action on the Shortcuts tab. It shows the action's
// shortcut ("Record Shortcut" when it has none); a click records the next
// key combination pressed anywhere in the program. While it records, the
// program's global keys are off, so a combination that is bound now
// reaches it instead of running its action. Delete turns the action's key
// off, Escape keeps the old one, a combination another action holds is
// refused ("Used by ..."), and so is a plain key without Ctrl, Alt or Super.
// GUI thread only.
#include "core/shortcut.h"

#include <QFont>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace tw {

class SettingsHotkeys;

class ShortcutRecorder : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 130;

    // `beep` is the refusal sound.
    ShortcutRecorder(uint32_t action, std::shared_ptr<SettingsHotkeys> keys, std::function<void()> beep,
                     QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    uint32_t hotkeyAction() const { return action_; }
    bool isRecording() const { return recording_; }
    // Called after a recording ends.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The button's action: starts recording, or ends a recording keeping
    // the stored shortcut.
    void begin();
    // Ends a recording and keeps the stored shortcut.
    void stopRecording();
    // Ends a recording and stores `save` (none turns the action's key off).
    void stopRecording(const std::optional<Shortcut>& save);
    // The stored shortcut in display form, or "Record Shortcut".
    void showStored();
    // The title as drawn, cut at the tail to the button.
    QString shownText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void end(bool store, const std::optional<Shortcut>& save);
    // What a key press while recording does.
    void press(const QKeyEvent& event);
    int textRoom() const;
    QFont titleFont() const;
    static constexpr int kSmallTitlePixels = 11;

    uint32_t action_;
    std::shared_ptr<SettingsHotkeys> keys_;
    std::function<void()> beep_;
    std::function<void()> onChange_;
    bool recording_ = false; // the key monitor is installed
};

} // namespace tw
