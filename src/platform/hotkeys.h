#pragma once
// System-wide hot keys: passive key grabs on the root window of the
// application's own X connection. Presses reach the GUI thread through a
// native event filter; a grab that another client holds fails with the X
// error BadAccess. Each grab is made for every combination of the lock
// modifiers (Caps Lock, Num Lock) so that neither breaks a hot key.
//
// The server knows one grab per client and combination, so the backends of
// this process share theirs: a combination two backends hold is grabbed
// once, its presses go to the newest holder, and it stays grabbed until the
// last holder lets go. A held key counts once: the connection asks for
// detectable auto-repeat, and a release and a press at the same server time
// (what a server that refuses sends) are a repeat too.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

namespace tw {

// Modifiers of a grab, independent of which X modifier bits carry them.
enum HotkeyModifier : uint32_t {
    HotkeyShift = 1,
    HotkeyCtrl = 2,
    HotkeyAlt = 4,
    HotkeySuper = 8,
};

class HotkeyBackend : public QObject {
    Q_OBJECT
public:
    // Results of grab(): 0 is success, positive values are X error codes.
    static constexpr int kBadAccess = 10;
    static constexpr int kNoSuchKey = -1;   // the key has no X keycode
    static constexpr int kNoServer = -2;    // no X connection to grab on

    using QObject::QObject;
    ~HotkeyBackend() override;

    // False when hot keys cannot work at all (no X server); reason() says why.
    virtual bool available() const = 0;
    virtual QString reason() const { return {}; }
    // Grabs the key with the given evdev code and HotkeyModifier bits under
    // a caller-chosen id; grabbing an id again makes this backend the
    // combination's newest holder. A combination this backend already holds
    // under another id fails with kBadAccess, as it would for another client.
    virtual int grab(uint32_t id, uint32_t evdevCode, uint32_t modifiers) = 0;
    virtual void ungrab(uint32_t id) = 0;
    // Whether the grab made under the id is in force now. A grab can be lost
    // without an ungrab: after a keyboard change the server may refuse the
    // combination on its new modifier bits (another client took it there).
    virtual bool holds(uint32_t id) const = 0;

    // The backend of this process: X11 on the application's X connection,
    // else one that is not available.
    static std::unique_ptr<HotkeyBackend> system();

Q_SIGNALS:
    // A grabbed combination this backend is the newest holder of was pressed
    // (not repeated); queued to the GUI thread.
    void pressed(uint32_t id);
    // The keyboard map or the layout in effect changed; the grabs it cost
    // are already let go (holds() says which).
    void keyboardChanged();
};

} // namespace tw
