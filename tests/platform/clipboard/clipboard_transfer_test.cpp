// Large and slow clipboard transfers in a private X session, in both
// directions, never on the GUI thread: another program's picture is read
// on a connection of its own (a slow owner holds no one up; one that drips
// its picture is given up when the whole read runs out; a hundred
// megabytes come whole, in pieces), and a program asking for our picture in
// another type has it made on a worker and sent in pieces as it takes them.
#include "platform/clipboard.h"
#include "platform/clipboard_conversions.h"
#include "platform/selection_reader.h"
#include "support/held_clipboard.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace tw::test {
namespace {

QByteArray pngOf(const QImage& image) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return out;
}

QImage tiles(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x / 16 * 37) % 256, (y / 16 * 53) % 256, 90));
    return img;
}

// What readInBackground hands over, and whether it has yet.
struct Read {
    bool done = false;
    std::shared_ptr<const QMimeData> data;
    void start(bool textToo = false) {
        clipboard::readInBackground(
            [textToo](const QStringList& offered) { return clipboard::pickPicture(offered, textToo); }, &context,
            [this](const Result<clipboard::Contents>& read) {
                if (read) data = read->data;
                done = true;
            });
    }
    QObject context;
};

// xclip run while our event loop keeps turning (we may be the owner it asks).
QByteArray xclipOut(const QString& type) {
    QProcess p;
    p.start(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-o")});
    const QDeadlineTimer guard(60000);
    while (p.state() != QProcess::NotRunning && !guard.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    return p.readAllStandardOutput();
}

TEST(ClipboardTransfer, ASlowOwnersPictureIsAwaitedWhileTheGuiThreadGoesOn) {
    const QByteArray png = pngOf(tiles(300, 200));
    HeldClipboard owner("image/png", png);
    Read read;
    read.start();
    // The owner has been asked and answers nothing yet; the GUI thread turns.
    ASSERT_TRUE(waitFor([&] { return owner.asked() == 1; }, 10000));
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    spin(300);
    EXPECT_TRUE(turned);
    EXPECT_FALSE(read.done);
    owner.release();
    ASSERT_TRUE(waitFor([&] { return read.done; }, 10000));
    ASSERT_TRUE(read.data);
    EXPECT_EQ(read.data->data(QStringLiteral("image/png")), png);
}

TEST(ClipboardTransfer, AHundredMegabytePictureComesWholeInPieces) {
    // Bytes that do not compress, offered as a PNG: the reader takes them
    // as they are (the decoder judges them later).
    QByteArray bytes(100 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const QString path = freshDir(QStringLiteral("big")) + QStringLiteral("/big.png");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QProcess::execute(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"),
                                                path});
    // xclip's own child takes the clipboard after it returns.
    ASSERT_TRUE(waitFor([] { return xclipOut(QStringLiteral("TARGETS")).contains("image/png"); }));
    Read read;
    read.start();
    EXPECT_FALSE(read.done) << "read on the GUI thread";
    ASSERT_TRUE(waitFor([&] { return read.done; }, 60000));
    ASSERT_TRUE(read.data);
    EXPECT_TRUE(read.data->data(QStringLiteral("image/png")) == bytes);

    // Text alone is read when asked for, and the picture's pick takes none.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'ünïcode words' | xclip -selection clipboard")});
    ASSERT_TRUE(waitFor([] { return !xclipOut(QStringLiteral("TARGETS")).contains("image/png"); }));
    Read text;
    text.start(true);
    ASSERT_TRUE(waitFor([&] { return text.done; }, 10000));
    ASSERT_TRUE(text.data);
    EXPECT_EQ(text.data->text(), QStringLiteral("ünïcode words"));
    Read none;
    none.start(false);
    ASSERT_TRUE(waitFor([&] { return none.done; }, 10000));
    ASSERT_TRUE(none.data);
    EXPECT_TRUE(none.data->formats().isEmpty());
}

TEST(ClipboardTransfer, OurOwnClipboardIsReadAtOnce) {
    const QByteArray png = pngOf(tiles(64, 48));
    clipboard::setPng(png);
    Read read;
    read.start();
    ASSERT_TRUE(read.done) << "our own bytes need no waiting";
    EXPECT_EQ(read.data->data(QStringLiteral("image/png")), png);
}

// Another program's clipboard that hands its picture over a byte at a time,
// one a second, in an incremental transfer: each piece comes before the
// reader's idle clock runs out, so only a bound on the whole read ends it.
class DrippingClipboard {
public:
    DrippingClipboard() {
        c_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        png_ = atom("image/png");
        incr_ = atom("INCR");
        xcb_set_selection_owner(c_, win_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { serve(); });
    }
    ~DrippingClipboard() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    int sent() const { return sent_; }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void notify(const xcb_selection_request_event_t& e, bool ok) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = e.time;
        n.requestor = e.requestor;
        n.selection = e.selection;
        n.target = e.target;
        n.property = ok ? e.property : XCB_NONE;
        xcb_send_event(c_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }
    void serve() {
        xcb_window_t to = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        // When the next piece is due; none while the reader has not asked.
        bool asked = false;
        auto due = std::chrono::steady_clock::now();
        while (!stop_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const int type = e->response_type & ~0x80;
                if (type == XCB_SELECTION_REQUEST) {
                    const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                    if (r.target == targets_) {
                        const xcb_atom_t offered[] = {targets_, png_};
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2,
                                            offered);
                        notify(r, true);
                    } else if (r.target == png_) {
                        // An incremental transfer: the reader's deletions ask for each piece.
                        to = r.requestor;
                        property = r.property;
                        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(c_, to, XCB_CW_EVENT_MASK, &mask);
                        const uint32_t size = 1000;
                        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, to, property, incr_, 32, 1, &size);
                        notify(r, true);
                    } else {
                        notify(r, false);
                    }
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    if (p->window == to && p->atom == property && p->state == XCB_PROPERTY_DELETE) {
                        asked = true;
                        due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    }
                }
                std::free(e);
            }
            if (asked && std::chrono::steady_clock::now() >= due) {
                asked = false;
                const char byte = 'x';
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, to, property, png_, 8, 1, &byte);
                xcb_flush(c_);
                ++sent_;
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, png_ = XCB_NONE, incr_ = XCB_NONE;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(ClipboardTransfer, AnOwnerThatDripsItsPictureIsGivenUpWhenTheWholeReadRunsOut) {
    DrippingClipboard owner;
    // Qt hears that the clipboard is no longer ours before the next test takes it again.
    ASSERT_TRUE(waitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 10000));
    QElapsedTimer clock;
    clock.start();
    const Result<x11::SelectionRead> got = x11::readClipboard(
        [](const QStringList&) { return QStringList{QStringLiteral("image/png")}; }, 5000, qint64(2) << 30, 3000);
    const qint64 ms = clock.elapsed();
    ASSERT_FALSE(got) << "read " << got->data.size() << " types";
    EXPECT_GE(owner.sent(), 2) << "each piece came within the idle time";
    EXPECT_TRUE(got.error().is(Error::Code::timedOut));
    EXPECT_EQ(got.error().text.toStdString(),
              "The program that holds the clipboard did not hand it over within 3 seconds.");
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 4500);
}

// The most bytes one X request may carry on the program's connection.
qint64 mostInOneRequest() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() ? qint64(xcb_get_maximum_request_length(x11->connection())) * 4 : 0;
}

TEST(ClipboardTransfer, OurPictureInAnotherTypeIsMadeOffTheGuiThreadAndSentInPieces) {
    // A picture whose BMP is larger than one request can carry: it can only
    // go in pieces.
    const qint64 most = mostInOneRequest();
    ASSERT_GT(most, 0);
    const int rows = int(most / (1920 * 3)) + 200;  // BMP keeps 3 bytes a pixel
    const QImage picture = tiles(1920, rows);
    const QByteArray png = pngOf(picture);
    clipboard::setPng(png);
    // The conversion waits in a queue of the test's: the request stays
    // unanswered while the GUI thread goes on.
    std::deque<std::function<void()>> held;
    clipboard::setConversionRunner([&held](std::function<void()> job) { held.push_back(std::move(job)); });
    QProcess asker;
    asker.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("image/bmp"), QStringLiteral("-o")});
    ASSERT_TRUE(waitFor([&] { return held.size() == 1u; }, 10000)) << "the conversion was made on the GUI thread";
    spin(200);
    EXPECT_EQ(asker.state(), QProcess::Running);
    std::thread worker(std::move(held.front()));
    worker.join();
    held.pop_front();
    // More BMP than one request holds: sent in pieces as xclip takes them.
    ASSERT_TRUE(waitFor([&] { return asker.state() == QProcess::NotRunning; }, 30000));
    const QByteArray sent = asker.readAllStandardOutput();
    EXPECT_GT(sent.size(), most);
    const QImage bmp = QImage::fromData(sent, "BMP");
    EXPECT_EQ(bmp.convertToFormat(QImage::Format_RGB32), picture);
    clipboard::setConversionRunner(nullptr);

    // A receiver of our own reads the pieces on its own connection, byte for byte.
    std::atomic<bool> read{false};
    Result<x11::SelectionRead> got = fail(Error(QStringLiteral("not read")));
    std::thread receiver([&] {
        got = x11::readClipboard([](const QStringList&) { return QStringList{QStringLiteral("image/bmp")}; }, 30000);
        read = true;
    });
    const bool ended = waitFor([&] { return read.load(); }, 60000);
    receiver.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(got) << got.error().text.toStdString();
    ASSERT_EQ(got->data.size(), 1u);
    EXPECT_TRUE(got->data.front().second == sent) << "the pieces make the whole picture";

    // Every picture type offered comes as that picture.
    const QStringList offered = QString::fromUtf8(xclipOut(QStringLiteral("TARGETS"))).split(QLatin1Char('\n'));
    ASSERT_TRUE(offered.contains(QStringLiteral("image/jpeg")));
    for (const QString& type : offered) {
        if (!type.startsWith(QLatin1String("image/")) || type == QLatin1String("image/png")) continue;
        SCOPED_TRACE(type.toStdString());
        const QByteArray bytes = xclipOut(type);
        const QImage back = QImage::fromData(bytes, type.mid(6).toUpper().toLatin1().constData());
        if (type == QLatin1String("image/ico") || type == QLatin1String("image/cur") ||
            type == QLatin1String("image/icns")) {
            EXPECT_FALSE(bytes.isEmpty());  // an icon of the picture, at the size icons hold
            continue;
        }
        if (type == QLatin1String("image/wbmp")) {
            // Qt's WBMP writer drops a side's last byte when its low seven
            // bits are zero (1920 is one), and its reader then reads nothing:
            // the bytes come, one bit a pixel.
            EXPECT_GT(bytes.size(), 1920 / 8 * picture.height());
            continue;
        }
        EXPECT_EQ(back.size(), picture.size());
    }
    // Qt's own picture type travels as our PNG.
    EXPECT_EQ(xclipOut(QStringLiteral("application/x-qt-image")), png);
}

} // namespace
} // namespace tw::test
