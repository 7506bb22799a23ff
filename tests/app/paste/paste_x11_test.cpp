// Pastes into the program's fields in a private X session, made with the
// real keyboard and mouse (xdotool): Ctrl+V, a middle click, and a right
// click then the menu's Paste, into a text mark being typed on the editor's
// canvas, History's search and the Settings' file-name pattern, while the
// text's owner is silent (a stopped xclip), trickles it over in small slow
// pieces, answers at once, or is this program. The text arrives, or the
// field stays as it was and the reader's sentence shows beside it; the GUI
// thread is never held meanwhile (judged by the hold meter, the owner still
// held); the canvas keeps its picture and every mark.
#include "app/edit_keys.h"
#include "editor/canvas/view/annotation_overlay_view.h"
#include "editor/canvas/view/mark_text_view.h"
#include "history/history_store.h"
#include "history/window/history_window.h"
#include "settings/settings_window.h"
#include "support/held_clipboard.h"
#include "support/hold_watch.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/http.h"
#include "upload/s3_settings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace tw::test {
namespace {

// xdotool, started off the GUI thread, whose own holds the meter judges.
void xdotool(const QStringList& args) { outputAside(QStringLiteral("xdotool"), args); }

enum class Way { ctrlV, middleClick, menuPaste };
enum class Part { textMark, historySearch, settingsPattern };
enum class Owner { silent, trickling, answering, ours };

const char* name(Way w) {
    switch (w) {
    case Way::ctrlV: return "ctrl_v";
    case Way::middleClick: return "middle_click";
    case Way::menuPaste: return "menu_paste";
    }
    return "";
}
const char* name(Part p) {
    switch (p) {
    case Part::textMark: return "text_mark";
    case Part::historySearch: return "history_search";
    case Part::settingsPattern: return "settings_pattern";
    }
    return "";
}
const char* name(Owner o) {
    switch (o) {
    case Owner::silent: return "silent";
    case Owner::trickling: return "trickling";
    case Owner::answering: return "answering";
    case Owner::ours: return "ours";
    }
    return "";
}

// What is pasted: more than one piece of a trickle, and not ASCII only.
const QByteArray kPasted = "pasted w\xc3\xb6rds, slowly";

class Paste : public ::testing::TestWithParam<std::tuple<Way, Part, Owner>> {
protected:
    static void SetUpTestSuite() {
        Defaults::setStandard(Defaults::inMemory());
        EditKeys::install();

        canvasWindow = new QWidget;
        auto* layout = new QVBoxLayout(canvasWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        canvas = new AnnotationOverlayView(canvasWindow);
        layout->addWidget(canvas);
        canvasWindow->setGeometry(40, 60, 640, 420);
        QImage picture(600, 380, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        canvas->controller().setBaseImage(picture);
        canvas->controller().setPointScale(1);
        canvas->controller().setZoomScale(1);
        canvasWindow->show();

        store = *HistoryStore::open(freshDir(QStringLiteral("history")) + QStringLiteral("/history.sqlite"));
        HistoryWindow::Env historyEnv;
        historyEnv.defaults = &Defaults::standard();
        history = new HistoryWindow(store, std::move(historyEnv));

        SettingsEnv env;
        env.loginAvailable = [] { return true; };
        env.loginIsOn = [] { return false; };
        env.setLogin = [](bool) -> Result<void> { return {}; };
        env.distribution = Distribution::Direct;
        settings = new SettingsWindow(Defaults::standard(), std::make_shared<InMemoryS3SecretStore>(),
                                      HttpSession::shared(), std::move(env));
    }
    static void TearDownTestSuite() {
        delete settings;
        delete history;
        delete canvasWindow;
        store.reset();
        Defaults::setStandard(nullptr);
    }

    CanvasController& c() const { return canvas->controller(); }

    // Brings the part's window to the front with the keyboard, the part
    // holding `start` with its cursor at the end.
    void prepare(Part part, const QString& start) {
        QWidget* window = nullptr;
        switch (part) {
        case Part::textMark:
            window = canvasWindow;
            break;
        case Part::historySearch:
            history->showAndFocus();
            window = history->window();
            break;
        case Part::settingsPattern:
            settings->showAndFocus(2);
            window = settings->window();
            break;
        }
        window->raise();
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return activeWindowId() == hexWindowId(window); }, 10000)) << "never in front";
        if (part == Part::textMark) {
            // A text being typed, where no mark is yet.
            const double y = 340 - 36 * double(c().annotations().size() % 9);
            c().setTool(AnnotationTool::text);
            c().openTextEditor(Point(20 + 300 * double(c().annotations().size() / 9 % 2), y), std::nullopt, std::nullopt);
            ASSERT_TRUE(canvas->textView());
            ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == canvas->textView(); }, 10000));
            xdotool({QStringLiteral("type"), start});
            ASSERT_TRUE(waitFor([&] { return text(part) == start; }, 10000)) << text(part).toStdString();
        } else {
            QLineEdit* field = part == Part::historySearch ? history->searchField() : settings->patternField();
            field->setText(start);
            field->setFocus(Qt::OtherFocusReason);
            field->setCursorPosition(int(start.size()));
            ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }, 10000));
        }
    }

    QWidget* field(Part part) const {
        switch (part) {
        case Part::textMark: return canvas->textView();
        case Part::historySearch: return history->searchField();
        case Part::settingsPattern: return settings->patternField();
        }
        return nullptr;
    }
    QString text(Part part) const {
        if (part == Part::textMark) return canvas->textView() ? canvas->textView()->toPlainText() : QString();
        return qobject_cast<QLineEdit*>(field(part))->text();
    }
    // Just past the end of the text, where a click leaves the cursor at its end.
    QPoint pastTheEnd(Part part) const {
        if (part == Part::textMark) {
            MarkTextView* view = canvas->textView();
            return view->viewport()->mapToGlobal(view->cursorRect().center() + QPoint(3, 0));
        }
        QWidget* f = field(part);
        return f->mapToGlobal(f->inputMethodQuery(Qt::ImCursorRectangle).toRect().center() + QPoint(3, 0));
    }

    static inline QWidget* canvasWindow = nullptr;
    static inline AnnotationOverlayView* canvas = nullptr;
    static inline std::shared_ptr<HistoryStore> store;
    static inline HistoryWindow* history = nullptr;
    static inline SettingsWindow* settings = nullptr;
};

TEST_P(Paste, TheTextArrivesOrTheFailureIsSaidAndTheGuiThreadIsNeverHeld) {
    const auto [way, part, owner] = GetParam();
    const QString start = part == Part::textMark ? QStringLiteral("Hi ") : QStringLiteral("ab");
    ASSERT_NO_FATAL_FAILURE(prepare(part, start));
    const QPoint at = pastTheEnd(part);
    const std::size_t marks = c().annotations().size();
    const qint64 picture = c().baseImage().cacheKey();

    // A middle click pastes the text selected last; the others, the clipboard.
    const bool primary = way == Way::middleClick;
    // Neither is this program's from an earlier row: the owner below takes it from no one.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    std::unique_ptr<XclipOwner> xclip;
    std::unique_ptr<TricklingOwner> trickle;
    switch (owner) {
    case Owner::silent:
    case Owner::answering:
        xclip = std::make_unique<XclipOwner>(primary ? QStringLiteral("primary") : QStringLiteral("clipboard"), kPasted,
                                             owner == Owner::silent);
        ASSERT_TRUE(xclip->held()) << "xclip never held the text";
        break;
    case Owner::trickling:
        trickle = std::make_unique<TricklingOwner>(primary ? "PRIMARY" : "CLIPBOARD", "UTF8_STRING", kPasted, 3, 100);
        break;
    case Owner::ours:
        QGuiApplication::clipboard()->setText(QString::fromUtf8(kPasted), primary ? QClipboard::Selection : QClipboard::Clipboard);
        break;
    }

    HoldWatch watch;
    switch (way) {
    case Way::ctrlV: xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}); break;
    case Way::middleClick:
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                           QStringLiteral("click"), QStringLiteral("2")});
        break;
    case Way::menuPaste: {
        // Never where the last row's right click was: two in a row there
        // would make a double click, which closes the menu the first opened.
        static int menus = 0;
        const QPoint click = at + QPoint(part == Part::textMark ? 0 : 24 * (menus++ % 2), 0);
        xdotool({QStringLiteral("mousemove"), QString::number(click.x()),
                                           QString::number(click.y()), QStringLiteral("click"), QStringLiteral("3")});
        QAction* paste = nullptr;
        ASSERT_TRUE(waitFor([&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            paste = nullptr;
            for (QAction* a : menu ? menu->actions() : QList<QAction*>())
                if (a->text().startsWith(QStringLiteral("&Paste"))) paste = a;
            return paste && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
        }, 10000)) << "the field's menu did not open";
        EXPECT_TRUE(paste->isEnabled());
        // Its Paste, by its underlined letter: keys go to the open menu.
        xdotool({QStringLiteral("key"), QStringLiteral("p")});
        break;
    }
    }

    const QString pasted = QString::fromUtf8(kPasted);
    if (owner == Owner::silent) {
        const QString said = primary ? QStringLiteral("The program that holds the selected text did not answer.")
                                     : QStringLiteral("The program that holds the clipboard did not answer.");
        EXPECT_TRUE(waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == said; }, 30000))
            << "the failure was not said; the tooltip: " << QToolTip::text().toStdString();
        EXPECT_EQ(text(part), start);
    } else {
        EXPECT_TRUE(waitFor([&] { return text(part) == start + pasted; }, 30000)) << text(part).toStdString();
        if (trickle) {
            EXPECT_TRUE(trickle->sentAll());
            EXPECT_GE(trickle->pieces(), 5) << "not handed over in pieces";
        }
    }
    // Only now is the owner let go.
    xclip.reset();
    trickle.reset();
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();

    if (part == Part::textMark) {
        // Kept as a mark beside every earlier one, on the same picture.
        const QString typed = text(part);
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(waitFor([&] { return c().annotations().size() == marks + 1; }, 10000));
        EXPECT_EQ(c().annotations().back().text, std::optional<QString>(typed.trimmed()));
        EXPECT_EQ(c().baseImage().cacheKey(), picture);
    }
    QToolTip::hideText();
}

// Ctrl on the V key of a layout whose letters are not Latin (X keycode 55
// types "м" on a Russian one), which only the program's editing keys read
// as a paste: in the background too.
TEST_F(Paste, CtrlVOnALayoutWithoutLatinLettersPastesInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(prepare(Part::historySearch, QStringLiteral("ab")));
    QLineEdit* field = history->searchField();
    HeldClipboard owner("UTF8_STRING", "cd");
    HoldWatch watch;
    QKeyEvent press(QEvent::KeyPress, 0x041c, Qt::ControlModifier, 55, 0, 0, QString::fromUtf8("\xd0\xbc"));
    QApplication::sendEvent(field, &press);
    ASSERT_TRUE(waitFor([&] { return owner.asked() > 0; }, 10000)) << "the text was never asked for";
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    owner.release();
    EXPECT_TRUE(waitFor([&] { return field->text() == QStringLiteral("abcd"); }, 10000)) << field->text().toStdString();
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Paste,
    ::testing::Combine(::testing::Values(Way::ctrlV, Way::middleClick, Way::menuPaste),
                       ::testing::Values(Part::textMark, Part::historySearch, Part::settingsPattern),
                       ::testing::Values(Owner::silent, Owner::trickling, Owner::answering, Owner::ours)),
    [](const ::testing::TestParamInfo<std::tuple<Way, Part, Owner>>& info) {
        return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param)) + "_" +
               name(std::get<2>(info.param));
    });

} // namespace
} // namespace tw::test
