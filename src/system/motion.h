#pragma once
// Whether the user asked the desktop to reduce motion. GNOME's
// "enable-animations" key (org.gnome.desktop.interface) answers when the
// schema is there: animations off means reduce motion. Without it the
// answer is no. The key is read once, in the background, through
// gsettings (an argument list, never a shell); `changed` fires when the
// answer arrives or the override moves it.
#include <QObject>
#include <optional>

namespace tw {

class Motion : public QObject {
    Q_OBJECT
public:
    static Motion& instance();

    // The answer now; the first call starts the read and says no until it ends.
    static bool reduce();
    // Fixes the answer for the whole process (nullopt follows the desktop again).
    static void setOverride(std::optional<bool> reduce);
    // Reads the desktop setting again.
    void refresh();

    // gsettings' answer for a boolean: "true"/"false" (with trailing white
    // space); anything else is nothing.
    static std::optional<bool> parseBoolean(const QByteArray& output);

Q_SIGNALS:
    void changed(bool reduce);

private:
    Motion();
    void setDesktopValue(bool reduce);
    bool effective() const;

    bool desktopReduce_ = false;
    bool reading_ = false;
};

} // namespace tw
