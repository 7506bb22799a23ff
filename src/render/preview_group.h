#pragma once
// The groups of the preview run, each writing its files through the run's writer.
#include <QByteArray>
#include <QString>
#include <functional>

namespace tw {

class SettingsWindow;

namespace PreviewGroup {

// Writes a file into the output folder; false (the run's message printed)
// when the write failed.
using Writer = std::function<bool(const QString& name, const QByteArray& png)>;

// done: on to the next group; stop: a picture the run needs is missing,
// the run ends quietly; failed: a write failed and was reported.
enum class Outcome { done, stop, failed };

// The overlay, thumbnail cards, take cards, quick edit and pins over the
// demo desktop; the text pin shows `ocrAddress` above an order line. A demo
// desktop that cannot be drawn skips the group.
Outcome demoDesktop(const Writer& write, const QString& ocrAddress);

// The seven settings tabs, the window on its Saving tab, the banners, the
// frozen countdown and the text result panel.
Outcome settingsAndBanners(const Writer& write, SettingsWindow& settings);

// The editor's results over the Shortcuts tab, the colour picker over the
// Saving tab and the stamp matrix over a synthetic picture.
Outcome editorPickerStamps(const Writer& write, SettingsWindow& settings);

} // namespace PreviewGroup

} // namespace tw
