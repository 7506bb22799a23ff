// Drags of another program (a drag-protocol source on a connection and a
// thread of its own) over our windows in a private X session. Qt never sees
// one: each part says from the offered types alone whether it takes it,
// nothing is fetched while a drag passes over, a drop no part takes is
// refused without a request, and a drop taken is asked for on a connection
// that is not the GUI thread's. Text goes into editable fields where it was
// dropped; what is said to be or grows past the bound is refused.
#include "e2e/drop/xdnd_source.h"
#include "platform/clipboard.h"
#include "platform/drag_in.h"
#include "platform/drag_in_text.h"
#include "platform/selection_reader.h"
#include "support/drop_target.h"
#include "support/held_clipboard.h"
#include "support/test_env.h"
#include "system/async.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTextEdit>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace tw::test {
namespace {

// A part that takes pictures, as the editor's canvas does: what it read.
class PictureSpot : public QLabel {
public:
    PictureSpot() {
        setText(QStringLiteral("pictures"));
        setMinimumHeight(60);
        drag::takeOutsideDrops(
            this,
            [this](QWindow* w, const QStringList& offered, QPoint at) {
                return window()->windowHandle() == w && rect().contains(mapFromGlobal(at)) &&
                       offered.contains(QStringLiteral("image/png"));
            },
            [this](const drag::OutsideDrop& drop) {
                drag::readOutsideDrop(
                    drop, [](const QStringList&) { return QStringList{QStringLiteral("image/png")}; }, this,
                    [this](const Result<clipboard::Contents>& read) {
                        if (read)
                            bytes = read->data->data(QStringLiteral("image/png"));
                        else
                            refused = read.error().text;
                    });
            });
    }
    std::optional<QByteArray> bytes;
    std::optional<QString> refused;
};

// One window with a part of each kind that a drag may pass over.
class Parts : public QWidget {
public:
    Parts() {
        auto* box = new QVBoxLayout(this);
        line = new QLineEdit(QStringLiteral("start"));
        readOnly = new QLineEdit(QStringLiteral("read only"));
        readOnly->setReadOnly(true);
        plain = new QPlainTextEdit(QStringLiteral("typed"));
        shownText = new QTextEdit(QStringLiteral("shown only"));
        shownText->setReadOnly(true);
        spin = new QSpinBox;
        spin->setValue(1);
        picture = new PictureSpot;
        label = new QLabel(QStringLiteral("a label"));
        qtTarget = new DropTarget;
        for (QWidget* w : std::initializer_list<QWidget*>{line, readOnly, plain, shownText, spin, picture, label, qtTarget})
            box->addWidget(w);
        resize(420, 680);
    }
    QLineEdit* line;
    QLineEdit* readOnly;
    QPlainTextEdit* plain;
    QTextEdit* shownText;  // as a pinned text shows it
    QSpinBox* spin;
    PictureSpot* picture;
    QLabel* label;
    DropTarget* qtTarget;
};

class DragIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { drag::takeTextDrops(qApp); }
    void SetUp() override {
        parts = std::make_unique<Parts>();
        parts->show();
        ASSERT_TRUE(waitShown(*parts));
    }
    static QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
    xcb_window_t window() const { return xcb_window_t(parts->winId()); }
    // A drag entered at the middle of `w`: the answer it was given.
    std::optional<bool> enter(XdndSource& source, QWidget* w) {
        source.enterAt(window(), centreOf(w));
        waitFor([&] { return source.status().has_value(); }, 20000);
        return source.status();
    }
    std::unique_ptr<Parts> parts;
};

// What a drop on a part gives that part.
struct Case {
    const char* name;
    std::function<QWidget*(Parts&)> part;
    QList<QByteArray> types;
    XdndSource::Answer answer;
    QByteArray data;
    bool taken;                                  // the drag is taken, the drop asked for
    std::function<bool(Parts&)> holds = nullptr;  // what the part holds once the drop is read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DragInCases : public DragIn, public ::testing::WithParamInterface<Case> {};

TEST_P(DragInCases, TakenOrRefusedByTheOfferAloneAndReadOffTheGuiThread) {
    const Case& c = GetParam();
    XdndSource source(c.types, c.answer, c.data);
    QWidget* part = c.part(*parts);
    ASSERT_EQ(enter(source, part), std::optional<bool>(c.taken)) << "the answer to the drag";
    source.drop();
    if (!c.taken) {
        ASSERT_TRUE(waitFor([&] { return source.finished().has_value(); }));
        EXPECT_EQ(source.finished(), std::optional<bool>(false));
        EXPECT_EQ(source.asked(), 0) << "a drop no part takes is never asked for";
    } else if (c.answer == XdndSource::Answer::never) {
        ASSERT_TRUE(waitFor([&] { return source.asked() == 1; }));
        EXPECT_FALSE(source.finished().has_value()) << "still waiting for the data";
    } else {
        ASSERT_TRUE(waitFor([&] { return source.finished().has_value(); }));
        EXPECT_EQ(source.finished(), std::optional<bool>(true));
        EXPECT_TRUE(waitFor([&] { return c.holds(*parts); })) << "what the part holds is not what was dropped";
    }
    for (const xcb_window_t asker : source.askers())
        EXPECT_FALSE(source.sameClient(asker, window())) << "asked for on the GUI thread's connection";
    EXPECT_EQ(parts->qtTarget->moves + parts->qtTarget->drops, 0) << "Qt saw another program's drag";
}

QWidget* line(Parts& p) { return p.line; }
QWidget* plain(Parts& p) { return p.plain->viewport(); }

INSTANTIATE_TEST_SUITE_P(
    Parts, DragInCases,
    ::testing::Values(
        Case{"line_edit_text", line, {"UTF8_STRING", "text/plain"}, XdndSource::Answer::atOnce, "dropped ",
             true, [](Parts& p) { return p.line->text().contains(QStringLiteral("dropped ")); }},
        Case{"line_edit_never_answers", line, {"text/plain"}, XdndSource::Answer::never, {}, true},
        Case{"line_edit_latin1", line, {"STRING"}, XdndSource::Answer::atOnce, "caf\xe9", true,
             [](Parts& p) { return p.line->text().contains(QString::fromUtf8("café")); }},
        Case{"line_edit_picture_only", line, {"image/png"}, XdndSource::Answer::atOnce, "png", false},
        Case{"read_only_line_edit", [](Parts& p) -> QWidget* { return p.readOnly; }, {"text/plain"},
             XdndSource::Answer::atOnce, "x", false},
        Case{"plain_text_edit", plain, {"text/plain;charset=utf-8"}, XdndSource::Answer::atOnce, "more ", true,
             [](Parts& p) { return p.plain->toPlainText().contains(QStringLiteral("more ")); }},
        Case{"read_only_text_view", [](Parts& p) -> QWidget* { return p.shownText->viewport(); }, {"text/plain"},
             XdndSource::Answer::atOnce, "x", false},
        // Its field takes no drops of Qt's own either.
        Case{"spin_box_field", [](Parts& p) -> QWidget* { return p.spin; }, {"text/plain"}, XdndSource::Answer::atOnce,
             "5", false},
        Case{"picture_part", [](Parts& p) -> QWidget* { return p.picture; }, {"image/png", "text/plain"},
             XdndSource::Answer::atOnce, "\x89PNG-bytes", true,
             [](Parts& p) { return p.picture->bytes == QByteArray("\x89PNG-bytes"); }},
        Case{"picture_part_never_answers", [](Parts& p) -> QWidget* { return p.picture; }, {"image/png"},
             XdndSource::Answer::never, {}, true},
        Case{"picture_part_offered_text", [](Parts& p) -> QWidget* { return p.picture; }, {"text/plain"},
             XdndSource::Answer::atOnce, "x", false},
        Case{"label", [](Parts& p) -> QWidget* { return p.label; }, {"text/plain", "image/png"},
             XdndSource::Answer::atOnce, "x", false},
        Case{"widget_that_takes_drops_itself", [](Parts& p) -> QWidget* { return p.qtTarget; }, {"text/uri-list"},
             XdndSource::Answer::atOnce, "file:///tmp/x.png\r\n", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A drag that only passes over a field that takes it, and leaves: nothing is asked for.
TEST_F(DragIn, PassingOverAFieldAsksForNothing) {
    XdndSource source({"text/plain", "UTF8_STRING"}, XdndSource::Answer::atOnce, "passing");
    ASSERT_EQ(enter(source, parts->plain->viewport()), std::optional<bool>(true));
    for (QWidget* w : std::initializer_list<QWidget*>{parts->line, parts->spin, parts->label, parts->plain->viewport()})
        source.moveTo(centreOf(w));
    spin(300);
    source.leave();
    spin(300);
    EXPECT_EQ(source.asked(), 0);
    EXPECT_EQ(parts->plain->toPlainText(), QStringLiteral("typed"));
    EXPECT_FALSE(source.finished().has_value());
}

// A transfer that says it is of 3 GB is refused as it says so: the
// dragging program never sends a piece, and is told the drop was not taken.
TEST_F(DragIn, ADropSaidToBeLargerThanTheBoundIsRefusedBeforeAByteComes) {
    XdndSource source({"image/png"}, XdndSource::Answer::trickle, {}, 3u << 30);
    ASSERT_EQ(enter(source, parts->picture), std::optional<bool>(true));
    source.drop();
    ASSERT_TRUE(waitFor([&] { return parts->picture->refused.has_value(); }, 30000));
    EXPECT_EQ(*parts->picture->refused, QStringLiteral("The dropped data holds more than 2 GB, more than Tarnwick reads."));
    EXPECT_EQ(source.pieces(), 0);
    EXPECT_TRUE(waitFor([&] { return source.finished().has_value(); }));
    EXPECT_EQ(source.finished(), std::optional<bool>(false));
    EXPECT_FALSE(parts->picture->bytes.has_value());
}

// More text than a field takes: refused, said beside the field, the field as it was.
TEST_F(DragIn, MoreTextThanAFieldTakesIsRefusedAndSaid) {
    XdndSource source({"UTF8_STRING"}, XdndSource::Answer::atOnce, QByteArray(int(drag::kTextDropBound) + 1, 'w'));
    ASSERT_EQ(enter(source, parts->line), std::optional<bool>(true));
    source.drop();
    ASSERT_TRUE(waitFor([&] { return source.finished().has_value(); }, 30000));
    EXPECT_EQ(source.finished(), std::optional<bool>(false));
    EXPECT_TRUE(waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("The dropped data holds more than 1 MB, more than Tarnwick reads."));
    EXPECT_EQ(parts->line->text(), QStringLiteral("start"));
}

// The reader itself, with a bound of 1 MB: an answer said to be larger, one
// larger than it in one go, two together larger than it, and a transfer
// that said little and floods on are each refused with the bound's
// sentence; the flood is cut as it passes the bound.
TEST_F(DragIn, TheReaderNeverHoldsMoreThanItsBound) {
    constexpr qint64 bound = qint64(1) << 20;
    struct Bound {
        const char* name;
        QList<QByteArray> targets;
        XdndSource::Answer answer;
        QByteArray data;
        uint32_t announced;
        bool refused;
    };
    const Bound cases[] = {
        {"said to be larger", {"image/png"}, XdndSource::Answer::trickle, {}, uint32_t(bound + 1), true},
        {"larger in one go", {"image/png"}, XdndSource::Answer::atOnce, QByteArray(int(bound) + 4, 'p'), 0, true},
        {"two together larger", {"image/png", "image/bmp"}, XdndSource::Answer::atOnce, QByteArray(600 << 10, 'p'), 0, true},
        {"one within it", {"image/png"}, XdndSource::Answer::atOnce, QByteArray(600 << 10, 'p'), 0, false},
        {"said little, floods on", {"image/png"}, XdndSource::Answer::flood, {}, 1024, true},
    };
    for (const Bound& b : cases) {
        SCOPED_TRACE(b.name);
        constexpr int piece = 64 << 10;
        XdndSource source(b.targets, b.answer, b.data, b.announced, piece);
        QStringList targets;
        for (const QByteArray& t : b.targets) targets << QString::fromLatin1(t);
        const Result<x11::SelectionRead> read = x11::readDropped(targets, XCB_CURRENT_TIME, 5000, bound);
        if (!b.refused) {
            ASSERT_TRUE(read) << read.error().text.toStdString();
            ASSERT_EQ(read->data.size(), 1u);
            EXPECT_EQ(read->data.front().second, b.data);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, QStringLiteral("The dropped data holds more than 1 MB, more than Tarnwick reads."));
        // The piece that passed it, and the one its refusal asked for, at most.
        EXPECT_LE(qint64(source.pieces()) * piece, bound + 2 * piece) << "taken past the bound";
        if (b.answer == XdndSource::Answer::trickle) {
            EXPECT_EQ(source.pieces(), 0) << "a piece was sent after the size was refused";
        }
    }
}

// Clipboard reads held by an owner that never hands its picture over (and
// given all the time in the world), more of them than there are cores: a
// picture dropped meanwhile is read at once beside them, while they still
// wait.
TEST_F(DragIn, ADropIsReadBesideClipboardReadsThatHang) {
    HeldClipboard held("image/png", "held picture");
    const int reads = QThread::idealThreadCount() + 2;
    auto ended = std::make_shared<std::atomic<int>>(0);
    const auto letGo = qScopeGuard([&] {
        held.release();
        EXPECT_TRUE(waitFor([&] { return *ended == reads; }, 60000));
    });
    for (int i = 0; i < reads; ++i)
        startRead([ended] {
            constexpr int kForGood = 10 * 60 * 1000;
            (void)x11::readClipboard([](const QStringList&) { return QStringList{QStringLiteral("image/png")}; },
                                     kForGood, qint64(1) << 20, kForGood);
            ++*ended;
        });
    ASSERT_TRUE(waitFor([&] { return held.asked() == reads; }, 60000)) << held.asked() << " of " << reads;

    XdndSource source({"image/png"}, XdndSource::Answer::atOnce, "dropped picture");
    ASSERT_EQ(enter(source, parts->picture), std::optional<bool>(true));
    source.drop();
    EXPECT_TRUE(waitFor([&] { return parts->picture->bytes.has_value(); }, 60000)) << "the drop waited behind the clipboard";
    EXPECT_EQ(parts->picture->bytes, std::optional<QByteArray>("dropped picture"));
    EXPECT_EQ(*ended, 0) << "the clipboard reads were still held";
}

} // namespace
} // namespace tw::test
