/*
 * Checks the editing keys in two stages: the decision that turns a key press into an action, then
 * the installed filter that carries it out on the focused text field. The decision depends only on
 * its arguments: the typed character, the key number, the modifiers and whether the field is
 * secure. The filter test is one sequence over a shared field and clipboard, so its steps must
 * keep their order.
 */
#include "app/edit_keys.h"
#include "core/shortcut.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

using tw::EditKeys;
using tw::Shortcut;
using A = EditKeys::Action;

TEST(EditKeys, Decisions) {
    constexpr uint32_t cmd = Shortcut::command, sh = Shortcut::shift, opt = Shortcut::option,
                       ctl = Shortcut::control;
    struct Case {
        const char* chars;  // nullptr: none
        uint32_t key, mods;
        bool secure;
        std::optional<A> want;
    };
    // Secure fields refuse cut and copy but still take paste and select all. Shift is accepted
    // only with Z, where it turns undo into redo. The "с" with key 8 is Cyrillic, so it is the key
    // number that makes it copy; with no character at all, the same key gives nothing.
    const Case cases[] = {
        {"z", 6, cmd, false, A::undo},
        {"z", 6, cmd | sh, false, A::redo},
        {"Z", 6, cmd | sh | 0x10000, false, A::redo},  // Caps Lock ignored
        {"x", 7, cmd, false, A::cut},
        {"x", 7, cmd, true, std::nullopt},
        {"c", 8, cmd, false, A::copy},
        {"c", 8, cmd, true, std::nullopt},
        {"v", 9, cmd, true, A::paste},
        {"a", 0, cmd, true, A::selectAll},
        {"c", 8, cmd | sh, false, std::nullopt},
        {"c", 8, cmd | ctl, false, std::nullopt},
        {"c", 8, cmd | opt, false, std::nullopt},
        {"c", 8, 0, false, std::nullopt},
        {"я", 6, cmd, false, A::undo},        // non-Latin layout: the key's US letter
        {"с", 8, cmd, false, A::copy},
        {"й", 12, cmd, false, std::nullopt},  // not in the fallback table
        {nullptr, 8, cmd, false, std::nullopt},
        {"q", 12, cmd, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Left without a value for nullptr, which is not the same as an empty string.
        std::optional<QString> chars;
        if (c.chars)
            chars = QString::fromUtf8(c.chars);
        EXPECT_EQ(EditKeys::action(chars, c.key, c.mods, c.secure), c.want) << (c.chars ? c.chars : "none");
    }
}

TEST(EditKeys, FilterActsOnTextFieldsOnly) {
    EditKeys::install();
    // A second install must change nothing: the paste at the end is expected to act once.
    EditKeys::install();
    ASSERT_TRUE(EditKeys::isInstalled());
    QLineEdit password;
    password.setEchoMode(QLineEdit::Password);
    password.setText(QStringLiteral("secret"));
    password.show();
    QApplication::setActiveWindow(&password);
    password.setFocus();
    // Without focus on the field the key events below would prove nothing, so the test stops here.
    ASSERT_EQ(QApplication::focusWidget(), &password);
    QApplication::clipboard()->setText(QStringLiteral("before"));

    // Ctrl+Alt on the A key is no editing key.
    QKeyEvent ctrlAltA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, 38, 0, 0);
    QApplication::sendEvent(&password, &ctrlAltA);
    // Has to be checked before the real select all, while nothing is selected yet.
    EXPECT_FALSE(password.hasSelectedText());
    // Ctrl on the A key (X keycode 38) of a Russian layout, which types "ф": still select all.
    QKeyEvent selectAll(QEvent::KeyPress, 0x0424, Qt::ControlModifier, 38, 0, 0);
    QApplication::sendEvent(&password, &selectAll);
    EXPECT_EQ(password.selectedText(), QStringLiteral("secret"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&password, &copy);
    // The whole password is selected at this point, so an unchanged clipboard shows that the copy
    // was refused.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(&password, &paste);
    // The paste replaces the selection made above, so the result is "before" and not
    // "secretbefore".
    EXPECT_EQ(password.text(), QStringLiteral("before"));
}
