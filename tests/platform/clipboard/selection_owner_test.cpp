// Our clipboard as other programs read it, served by the program's own
// selection owner: a clipboard manager reads a large grab whole, in pieces,
// while the GUI thread is held (TARGETS answered meanwhile); a reader that
// stops taking pieces is given up on its own bound while others read on;
// TIMESTAMP, MULTIPLE and the text types answer as the conventions say; a
// picture that cannot be made takes its offer back (no reader ever gets an
// empty picture); Qt's own copies and selections are taken over; another
// program taking the clipboard ends ours; and at the quit the clipboard goes
// to a clipboard manager.
#include "platform/clipboard.h"
#include "platform/selection_owner.h"
#include "support/hold_watch.h"
#include "support/selection_reader_client.h"
#include "support/test_env.h"
#include "system/log.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QPromise>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace tw::test {
namespace {

// Bytes that do not compress, as many as an 8K grab's PNG of noise holds
// (7680 x 4320, 3 a pixel): the owner hands them over as they are.
QByteArray grabOf8K() {
    QByteArray bytes(7680 * 4320 * 3, Qt::Uninitialized);
    QRandomGenerator rng(11);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// xclip reading `target`, run to its end from wherever it is called (the
// GUI thread held, or not: our owner answers on a thread of its own).
QByteArray xclipHeld(const QString& target, const QString& selection = QStringLiteral("clipboard")) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection, QStringLiteral("-t"), target, QStringLiteral("-o")});
    if (!p.waitForFinished(10000 * timeScale())) {
        p.kill();
        p.waitForFinished();
        return "(no answer)";
    }
    return p.readAllStandardOutput();
}

// xclip reading `target` while the event loop keeps turning (the GUI thread free).
QByteArray xclipTurning(const QString& target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target,
                                      QStringLiteral("-o")});
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 10000)) return "(no answer)";
    return p.readAllStandardOutput();
}

// Runs `fn` on the GUI thread from inside a handler of its event loop, as
// an event that holds it for as long as `fn` takes.
void holdingTheGuiThread(const std::function<void()>& fn) {
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] {
        fn();
        ran = true;
    });
    ASSERT_TRUE(waitFor([&] { return ran; }, 120000));
}

// Waits on the calling thread (the GUI thread, held) for `cond`.
bool waitHeld(const std::function<bool()>& cond, int ms) {
    QDeadlineTimer until(ms * timeScale());
    while (!cond()) {
        if (until.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

// Log lines written while it lives.
class Lines {
public:
    Lines() {
        Log::setSink([this](LogLevel, const QString& line) {
            std::lock_guard<std::mutex> hold(mu_);
            lines_ << line;
        });
    }
    ~Lines() { Log::setSink(nullptr); }
    bool has(const QString& part) const {
        std::lock_guard<std::mutex> hold(mu_);
        for (const QString& l : lines_)
            if (l.contains(part)) return true;
        return false;
    }

private:
    mutable std::mutex mu_;
    QStringList lines_;
};

TEST(SelectionOwner, AClipboardManagerReadsALargeGrabWholeWhileTheGuiThreadIsHeld) {
    const QByteArray png = grabOf8K();
    clipboard::setPng(png);
    clipboard::addData(QString::fromLatin1(clipboard::kMarkType), R"({"tool":"arrow"})");
    SelectionReaderClient manager;
    manager.pace(std::chrono::milliseconds(40));  // a slow reader: 40 ms before each piece
    QByteArray targets;
    bool readWhileHeld = false;
    holdingTheGuiThread([&] {
        // The GUI thread is held here until the manager has every byte.
        manager.ask("image/png");
        targets = xclipHeld(QStringLiteral("TARGETS"));
        readWhileHeld = waitHeld([&] { return manager.done(); }, 60000);
    });
    EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(targets.contains(clipboard::kMarkType));
    ASSERT_TRUE(readWhileHeld) << "the grab was not served while the GUI thread was held (" << manager.pieces()
                               << " pieces came)";
    EXPECT_FALSE(manager.refused());
    EXPECT_TRUE(manager.incremental());
    EXPECT_GT(manager.pieces(), 10);
    EXPECT_TRUE(manager.bytes() == png) << "read " << manager.bytes().size() << " of " << png.size() << " bytes";
}

TEST(SelectionOwner, AReaderThatStopsTakingPiecesIsGivenUpAndOthersReadOn) {
    Lines lines;
    x11::SelectionOwner* owner = x11::SelectionOwner::shared();
    ASSERT_TRUE(owner);
    owner->setReaderIdle(std::chrono::milliseconds(1000));
    QByteArray png(24 << 20, 'p');
    for (qsizetype i = 0; i < png.size(); i += 4096) png[i] = char(i / 4096);
    clipboard::setPng(png);
    SelectionReaderClient stalled;
    stalled.stall(true);
    stalled.ask("image/png");
    SelectionReaderClient reader;
    reader.ask("image/png");
    ASSERT_TRUE(waitFor([&] { return reader.done(); }, 30000));
    EXPECT_TRUE(reader.bytes() == png);
    // The stalled one is given up once its own bound has passed, said in the log.
    ASSERT_TRUE(waitFor([&] { return lines.has(QStringLiteral("took no piece for 1 s; its read is given up")); },
                        10000));
    EXPECT_FALSE(stalled.done());
    owner->setReaderIdle(x11::SelectionOwner::kReaderIdle);
    stalled.stall(false);
}

TEST(SelectionOwner, TimestampMultipleAndTextAnswerAsTheConventionsSay) {
    const QString text = QStringLiteral("Grüße ✓ naïve");
    clipboard::setText(text);
    EXPECT_EQ(QString::fromUtf8(xclipHeld(QStringLiteral("UTF8_STRING"))), text);
    EXPECT_EQ(QString::fromUtf8(xclipHeld(QStringLiteral("text/plain;charset=utf-8"))), text);
    EXPECT_EQ(QString::fromLatin1(xclipHeld(QStringLiteral("STRING"))), QString::fromLatin1(text.toLatin1()));
    EXPECT_EQ(QString::fromUtf8(xclipHeld(QStringLiteral("TEXT"))), text);

    // The time of our taking, as a 32-bit integer.
    SelectionReaderClient stamp;
    stamp.ask("TIMESTAMP");
    ASSERT_TRUE(waitFor([&] { return stamp.done(); }, 10000));
    ASSERT_FALSE(stamp.refused());
    EXPECT_EQ(stamp.bytes().size(), 4);
    EXPECT_EQ(stamp.type(), xcb_atom_t(XCB_ATOM_INTEGER));

    // Several targets in one request: each answered in its property, the
    // one not offered given None in the list.
    SelectionReaderClient multiple;
    const xcb_atom_t p1 = multiple.atom("TW_P1"), p2 = multiple.atom("TW_P2"), p3 = multiple.atom("TW_P3");
    multiple.ask("MULTIPLE", {multiple.atom("UTF8_STRING"), p1, multiple.atom("image/never"), p2,
                              multiple.atom("TARGETS"), p3});
    ASSERT_TRUE(waitFor([&] { return multiple.done(); }, 10000));
    ASSERT_FALSE(multiple.refused());
    EXPECT_EQ(QString::fromUtf8(multiple.property(p1)), text);
    const QByteArray pairs = multiple.property(multiple.readProperty());
    ASSERT_EQ(pairs.size(), qsizetype(6 * sizeof(uint32_t)));
    const auto* atoms = reinterpret_cast<const uint32_t*>(pairs.constData());
    EXPECT_EQ(atoms[1], p1);
    EXPECT_EQ(atoms[3], uint32_t(XCB_NONE));
    EXPECT_EQ(atoms[5], p3);
    xcb_atom_t type = XCB_NONE;
    const QByteArray listed = multiple.property(p3, &type);
    EXPECT_EQ(type, xcb_atom_t(XCB_ATOM_ATOM));
    EXPECT_GE(listed.size(), qsizetype(4 * sizeof(uint32_t)));
}

TEST(SelectionOwner, APictureThatCannotBeMadeTakesItsOfferBack) {
    drainPostedEvents();  // the stretch of what ran before ends here
    HoldWatch watch;
    QPromise<QByteArray> making;
    making.start();
    clipboard::setPngInMaking(making.future());
    // A mark added beside it grows the offer; the picture is still in making.
    clipboard::addData(QString::fromLatin1(clipboard::kMarkType), R"({"tool":"arrow"})");
    ASSERT_TRUE(clipboard::contents());
    EXPECT_TRUE(clipboard::inMaking(clipboard::contents()));
    std::optional<bool> whole;
    QObject context;
    clipboard::whenMade(clipboard::contents(), &context, [&](bool w) { whole = w; });
    SelectionReaderClient reader;
    reader.ask("image/png");
    // The types are told meanwhile; the picture's reader waits.
    EXPECT_TRUE(xclipTurning(QStringLiteral("TARGETS")).contains("image/png"));
    EXPECT_FALSE(reader.done());
    EXPECT_FALSE(whole.has_value());

    making.addResult(QByteArray());
    making.finish();
    ASSERT_TRUE(waitFor([&] { return reader.done() && whole.has_value(); }, 10000));
    EXPECT_TRUE(reader.refused()) << "an empty picture was handed over (" << reader.bytes().size() << " bytes)";
    EXPECT_FALSE(*whole);
    // The offer, mark and all, has gone back: nobody is offered a part of it.
    ASSERT_TRUE(waitFor([] { return clipboard::contents() == nullptr; }, 10000));
    EXPECT_FALSE(xclipTurning(QStringLiteral("TARGETS")).contains("image/png"));
    EXPECT_TRUE(watch.holds().empty()) << watch.describe().toStdString();
}

TEST(SelectionOwner, QtsOwnCopiesAndSelectionsAreServedByTheOwner) {
    clipboard::serveOwnSelections();
    QClipboard* board = QGuiApplication::clipboard();
    // As a field's copy and its selection put them.
    board->setText(QStringLiteral("copied in a field"), QClipboard::Clipboard);
    board->setText(QStringLiteral("selected in a field"), QClipboard::Selection);
    ASSERT_TRUE(waitFor([] { return clipboard::contents(clipboard::Board::clipboard) && clipboard::contents(clipboard::Board::selection); },
                        10000));
    EXPECT_FALSE(board->ownsClipboard());
    EXPECT_FALSE(board->ownsSelection());
    QByteArray copied, selected;
    holdingTheGuiThread([&] {
        copied = xclipHeld(QStringLiteral("UTF8_STRING"));
        selected = xclipHeld(QStringLiteral("UTF8_STRING"), QStringLiteral("primary"));
    });
    EXPECT_EQ(copied, "copied in a field");
    EXPECT_EQ(selected, "selected in a field");
}

TEST(SelectionOwner, AnotherProgramTakingTheClipboardEndsOurs) {
    clipboard::setText(QStringLiteral("ours"));
    ASSERT_TRUE(clipboard::contents());
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'theirs' | xclip -selection clipboard")});
    ASSERT_TRUE(waitFor([] { return clipboard::contents() == nullptr; }, 10000));
    // Read as another program's clipboard, in the background.
    QObject context;
    std::optional<QString> read;
    clipboard::readInBackground([](const QStringList& offered) { return clipboard::pickPicture(offered, true); },
                                &context, [&](const Result<clipboard::Contents>& r) {
                                    read = r && r->data ? r->data->text() : QStringLiteral("(failed)");
                                });
    ASSERT_TRUE(waitFor([&] { return read.has_value(); }, 10000));
    EXPECT_EQ(*read, QStringLiteral("theirs"));
}

// A clipboard manager as the freedesktop convention has it: it owns
// CLIPBOARD_MANAGER; asked for SAVE_TARGETS by a program that quits, it
// reads the types that program lists from the clipboard, then says done.
class ClipboardManager {
public:
    ClipboardManager() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_set_selection_owner(c_, win_, atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        thread_ = std::thread([this] { serve(); });
    }
    ~ClipboardManager() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    int asked() const { return asked_; }
    // The types the quitting program listed, and the bytes of each read.
    std::vector<std::pair<QByteArray, QByteArray>> kept() const {
        std::lock_guard<std::mutex> hold(mu_);
        return kept_;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    QByteArray nameOf(xcb_atom_t a) {
        xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
        QByteArray out = r ? QByteArray(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r)) : QByteArray();
        std::free(r);
        return out;
    }
    void serve() {
        while (!stop_) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            if (!e) {
                pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
                ::poll(&fd, 1, 20);
                continue;
            }
            if ((e->response_type & ~0x80) == XCB_SELECTION_REQUEST) {
                const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                if (r.target == atom("SAVE_TARGETS")) save(r);
            }
            std::free(e);
        }
    }
    void save(const xcb_selection_request_event_t& r) {
        ++asked_;
        // The types to keep, listed by the quitting program.
        xcb_get_property_reply_t* list = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, r.requestor, r.property, XCB_ATOM_ATOM, 0, 1024), nullptr);
        std::vector<xcb_atom_t> types;
        if (list) {
            const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(list));
            types.assign(a, a + xcb_get_property_value_length(list) / 4);
        }
        std::free(list);
        for (xcb_atom_t type : types) {
            SelectionReaderClient reader;
            reader.ask(nameOf(type).constData());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!reader.done() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> hold(mu_);
            kept_.emplace_back(nameOf(type), reader.done() && !reader.refused() ? reader.bytes() : QByteArray());
        }
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = r.property;
        xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = XCB_NONE;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    mutable std::mutex mu_;
    std::vector<std::pair<QByteArray, QByteArray>> kept_;
    std::thread thread_;
};

TEST(SelectionOwner, AtTheQuitTheClipboardGoesToAClipboardManager) {
    // None runs: nothing is asked, nothing waited for.
    clipboard::setText(QStringLiteral("kept"));
    EXPECT_FALSE(clipboard::handOverAtQuit(std::chrono::seconds(10)));

    ClipboardManager manager;
    // A picture still in making is not handed over: nothing of it is there.
    QPromise<QByteArray> making;
    making.start();
    clipboard::setPngInMaking(making.future());
    EXPECT_FALSE(clipboard::handOverAtQuit(std::chrono::seconds(10)));
    EXPECT_EQ(manager.asked(), 0);
    making.addResult(QByteArray("not a picture"));
    making.finish();

    const QByteArray png = grabOf8K().left(6 << 20);
    clipboard::setPng(png);
    clipboard::addData(QString::fromLatin1(clipboard::kMarkType), R"({"tool":"arrow"})");
    bool handed = false;
    holdingTheGuiThread([&] { handed = clipboard::handOverAtQuit(std::chrono::seconds(30)); });
    ASSERT_TRUE(handed);
    EXPECT_EQ(manager.asked(), 1);
    // The types held, each whole; none of those made from them.
    std::map<QByteArray, QByteArray> kept;
    for (const auto& [type, bytes] : manager.kept()) kept[type] = bytes;
    EXPECT_TRUE(kept["image/png"] == png);
    EXPECT_EQ(kept[clipboard::kMarkType], R"({"tool":"arrow"})");
    EXPECT_EQ(kept.count("image/bmp"), 0u);
}

} // namespace
} // namespace tw::test
