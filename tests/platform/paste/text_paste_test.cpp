// Pastes into every kind of text field in a private X session, made with
// the real keyboard and mouse (xdotool): each kind takes the text in the
// background while the owner holds it back (the GUI thread never held, by
// the hold meter); a middle click takes the selected text, not the
// clipboard; our own clipboard goes in at once; more than a field takes is
// refused and said; a paste whose field lost the keyboard meanwhile lands
// nowhere; the field menus offer Paste without asking the clipboard; and
// what our fields select and copy still reaches other programs.
#include "platform/text_paste.h"
#include "support/held_clipboard.h"
#include "support/hold_watch.h"
#include "support/test_env.h"
#include "system/async.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace tw::test {
namespace {

class Fields : public QWidget {
public:
    Fields() {
        auto* box = new QVBoxLayout(this);
        line = new QLineEdit;
        other = new QLineEdit;
        plain = new QPlainTextEdit;
        rich = new QTextEdit;
        spin = new QSpinBox;
        spin->setRange(0, 1000);
        combo = new QComboBox;
        combo->setEditable(true);
        password = new QLineEdit;
        password->setEchoMode(QLineEdit::Password);
        readOnly = new QLineEdit(QStringLiteral("shown only"));
        readOnly->setReadOnly(true);
        for (QWidget* w : std::initializer_list<QWidget*>{line, other, plain, rich, spin, combo, password, readOnly})
            box->addWidget(w);
        setGeometry(100, 80, 420, 640);
    }
    QLineEdit* line;
    QLineEdit* other;
    QPlainTextEdit* plain;
    QTextEdit* rich;
    QSpinBox* spin;
    QComboBox* combo;
    QLineEdit* password;
    QLineEdit* readOnly;
};

// xdotool, started off the GUI thread, whose own holds the meter judges.
void xdotool(const QStringList& args) { outputAside(QStringLiteral("xdotool"), args); }

void clickAt(QPoint p, int button) {
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"),
             QString::number(button)});
}

// Every read of outside data over, and what each handed back to the GUI thread run.
void readsOver() {
    EXPECT_TRUE(waitFor([] { return readPool()->activeThreadCount() == 0; }, 30000));
    drainPostedEvents();
}

class TextPaste : public ::testing::Test {
protected:
    static void SetUpTestSuite() { paste::takeTextPastes(qApp); }
    void SetUp() override {
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        fields = std::make_unique<Fields>();
        fields->show();
        fields->activateWindow();
        ASSERT_TRUE(waitShown(*fields));
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(fields.get()); }, 10000));
    }
    void TearDown() override {
        QToolTip::hideText();
        fields.reset();
    }
    // Gives `w` the keyboard, its cursor at the end.
    void focus(QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        // An editable combo box hands it to its line edit.
        ASSERT_TRUE(waitFor([&] {
            QWidget* has = QApplication::focusWidget();
            return has && (has == w || has == w->focusProxy());
        }, 10000));
    }
    static QPoint middleOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
    std::unique_ptr<Fields> fields;
};

// A kind of field: the widget that takes the keyboard, what it holds
// before, what it holds once the paste is in.
struct Kind {
    const char* name;
    std::function<QWidget*(Fields&)> widget;
    QString before;
    QByteArray pasted;
    std::function<QString(Fields&)> holds;
    QString after;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class EveryKind : public TextPaste, public ::testing::WithParamInterface<Kind> {};

TEST_P(EveryKind, TakesTheTextInTheBackgroundWhileItsOwnerHoldsItBack) {
    const Kind& k = GetParam();
    QWidget* w = k.widget(*fields);
    ASSERT_NO_FATAL_FAILURE(focus(w));
    if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->setValue(k.before.toInt());
    else if (auto* combo = qobject_cast<QComboBox*>(w)) combo->setEditText(k.before);
    else if (auto* line = qobject_cast<QLineEdit*>(w)) line->setText(k.before);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->setPlainText(k.before);
    else if (auto* rich = qobject_cast<QTextEdit*>(w)) rich->setPlainText(k.before);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->moveCursor(QTextCursor::End);
    if (auto* rich = qobject_cast<QTextEdit*>(w)) rich->moveCursor(QTextCursor::End);
    if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->findChild<QLineEdit*>()->end(false);

    HeldClipboard owner("UTF8_STRING", k.pasted);
    HoldWatch watch;
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(waitFor([&] { return owner.asked() > 0; }, 10000)) << "the text was never asked for";
    EXPECT_EQ(k.holds(*fields).toStdString(), k.before.toStdString()) << "in before it was handed over";
    owner.release();
    EXPECT_TRUE(waitFor([&] { return k.holds(*fields) == k.after; }, 10000)) << k.holds(*fields).toStdString();
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EveryKind,
    ::testing::Values(
        Kind{"line_edit", [](Fields& f) -> QWidget* { return f.line; }, QStringLiteral("start "), "pasted",
             [](Fields& f) { return f.line->text(); }, QStringLiteral("start pasted")},
        Kind{"password", [](Fields& f) -> QWidget* { return f.password; }, QStringLiteral("se"), "cret",
             [](Fields& f) { return f.password->text(); }, QStringLiteral("secret")},
        Kind{"plain_text_edit", [](Fields& f) -> QWidget* { return f.plain; }, QStringLiteral("one\n"), "two\nthree",
             [](Fields& f) { return f.plain->toPlainText(); }, QStringLiteral("one\ntwo\nthree")},
        Kind{"text_edit", [](Fields& f) -> QWidget* { return f.rich; }, QStringLiteral("rich "), "<b>plain</b>",
             [](Fields& f) { return f.rich->toPlainText(); }, QStringLiteral("rich <b>plain</b>")},
        Kind{"spin_box", [](Fields& f) -> QWidget* { return f.spin; }, QStringLiteral("1"), "42",
             [](Fields& f) { return QString::number(f.spin->value()); }, QStringLiteral("142")},
        Kind{"editable_combo_box", [](Fields& f) -> QWidget* { return f.combo; }, QStringLiteral("ab"), "c\xc3\xa9",
             [](Fields& f) { return f.combo->currentText(); }, QString::fromUtf8("abc\xc3\xa9")}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A middle click takes the text selected last, where it was clicked; what
// our fields select and copy goes to other programs as before.
TEST_F(TextPaste, AMiddleClickPastesTheSelectedTextAndOurSelectionsStillReachOthers) {
    XclipOwner clipboard(QStringLiteral("clipboard"), "not this", false);
    ASSERT_TRUE(clipboard.held());
    // Text selected in another program.
    {
        XclipOwner selected(QStringLiteral("primary"), "elsewhere", false);
        ASSERT_TRUE(selected.held());
        fields->line->setText(QStringLiteral("from "));
        HoldWatch watch;
        clickAt(fields->line->mapToGlobal(QPoint(fields->line->width() - 8, fields->line->height() / 2)), 2);
        EXPECT_TRUE(waitFor([&] { return fields->line->text() == QStringLiteral("from elsewhere"); }, 10000))
            << fields->line->text().toStdString();
        EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
    }

    fields->other->setText(QStringLiteral("pick me"));
    // Selected with the mouse, as a user selects: ours for other programs to paste.
    QLineEdit* other = fields->other;
    other->setCursorPosition(0);
    const QPoint start = other->mapToGlobal(other->inputMethodQuery(Qt::ImCursorRectangle).toRect().center());
    other->end(false);
    const QPoint end = other->mapToGlobal(other->inputMethodQuery(Qt::ImCursorRectangle).toRect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(start.x() - 1), QString::number(start.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(end.x() + 2),
             QString::number(end.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return other->selectedText() == QStringLiteral("pick me"); }, 10000))
        << other->selectedText().toStdString();
    EXPECT_TRUE(waitFor([] {
        return outputAside(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}) ==
               "pick me";
    }, 10000)) << "our selection did not reach other programs";

    // Into the first field where it was clicked: at its end.
    fields->line->setText(QStringLiteral("say "));
    HoldWatch watch;
    clickAt(fields->line->mapToGlobal(QPoint(fields->line->width() - 8, fields->line->height() / 2)), 2);
    EXPECT_TRUE(waitFor([&] { return fields->line->text() == QStringLiteral("say pick me"); }, 10000))
        << fields->line->text().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), fields->line);

    // Copied with the keys, ours again for other programs.
    fields->line->selectAll();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
    EXPECT_TRUE(waitFor([] {
        return outputAside(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}) ==
               "say pick me";
    }, 10000)) << "our copy did not reach other programs";
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

// Our own clipboard and selection go in before the paste returns.
TEST_F(TextPaste, OurOwnClipboardGoesInAtOnce) {
    ASSERT_NO_FATAL_FAILURE(focus(fields->plain));
    QGuiApplication::clipboard()->setText(QStringLiteral("ours"), QClipboard::Clipboard);
    QGuiApplication::clipboard()->setText(QStringLiteral("selected"), QClipboard::Selection);
    ASSERT_TRUE(paste::pasteInto(fields->plain));
    EXPECT_EQ(fields->plain->toPlainText().toStdString(), "ours");
    ASSERT_TRUE(paste::pasteInto(fields->plain, clipboard::Board::selection));
    EXPECT_EQ(fields->plain->toPlainText().toStdString(), "oursselected");
    // Not a field that takes text.
    EXPECT_FALSE(paste::pasteInto(fields->readOnly));
    EXPECT_FALSE(paste::pasteInto(fields.get()));
    EXPECT_EQ(fields->readOnly->text().toStdString(), "shown only");
}

// More than a field takes: refused as the owner says its size, said beside
// the cursor; the field as it was.
TEST_F(TextPaste, MoreTextThanAFieldTakesIsRefusedAndSaid) {
    ASSERT_NO_FATAL_FAILURE(focus(fields->line));
    fields->line->setText(QStringLiteral("kept"));
    XclipOwner owner(QStringLiteral("clipboard"), QByteArray(int(paste::kTextPasteBound) + 1, 'w'), false);
    ASSERT_TRUE(owner.held());
    HoldWatch watch;
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    EXPECT_TRUE(waitFor([] {
        return QToolTip::isVisible() &&
               QToolTip::text() == QStringLiteral("The clipboard holds more than 1 MB, more than Tarnwick reads.");
    }, 30000)) << QToolTip::text().toStdString();
    EXPECT_EQ(fields->line->text().toStdString(), "kept");
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

// The keyboard moved to another field while the owner held the text back:
// when it comes, it lands in neither.
TEST_F(TextPaste, APasteWhoseFieldLostTheKeyboardLandsNowhere) {
    ASSERT_NO_FATAL_FAILURE(focus(fields->line));
    fields->line->setText(QStringLiteral("first"));
    fields->other->setText(QStringLiteral("second"));
    HeldClipboard owner("UTF8_STRING", "late");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(waitFor([&] { return owner.asked() > 0; }, 10000));
    clickAt(middleOf(fields->other), 1);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == fields->other; }, 10000));
    owner.release();
    readsOver();
    EXPECT_EQ(fields->line->text().toStdString(), "first");
    EXPECT_EQ(fields->other->text().toStdString(), "second");

    // Another window taking the keyboard for a while ends nothing.
    HeldClipboard again("UTF8_STRING", " later");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    ASSERT_TRUE(waitFor([&] { return again.asked() > 0; }, 10000));
    QWidget elsewhere;
    elsewhere.setGeometry(700, 80, 200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(&elsewhere); }, 10000));
    again.release();
    EXPECT_TRUE(waitFor([&] { return fields->other->text() == QStringLiteral("second later"); }, 10000))
        << fields->other->text().toStdString();
}

// A text view that its owner closes at a middle press it leaves alone (as
// the editor's canvas closed an open text mark): the release that follows
// reaches a hidden field, which takes no paste, and nothing waits for the
// selection's owner.
class ClosesOnPress : public QWidget {
public:
    ClosesOnPress() {
        auto* box = new QVBoxLayout(this);
        text = new QPlainTextEdit(QStringLiteral("typed"));
        box->addWidget(text);
        setGeometry(600, 80, 300, 200);
    }
    QPointer<QPlainTextEdit> text;

protected:
    void mousePressEvent(QMouseEvent*) override {
        if (!text) return;
        text->hide();
        text->deleteLater();
    }
};

TEST_F(TextPaste, AFieldClosedByTheMiddlePressTakesNoPasteAndNothingWaits) {
    ClosesOnPress window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitShown(window));
    XclipOwner silent(QStringLiteral("primary"), "never", true);
    ASSERT_TRUE(silent.held());
    HoldWatch watch;
    clickAt(middleOf(window.text), 2);
    EXPECT_TRUE(waitFor([&] { return window.text.isNull(); }, 10000)) << "the press never closed it";
    readsOver();
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

// The menu of each field that takes text, made without asking the
// clipboard: Paste offered; a spin box's steps kept. A read-only field
// keeps Qt's own menu, which asks nothing either.
TEST_F(TextPaste, TheFieldMenusOfferPasteWithoutAskingTheClipboard) {
    XclipOwner silent(QStringLiteral("clipboard"), "never comes", true);
    ASSERT_TRUE(silent.held());
    fields->spin->setValue(1000);
    struct Case {
        QWidget* widget;
        QStringList items;  // the names of its actions, in order
    };
    const QStringList edit{QStringLiteral("edit-undo"), QStringLiteral("edit-redo"), QString(),
                           QStringLiteral("edit-cut"), QStringLiteral("edit-copy"), QStringLiteral("edit-paste"),
                           QStringLiteral("edit-delete"), QString(), QStringLiteral("select-all")};
    const Case cases[] = {
        {fields->line, edit},
        {fields->plain, edit},
        {fields->spin, edit + QStringList{QString(), QStringLiteral("step-up"), QStringLiteral("step-down")}},
        {fields->combo, edit},
    };
    HoldWatch watch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widget->metaObject()->className());
        clickAt(middleOf(c.widget) + QPoint(-30, 0), 3);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, 10000)) << "no menu";
        QStringList names;
        for (QAction* a : menu->actions()) names << a->objectName();
        EXPECT_EQ(names, c.items);
        EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("edit-paste"))->isEnabled());
        if (c.widget == fields->spin) {
            EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("step-up"))->isEnabled()) << "at its maximum";
            EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("step-down"))->isEnabled());
        }
        menu->close();
        ASSERT_TRUE(waitFor([] { return !QApplication::activePopupWidget(); }, 10000));
    }
    clickAt(middleOf(fields->readOnly), 3);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 10000));
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->text().contains(QStringLiteral("Paste"))) << "a read-only field offers Paste";
    menu->close();
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

} // namespace
} // namespace tw::test
