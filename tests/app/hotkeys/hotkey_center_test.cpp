#include "app/hotkey_center.h"
#include "core/key_layout.h"
#include "platform/hotkeys.h"
#include "system/defaults.h"
#include "system/log.h"

#include <QObject>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

using tw::Defaults;
using tw::HotkeyBackend;
using tw::HotkeyCenter;
using tw::KeyLayout;
using tw::Shortcut;
using Action = HotkeyCenter::Action;

namespace {

// Records grabs; refuses the combinations listed in `taken` as another
// client would.
class FakeBackend : public HotkeyBackend {
public:
    struct Grab {
        uint32_t evdev, mods;
        friend auto operator<=>(const Grab&, const Grab&) = default;
    };
    bool up = true;
    std::set<Grab> taken;
    std::map<uint32_t, Grab> held;
    std::vector<uint32_t> grabOrder;
    int ungrabs = 0;

    bool available() const override { return up; }
    QString reason() const override { return QStringLiteral("no X11 connection"); }
    int grab(uint32_t id, uint32_t evdev, uint32_t mods) override {
        grabOrder.push_back(id);
        if (taken.count({evdev, mods}))
            return kBadAccess;
        // One owner holds a combination once, as the X server counts it.
        for (const auto& [other, g] : held)
            if (other != id && g == Grab{evdev, mods})
                return kBadAccess;
        held[id] = {evdev, mods};
        return 0;
    }
    void ungrab(uint32_t id) override { ungrabs += static_cast<int>(held.erase(id)); }
    bool holds(uint32_t id) const override { return held.count(id) != 0; }
    // A keyboard change after which the server let go of the ids' grabs
    // (another client took the combinations where they now sit when
    // `takenThere`), as the X11 backend tells it.
    void changeKeyboard(std::initializer_list<uint32_t> dropped, bool takenThere) {
        for (uint32_t id : dropped) {
            if (takenThere)
                taken.insert(held.at(id));
            held.erase(id);
        }
        Q_EMIT keyboardChanged();
    }
};

class HotkeyCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = Defaults::inMemory();
        Defaults::setStandard(defaults);
        KeyLayout::reset();
        auto b = std::make_unique<FakeBackend>();
        fake = b.get();
        center = std::make_unique<HotkeyCenter>(std::move(b));
        tw::Log::setSink([this](tw::LogLevel, const QString& line) { logLines << line; });
    }
    void TearDown() override {
        tw::Log::setSink(nullptr);
        center.reset();
        Defaults::setStandard(nullptr);
    }
    QString receipt() const { return defaults->stringValue(QStringLiteral("hotkeys.receipt")).value_or(QString()); }
    HotkeyCenter::Handlers counting() {
        HotkeyCenter::Handlers h;
        for (Action a : HotkeyCenter::bindable())
            h[a] = [this, a] { ++presses[a]; };
        return h;
    }

    std::shared_ptr<Defaults> defaults;
    FakeBackend* fake = nullptr;
    std::unique_ptr<HotkeyCenter> center;
    std::map<Action, int> presses;
    QStringList logLines;
};

const char* kDefaultReceipt =
    "held=Ctrl+Shift+2 Ctrl+Shift+1 Ctrl+Alt+3 Ctrl+Shift+L Ctrl+Alt+5 Ctrl+Alt+6 Ctrl+Alt+R Ctrl+Alt+7 "
    "Ctrl+Alt+8 left_to_pikora= failed=";

} // namespace

TEST_F(HotkeyCenterTest, DefaultInstallGrabsNineKeysInOrder) {
    EXPECT_TRUE(center->install(counting()).isEmpty());
    EXPECT_EQ(receipt(), QString::fromUtf8(kDefaultReceipt));
    EXPECT_EQ(fake->grabOrder, (std::vector<uint32_t>{1, 2, 6, 3, 4, 5, 7, 8, 9}));
    using G = FakeBackend::Grab;
    const uint32_t ctrlShift = tw::HotkeyCtrl | tw::HotkeyShift, ctrlAlt = tw::HotkeyCtrl | tw::HotkeyAlt;
    EXPECT_EQ(fake->held.at(1), (G{3, ctrlShift}));    // the 2 key
    EXPECT_EQ(fake->held.at(3), (G{38, ctrlShift}));   // L
    EXPECT_EQ(fake->held.at(7), (G{19, ctrlAlt}));     // R
    EXPECT_EQ(fake->held.at(9), (G{9, ctrlAlt}));      // 8
}

TEST_F(HotkeyCenterTest, StoredShortcutsOffUnreadableAndCustom) {
    defaults->set(QStringLiteral("shortcut.3"), QStringLiteral("off"));
    defaults->set(QStringLiteral("shortcut.5"), QStringLiteral("19:-1"));
    defaults->set(QStringLiteral("shortcut.8"), static_cast<int64_t>(5));          // not text: default
    defaults->set(QStringLiteral("shortcut.9"), QStringLiteral("96:6144"));        // Super+Alt+F5
    center->install(counting());
    EXPECT_FALSE(center->isRegistered(Action::ocr));
    EXPECT_FALSE(center->failed().contains(Action::ocr));
    EXPECT_EQ(fake->held.at(5).evdev, 7u);  // the default 6 key
    EXPECT_EQ(fake->held.at(9).evdev, 63u);
    EXPECT_EQ(fake->held.at(9).mods, uint32_t(tw::HotkeyAlt | tw::HotkeySuper));
    EXPECT_EQ(receipt(), QStringLiteral("held=Ctrl+Shift+2 Ctrl+Shift+1 Ctrl+Alt+3 Ctrl+Alt+5 Ctrl+Alt+6 "
                                        "Ctrl+Alt+R Ctrl+Alt+7 Super+Alt+F5 left_to_pikora= failed="));
}

TEST_F(HotkeyCenterTest, KeysInUseFailAndAreListed) {
    fake->taken.insert({3, tw::HotkeyCtrl | tw::HotkeyShift});
    defaults->set(QStringLiteral("shortcut.4"), QStringLiteral("123:256"));  // a key of the table
    defaults->set(QStringLiteral("shortcut.6"), QStringLiteral("52:256"));   // no such key
    const auto failed = center->install(counting());
    EXPECT_EQ(failed, (QList<Action>{Action::copyArea, Action::captureWindow}));
    EXPECT_EQ(center->failed(), failed);
    EXPECT_TRUE(center->isRegistered(Action::copyScreen));
    EXPECT_TRUE(receipt().endsWith(QStringLiteral(" left_to_pikora= failed=Ctrl+Shift+2 Ctrl+Key 52")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey register 1 failed xerror=10"))) << logLines.join('\n').toStdString();
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey register 6 failed: key 52 has no X keycode")));

    // The other program lets go: the next run holds it and reports the change.
    fake->taken.clear();
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    EXPECT_EQ(center->reregister(), QList<Action>{Action::captureWindow});
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(center->isRegistered(Action::copyArea));
}

TEST_F(HotkeyCenterTest, WithoutAnXServerEverythingFailsAndNothingHappens) {
    fake->up = false;
    EXPECT_EQ(center->install(counting()), HotkeyCenter::bindable());
    EXPECT_FALSE(center->isInstalled());
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey handler install failed: no X11 connection")));
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    EXPECT_EQ(center->reregister(), HotkeyCenter::bindable());
    center->setEscapeHandler([] {});
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(fake->grabOrder.empty());
}

// Only actions with a flow take their key: the others stay with whatever
// program has the focus, and a key of theirs in use is no failure.
TEST_F(HotkeyCenterTest, OnlyActionsWithAHandlerAreGrabbed) {
    fake->taken.insert({38, tw::HotkeyCtrl | tw::HotkeyShift});  // Ctrl+Shift+L, Copy Text's key
    HotkeyCenter::Handlers h = counting();
    for (Action a : {Action::ocr, Action::pinImage, Action::stitch, Action::recordArea, Action::recordGIF})
        h.erase(a);
    h[Action::copyScreen] = nullptr;  // an empty handler offers nothing either
    EXPECT_TRUE(center->install(h).isEmpty());
    EXPECT_EQ(fake->grabOrder, (std::vector<uint32_t>{1, 6, 7}));
    EXPECT_FALSE(center->offered(Action::ocr));
    EXPECT_TRUE(center->offered(Action::repeatArea));
    EXPECT_EQ(receipt(), QStringLiteral("held=Ctrl+Shift+2 Ctrl+Alt+3 Ctrl+Alt+R left_to_pikora= failed="));
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_EQ(fake->held.size(), 3u);

    // Without an X server only the offered actions are reported as failed.
    auto b = std::make_unique<FakeBackend>();
    b->up = false;
    HotkeyCenter offline(std::move(b));
    EXPECT_EQ(offline.install(h), (QList<Action>{Action::copyArea, Action::captureWindow, Action::repeatArea}));
}

// A re-registration (a changed shortcut, the takeover, a layout change)
// never lets go of a key that stays: a press in the middle of it acts.
// Keys that change are let go before any is taken, so two can swap.
TEST_F(HotkeyCenterTest, ReregisteringKeepsTheKeysThatStay) {
    center->install(counting());
    fake->grabOrder.clear();
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_EQ(fake->ungrabs, 0);
    EXPECT_TRUE(fake->grabOrder.empty());
    EXPECT_EQ(fake->held.size(), 9u);

    const QString area = HotkeyCenter::shortcut(Action::copyArea, *defaults)->storageString();
    const QString screen = HotkeyCenter::shortcut(Action::copyScreen, *defaults)->storageString();
    defaults->set(QStringLiteral("shortcut.1"), screen);
    defaults->set(QStringLiteral("shortcut.2"), area);
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_EQ(fake->ungrabs, 2);
    EXPECT_EQ(fake->grabOrder, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(fake->held.at(1).evdev, 2u);  // the 1 key
    EXPECT_EQ(fake->held.at(2).evdev, 3u);  // the 2 key
    EXPECT_EQ(fake->held.size(), 9u);
}

// After a keyboard-map change the server may drop a key it cannot take
// again on the new modifier bits. The centre tries it again at once and at
// every later re-registration, and until it holds it the menu marks it
// failed; a key that stayed is never let go meanwhile.
TEST_F(HotkeyCenterTest, AKeyTheServerDroppedIsTakenAgainOrMarkedFailed) {
    center->install(counting());
    int escapes = 0;
    center->setEscapeHandler([&] { ++escapes; });
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });

    // Copy Area and Escape are dropped and held by another client now.
    fake->changeKeyboard({1, 90}, true);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(center->failed(), QList<Action>{Action::copyArea});
    EXPECT_FALSE(center->isRegistered(Action::copyArea));
    EXPECT_TRUE(receipt().endsWith(QStringLiteral(" left_to_pikora= failed=Ctrl+Shift+2"))) << receipt().toStdString();
    EXPECT_EQ(fake->ungrabs, 0);
    EXPECT_EQ(fake->held.size(), 8u);  // the other eight; Escape is not to be had either
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey register 1 failed xerror=10"))) << logLines.join('\n').toStdString();

    // The other client lets go: a shortcut change elsewhere takes it again.
    fake->taken.clear();
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_TRUE(center->isRegistered(Action::copyArea));
    EXPECT_EQ(fake->held.count(1), 1u);
    EXPECT_EQ(changed, 2);

    // A key dropped while nobody took its new place is held again at once,
    // and Escape with it.
    fake->changeKeyboard({2, 90}, false);
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(center->failed().isEmpty());
    EXPECT_EQ(fake->held.size(), 10u);
    Q_EMIT fake->pressed(90);
    Q_EMIT fake->pressed(2);
    EXPECT_EQ(escapes, 1);
    EXPECT_EQ(presses[Action::copyScreen], 1);

    // A loss the backend did not announce is still seen at the next run.
    fake->held.erase(6);
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_EQ(fake->held.count(6), 1u);
    EXPECT_EQ(fake->ungrabs, 0);
}

// A key marked failed is tried again at every keyboard change, also one
// that cost no key: the change may undo what lost it (the other client has
// quit and the modifiers are put back).
TEST_F(HotkeyCenterTest, AFailedKeyIsTriedAgainAtEveryKeyboardChange) {
    center->install(counting());
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    fake->changeKeyboard({6}, true);
    ASSERT_EQ(center->failed(), QList<Action>{Action::captureWindow});

    // Still held elsewhere: still failed, and said again.
    fake->changeKeyboard({}, false);
    EXPECT_EQ(center->failed(), QList<Action>{Action::captureWindow});
    EXPECT_EQ(changed, 2);

    fake->taken.clear();
    fake->changeKeyboard({}, false);
    EXPECT_TRUE(center->failed().isEmpty());
    EXPECT_TRUE(center->isRegistered(Action::captureWindow));
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(logLines.contains(QStringLiteral("hotkey 6 taken again after a keyboard change")))
        << logLines.join('\n').toStdString();
    EXPECT_EQ(fake->ungrabs, 0);

    // Nothing failed: a change that costs nothing re-registers nothing.
    fake->changeKeyboard({}, false);
    EXPECT_EQ(changed, 3);
}

TEST_F(HotkeyCenterTest, KeysLeftToPikora) {
    center->install(counting());
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    center->setLeftToPikora({}, true);  // same set, nothing failed
    EXPECT_EQ(changed, 0);
    center->setLeftToPikora({Action::copyArea}, false);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(center->isRegistered(Action::copyArea));  // not yet re-registered
    center->setLeftToPikora({Action::copyArea}, true);   // same set, but nothing failed: stays
    EXPECT_EQ(changed, 0);
    center->setLeftToPikora({Action::copyArea, Action::ocr}, true);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(center->isRegistered(Action::copyArea));
    EXPECT_FALSE(center->failed().contains(Action::copyArea));
    EXPECT_EQ(receipt(), QStringLiteral("held=Ctrl+Shift+1 Ctrl+Alt+3 Ctrl+Alt+5 Ctrl+Alt+6 Ctrl+Alt+R "
                                        "Ctrl+Alt+7 Ctrl+Alt+8 left_to_pikora=Ctrl+Shift+2 Ctrl+Shift+L failed="));
}

TEST_F(HotkeyCenterTest, SuspendAndResume) {
    defaults->set(QStringLiteral("shortcut.1"), QStringLiteral("off"));
    fake->taken.insert({2, tw::HotkeyCtrl | tw::HotkeyShift});
    center->install(counting());
    center->setEscapeHandler([] {});
    QObject ctx;
    int changed = 0;
    QObject::connect(center.get(), &HotkeyCenter::hotkeysChanged, &ctx, [&] { ++changed; });
    center->suspend();
    EXPECT_EQ(fake->held.size(), 1u);  // only Escape stays
    EXPECT_TRUE(fake->held.count(90));
    EXPECT_TRUE(center->reregister().isEmpty());
    EXPECT_EQ(center->failed(), QList<Action>{Action::copyScreen});  // left as it was
    EXPECT_EQ(fake->held.size(), 1u);
    center->resume();
    EXPECT_EQ(fake->held.size(), 8u);  // seven keys and Escape
    EXPECT_EQ(changed, 1);     // only the explicit re-registration
}

TEST_F(HotkeyCenterTest, EscapeKeyComesAndGoesWithItsHandler) {
    int escapes = 0;
    center->setEscapeHandler([&] { ++escapes; });  // before install: stored, nothing grabbed
    EXPECT_TRUE(fake->grabOrder.empty());
    center->install(counting());
    center->setEscapeHandler([&] { ++escapes; });
    center->setEscapeHandler([&] { escapes += 10; });
    EXPECT_EQ(std::count(fake->grabOrder.begin(), fake->grabOrder.end(), 90u), 1);
    EXPECT_EQ(fake->held.at(90).evdev, 1u);
    EXPECT_EQ(fake->held.at(90).mods, 0u);
    Q_EMIT fake->pressed(90);
    EXPECT_EQ(escapes, 10);
    center->setEscapeHandler(nullptr);
    EXPECT_FALSE(fake->held.count(90));
    EXPECT_FALSE(center->failed().contains(Action::escape));
}

TEST_F(HotkeyCenterTest, DispatchByIdentifier) {
    center->install(counting());
    EXPECT_TRUE(center->dispatch(90));   // no Escape handler: handled, nothing runs
    EXPECT_FALSE(center->dispatch(12));
    EXPECT_FALSE(center->dispatch(0));
    EXPECT_TRUE(center->dispatch(7));
    Q_EMIT fake->pressed(1);
    EXPECT_EQ(presses[Action::repeatArea], 1);
    EXPECT_EQ(presses[Action::copyArea], 1);
    EXPECT_EQ(presses.size(), 2u);
}

TEST_F(HotkeyCenterTest, StaticShortcutOperations) {
    EXPECT_EQ(HotkeyCenter::defaultShortcut(Action::repeatArea), Shortcut(15, 2304));
    ASSERT_TRUE(KeyLayout::refresh(tw::keys::KeyboardSource::fromNames(QStringLiteral("us"), QStringLiteral("dvorak"))));
    EXPECT_EQ(HotkeyCenter::defaultShortcut(Action::repeatArea), Shortcut(31, 2304));
    KeyLayout::refresh(tw::keys::KeyboardSource::fromNames(QStringLiteral("us")));
    EXPECT_FALSE(HotkeyCenter::defaultShortcut(Action::escape));

    Defaults& d = *defaults;
    HotkeyCenter::setShortcut(Shortcut(0, 256), Action::stitch, d);
    HotkeyCenter::setShortcut(std::nullopt, Action::ocr, d);
    HotkeyCenter::setShortcut(Shortcut(1, 256), Action::escape, d);
    EXPECT_EQ(d.stringValue(QStringLiteral("shortcut.5")), QStringLiteral("0:256"));
    EXPECT_EQ(d.stringValue(QStringLiteral("shortcut.3")), QStringLiteral("off"));
    EXPECT_FALSE(d.contains(QStringLiteral("shortcut.90")));
    EXPECT_EQ(HotkeyCenter::action(Shortcut(0, 256), std::nullopt, d), Action::stitch);
    EXPECT_EQ(HotkeyCenter::action(Shortcut(0, 256), Action::stitch, d), std::nullopt);
    EXPECT_EQ(HotkeyCenter::action(Shortcut(19, 768), std::nullopt, d), Action::copyArea);
    EXPECT_EQ(HotkeyCenter::action(Shortcut(37, 768), std::nullopt, d), std::nullopt);  // switched off
    d.set(QStringLiteral("shortcut.90"), QStringLiteral("keep"));
    HotkeyCenter::resetToDefaults(d);
    EXPECT_FALSE(d.contains(QStringLiteral("shortcut.3")));
    EXPECT_FALSE(d.contains(QStringLiteral("shortcut.5")));
    EXPECT_TRUE(d.contains(QStringLiteral("shortcut.90")));

    EXPECT_EQ(HotkeyCenter::actionFrom(9), Action::recordGIF);
    EXPECT_FALSE(HotkeyCenter::actionFrom(10));
    EXPECT_EQ(HotkeyCenter::title(Action::stitch), QStringLiteral("Scroll Capture"));
    EXPECT_EQ(HotkeyCenter::pikoraName(Action::copyScreen), QStringLiteral("fullscreen"));
    EXPECT_EQ(HotkeyCenter::pikoraName(Action::pinImage), QString());
}
