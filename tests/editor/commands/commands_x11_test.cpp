// The editor's commands on a real X server with a window manager: keys
// typed on the keyboard (xdotool) reach the window's shortcuts by their
// physical key, and Always on Top raises the shown window above others in
// place (the window manager's state), and lowers it again.
#include "../window/window_fixtures.h"

#include "core/app_settings.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/window/editor_registry.h"
#include "system/defaults.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace tw::test {
namespace {

// Notes whether a key's press reached any window or widget of ours.
class KeySeen : public QObject {
public:
    explicit KeySeen(int key) : key_(key) { qApp->installEventFilter(this); }
    ~KeySeen() override { qApp->removeEventFilter(this); }
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == key_) seen = true;
        return false;
    }

private:
    int key_;
};

bool above(QWidget* w) {
    return output(QStringLiteral("xprop"), {QStringLiteral("-id"), hexWindowId(w), QStringLiteral("_NET_WM_STATE")})
        .contains("_NET_WM_STATE_ABOVE");
}

TEST(EditorCommandsX11, KeysFromTheKeyboardAndAlwaysOnTop) {
    clearSessions();
    const QString folder = freshDir(QStringLiteral("saves"));
    Defaults& d = Defaults::standard();
    d.set(QString(settings_key::saveFolder), PlistValue(folder));
    d.set(QString(settings_key::fileNamePattern), PlistValue(QStringLiteral("Typed")));
    d.set(QString(settings_key::saveFormat), PlistValue(QStringLiteral("png")));
    d.remove(QString::fromLatin1(EditorKeys::alwaysOnTop));

    EditorRegistry registry;
    EditorOpenRequest r;
    r.picture = desk(600, 400);
    r.pointScale = 1;
    EditorWindowController* e = registry.open(r);
    QWidget* w = e->window();
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(w); }, 10000));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == e->overlay(); }, 10000));

    // Ctrl+S typed on the keyboard saves; Alt+Ctrl+S does not.
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+s")});
    ASSERT_TRUE(waitFor([&] { return QFile::exists(QDir(folder).filePath(QStringLiteral("Typed.png"))); }, 10000));
    // (A save is made in the key's own turn; a key no shortcut takes
    // after it, the marker, reaches the window once that turn is over.)
    KeySeen marker(Qt::Key_ScrollLock);
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+s"), QStringLiteral("Scroll_Lock")});
    ASSERT_TRUE(waitFor([&] { return marker.seen; }, 10000)) << "the keys never reached the window";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);

    EXPECT_FALSE(above(w));
    e->toggleOnTop();
    EXPECT_TRUE(waitFor([&] { return above(w); }, 10000));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(d.boolean(QString::fromLatin1(EditorKeys::alwaysOnTop)));
    // A later editor starts above the others too.
    r.picture = desk(300, 200);
    EditorWindowController* later = registry.open(r);
    EXPECT_TRUE(waitFor([&] { return above(later->window()); }, 10000));
    e->toggleOnTop();
    EXPECT_TRUE(waitFor([&] { return !above(w); }, 10000));
    EXPECT_TRUE(w->isVisible());

    // Ctrl+W typed closes the editor in front.
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(later->window()); }, 10000));
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+w")});
    EXPECT_TRUE(waitFor([&] { return registry.openEditors().size() == 1; }, 10000));
    e->close();
    d.remove(QString::fromLatin1(EditorKeys::alwaysOnTop));
}

} // namespace
} // namespace tw::test
