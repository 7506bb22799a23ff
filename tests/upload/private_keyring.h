#pragma once
// A private Secret Service for a test program: a D-Bus session of its own
// with gnome-keyring unlocked by a throw-away password, and no display, so
// nothing can ever prompt or reach the user's real keyring. Start it once
// per suite; the program's keyring store then talks to it.
#include <QProcess>
#include <memory>

namespace tw::test {

class PrivateKeyring {
public:
    // Starts the bus and the keyring and points this process at them;
    // false when the Secret Service did not come up.
    bool start();
    // Ends the keyring, then the bus.
    void stop();
    bool ready() const { return ready_; }

private:
    std::unique_ptr<QProcess> bus_;
    bool ready_ = false;
};

} // namespace tw::test
