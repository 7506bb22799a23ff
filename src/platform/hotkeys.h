#pragma once
// System-wide hot keys: passive key grabs on the root window, made on an X
// connection of the hot keys' own and read by a thread of their own, so a
// press is seen however busy the GUI thread is; presses reach the GUI
// thread queued. The grabs never freeze the keyboard: a program that is
// busy, stopped or hung keeps no other program from its keys. A grab that
// another client holds fails with the X error BadAccess. Each grab is made
// for every combination of the lock modifiers (Caps Lock, Num Lock) so that
// neither breaks a hot key.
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
#include <functional>
#include <memory>
#include <vector>

namespace tw {

// Modifiers of a grab, independent of which X modifier bits carry them.
enum HotkeyModifier : uint32_t {
    HotkeyShift = 1,
    HotkeyCtrl = 2,
    HotkeyAlt = 4,
    HotkeySuper = 8,
    // Held with whatever other modifiers are down as well (AltGr, Mod3,
    // the locks): for keys that mean the same with any of them.
    HotkeyOtherModifiers = 16,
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
    // Many grabs at once (on X in one round trip); their results in order.
    struct Grab {
        uint32_t id = 0;
        uint32_t evdevCode = 0;
        uint32_t modifiers = 0;
    };
    virtual std::vector<int> grabAll(const std::vector<Grab>& grabs);
    // A press of this id takes the whole keyboard when `wanted` answers yes
    // at the press (the session it opens holds the keyboard); see
    // TakenKeyboard. Set before the id is grabbed.
    virtual void setTakesKeyboard(uint32_t id, std::function<bool()> wanted);
    // A press of this id while a session holds the keyboard is nobody's: it
    // neither acts nor reaches the session (an action's own hot key, which
    // has nothing to do over a session; a key the session itself asked
    // for is never made inert). So is one while the keyboard taken for a
    // session is given back for want of an answer from the GUI thread: the
    // session is still asked for, or open. Set before the id is grabbed.
    virtual void setInertInSessions(uint32_t id, bool inert);

    // The backend of this process: X11 on the application's X connection,
    // else one that is not available.
    static std::unique_ptr<HotkeyBackend> system();
    // Ends every grab of this process's hot keys now, for a program that ends
    // without its teardown: its connection closes only with the last of its
    // threads, seconds later on a busy machine, and the keys would be held
    // for no one (and refused to the next start) until then.
    static void letGoOfAll();
    // Whether a press of this X key code with this X modifier state is a
    // combination that a grab of this process made inert in sessions: for a
    // session whose own windows hold the keyboard, where such a press comes
    // to them as a plain key.
    static bool inertInSessions(uint32_t xKeycode, uint32_t xState);

Q_SIGNALS:
    // A grabbed combination this backend is the newest holder of was pressed
    // (not repeated); queued to the GUI thread.
    void pressed(uint32_t id);
    // The keyboard map or the layout in effect changed; the grabs it cost
    // are already let go (holds() says which).
    void keyboardChanged();
};

// A key typed while the keyboard was taken for a session: its X key code,
// what it types without modifiers on the layout in use, the HotkeyModifier
// bits held, whether it went down or up, and its server time. `early`:
// typed before the session said it was on screen (TakenKeyboard::shown()),
// so the user did not see what it would act on.
struct TakenKey {
    uint32_t xKeycode = 0;
    QString base;
    uint32_t modifiers = 0;
    bool press = true;
    uint32_t time = 0;
    bool early = false;
};

// The keyboard a hot key's press took, for the session the press opens.
// The press takes it as it comes, before the key is released, without
// waiting for the GUI thread; a session that does not claim it within a
// moment (the GUI thread is busy) finds it given back, and the keys typed
// before that still come to it. A claimed keyboard is given back as well
// when the GUI thread stops answering for a moment, and taken again when
// it answers. GUI thread only; off X11 nothing is ever taken.
namespace TakenKeyboard {
// The session claims the keys: those typed since the press are told to
// `sink` once the current event is done, in order, and later ones as they
// come, until release(). The keyboard stays taken for the session (its
// windows need not grab it). False when no press took the keyboard.
bool claim(std::function<void(const TakenKey&)> sink);
// Takes the keyboard on the root for a session, unless it is taken for one
// already; the keys go to `sink` as with claim(). False when the keyboard
// cannot be had.
bool hold(std::function<void(const TakenKey&)> sink);
// Tells the keys still waiting, now (a session's own key events call it
// first, so nothing typed earlier comes after them).
void drain();
// The session is on screen now: the keys the hot keys' thread has read
// before this moment are told as early ones.
void shown();
// Gives the keyboard back when it is taken; keys not yet told are dropped.
// Harmless when nothing is taken.
void release();
// Whether the keyboard is taken for a press or its session now: the
// session's keys come through the sink, not to its windows.
bool taken();
} // namespace TakenKeyboard

} // namespace tw
