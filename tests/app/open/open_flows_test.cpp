// The link grammar, what an argument handed to the program is, which paths
// a picture is read from (and the reason given for each that is refused),
// and the entries that open or pin what exists: files, links, the clipboard.
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "app/handover_refusals.h"
#include "app/picture_opener.h"
#include "app/user_msg.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "cards/pin_manager.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_window_controller.h"
#include "media/images.h"
#include "media/picture_file.h"
#include "support/picture_bytes.h"
#include "support/test_env.h"
#include "system/failure_reason.h"
#include "system/log.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QtEndian>
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

using A = HotkeyCenter::Action;

// Flattens a parse result to one line of text, so that a table can name the kind and its payload
// together: no link gives "none", a capture link gives "capture " and the action's number, an open
// link gives "open " and the decoded local path. capture(A) below builds the same text for the
// expected side, so the two formats must change together.
QString link(const std::optional<TarnwickLink>& l) {
    if (!l) return QStringLiteral("none");
    switch (l->kind) {
    case TarnwickLink::Kind::capture: return QStringLiteral("capture ") + QString::number(uint32_t(l->action));
    case TarnwickLink::Kind::open: return QStringLiteral("open ") + l->file.toLocalFile();
    case TarnwickLink::Kind::clipboard: return QStringLiteral("clipboard");
    case TarnwickLink::Kind::reopen: return QStringLiteral("reopen");
    }
    // Reached only by a kind outside the four cases. The empty string it gives equals no expected
    // entry in the table, so such a link fails its row. With no default in the switch, a compiler
    // can warn when a kind is added.
    return {};
}
// Lists are compared as one newline-separated text, so order, count and wording are all checked at
// once and a failure prints the lines readably.
std::string joined(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }
QString capture(A a) { return QStringLiteral("capture ") + QString::number(uint32_t(a)); }

// Each row goes through TarnwickLink::parse and the link() helper. Where a row expects "none",
// parse has to return an empty optional, not a link with empty fields.
TEST(TarnwickLinkGrammar, EveryWordAndFormReadsAsTheTableSays) {
    const struct {
        const char* url;
        QString expected;
    } cases[] = {
        // Host form, path form and the empty host are the same link.
        {"tarnwick://grab/area", capture(A::copyArea)},
        {"tarnwick:grab/area", capture(A::copyArea)},
        {"tarnwick:///capture/Fullscreen", capture(A::copyScreen)},
        {"TARNWICK://Grab/AREA", capture(A::copyArea)},
        {"tarnwick://grab/area/now", capture(A::copyArea)},
        {"tarnwick://grab//area", capture(A::copyArea)}, // empty words are dropped
        {"tarnwick://capture/screen", capture(A::copyScreen)},
        {"tarnwick://grab/window", capture(A::captureWindow)},
        {"tarnwick://grab/repeat", capture(A::repeatArea)},
        {"tarnwick://grab/text", capture(A::ocr)},
        {"tarnwick://grab/OCR", capture(A::ocr)},
        {"tarnwick://grab/pin", capture(A::pinImage)},
        {"tarnwick://grab/scroll", capture(A::stitch)},
        {"tarnwick://grab/scrolling", capture(A::stitch)},
        {"tarnwick://grab/%61rea", capture(A::copyArea)}, // escapes are decoded
        // Recording cannot be started by a link; unknown and missing words give nothing.
        {"tarnwick://grab/record", QStringLiteral("none")},
        {"tarnwick://grab/gif", QStringLiteral("none")},
        {"tarnwick://grab/escape", QStringLiteral("none")},
        {"tarnwick://grab", QStringLiteral("none")},
        {"tarnwick://", QStringLiteral("none")},
        {"tarnwick:", QStringLiteral("none")},
        {"tarnwick://shell/rm", QStringLiteral("none")},
        {"tarnwick://area", QStringLiteral("none")},
        // Open: the item named exactly "path", percent-decoded; further words ignored.
        {"tarnwick://open?path=/tmp/a.png", QStringLiteral("open /tmp/a.png")},
        {"tarnwick://open/anything?path=/tmp/a.png", QStringLiteral("open /tmp/a.png")},
        {"tarnwick://open?path=%2Ftmp%2Fa%20b.png", QStringLiteral("open /tmp/a b.png")},
        {"tarnwick://open?path=/tmp/a+b.png", QStringLiteral("open /tmp/a+b.png")},
        {"tarnwick://open?x=1&path=/tmp/1.png&path=/tmp/2.png", QStringLiteral("open /tmp/1.png")},
        // A relative path would mean the program's working folder: no link.
        {"tarnwick://open?path=relative.png", QStringLiteral("none")},
        {"tarnwick://open?path=", QStringLiteral("none")},
        {"tarnwick://open?Path=/tmp/a.png", QStringLiteral("none")},
        {"tarnwick://open?path", QStringLiteral("none")},
        {"tarnwick://open", QStringLiteral("none")},
        {"tarnwick://clipboard", QStringLiteral("clipboard")},
        {"tarnwick://Clipboard/more", QStringLiteral("clipboard")},
        {"tarnwick://reopen", QStringLiteral("reopen")},
        {"tarnwick:reopen", QStringLiteral("reopen")},
        // Other schemes are not ours.
        {"https://grab/area", QStringLiteral("none")},
        {"file:///tmp/a.png", QStringLiteral("none")},
        {"tarnwickx://grab/area", QStringLiteral("none")},
        // An invalid address keeps a host and a path: neither is read.
        {"tarnwick://grab:99999/area", QStringLiteral("none")},
    };
    // EXPECT, not ASSERT, so one wrong row does not hide the rows after it; the address is printed
    // with the failure because the loop gives no other clue to the row.
    for (const auto& c : cases) EXPECT_EQ(link(TarnwickLink::parse(QUrl(QString::fromUtf8(c.url)))).toStdString(), c.expected.toStdString()) << c.url;
}

// Checks how an argument is sorted into file, link or other, and then that a file name's exact
// bytes survive the way from the command line to the path that is opened. In the table, path is
// filled only for files: links and everything else leave it empty.
TEST(OpenedArguments, FilesLinksAndTheRest) {
    const struct {
        const char* arg;
        OpenedArgument::Kind kind;
        const char* path;
    } cases[] = {
        {"/tmp/a.png", OpenedArgument::Kind::file, "/tmp/a.png"},
        {"a.png", OpenedArgument::Kind::file, "a.png"},
        {"file:///tmp/a%20b.png", OpenedArgument::Kind::file, "/tmp/a b.png"},
        {"tarnwick://grab/area", OpenedArgument::Kind::link, ""},
        {"TARNWICK:grab/area", OpenedArgument::Kind::link, ""},
        {"tarnwick://open?path=/tmp/a b.png", OpenedArgument::Kind::link, ""},
        {"tarnwick://a b/grab", OpenedArgument::Kind::link, ""},  // ours, to be refused
        {"https://example.invalid/x.png", OpenedArgument::Kind::other, ""},
        {"https://a b/", OpenedArgument::Kind::other, ""},
        {"--look", OpenedArgument::Kind::other, ""},
        {"", OpenedArgument::Kind::other, ""},
    };
    for (const auto& c : cases) {
        const OpenedArgument a = OpenedArgument::from(QString::fromUtf8(c.arg));
        EXPECT_EQ(a.kind, c.kind) << c.arg;
        EXPECT_EQ(a.path, QString::fromUtf8(c.path)) << c.arg;
    }
    // A name's bytes that are not UTF-8 are kept from the command line and
    // from a link's escapes to the open.
    const QByteArray bytes = "/tmp/bad\xff\xfe" "bytes.png";
    // The relative name and the absolute one must come out as the same bytes, since the folder
    // handed along is /tmp. The literal is split after \xfe because a hex escape takes every hex
    // digit that follows it, and the b of "bytes" is one.
    for (const QByteArray& given : {QByteArray("bad\xff\xfe" "bytes.png"), bytes}) {
        // The handed-over form is a QString, which cannot hold the bytes FF FE as they are, so
        // handOverForm has to write them in a form that from() turns back. Only the round trip is
        // checked, not that form itself.
        const QString handed = OpenedArgument::handOverForm(given, "/tmp");
        const OpenedArgument a = OpenedArgument::from(handed);
        EXPECT_EQ(a.kind, OpenedArgument::Kind::file) << handed.toStdString();
        EXPECT_EQ(a.native, bytes) << handed.toStdString();
    }
    // A relative file name is joined to the folder given with it: "notes/a.png" from /home/me
    // becomes /home/me/notes/a.png. An option and a link name no file in that folder, so both pass
    // through unchanged.
    EXPECT_EQ(OpenedArgument::handOverForm("notes/a.png", "/home/me").toStdString(), "/home/me/notes/a.png");
    EXPECT_EQ(OpenedArgument::handOverForm("--look", "/home/me").toStdString(), "--look");
    EXPECT_EQ(OpenedArgument::handOverForm("tarnwick://grab/area", "/x").toStdString(), "tarnwick://grab/area");
    // %FF%FE in the link must become the two raw bytes in path. The assertion that follows stops
    // the test if there is no link, because reading through an empty optional is undefined.
    const auto escaped = TarnwickLink::parse(QUrl(QStringLiteral("tarnwick://open?path=%2Ftmp%2Fbad%FF%FEbytes.png")));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->path, bytes);
    // The same name, now typed raw inside a link instead of as escapes: it goes through
    // handOverForm, QUrl and parse in turn, and has to end as the same bytes.
    const auto raw = TarnwickLink::parse(QUrl(OpenedArgument::handOverForm("tarnwick://open?path=/tmp/bad\xff\xfe" "bytes.png", "/")));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->path, bytes);
    // A hand-typed space survives into the path of the link.
    const OpenedArgument typed = OpenedArgument::from(QStringLiteral("tarnwick://open?path=/tmp/a b.png"));
    // Parses the address that from() made, not the typed text, so this covers the two steps as the
    // program chains them.
    const auto l = TarnwickLink::parse(typed.url);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->file.toLocalFile().toStdString(), "/tmp/a b.png");
}

using test::claimedPng;
using test::noisePicture;

// Opening with WriteOnly empties a file that already exists, so a path can be written again with
// shorter content. The file is flushed and closed when f goes out of scope, before the caller
// reads it. A failed assertion leaves only this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Encodes a picture of one colour in memory. PNG is lossless, so a test can compare a pixel with
// the colour given here exactly.
QByteArray pngOf(QSize size, QColor color) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return out;
}

// A PNG of noise cut to its first half.
QByteArray truncatedPng() {
    // A PNG's signature and header chunk take its first 33 bytes, so the half that is kept still
    // states the picture's size and the cut falls later, in what follows them.
    const QByteArray whole = noisePicture("PNG", QSize(200, 120), 12345);
    return whole.left(whole.size() / 2);
}

// A JPEG of noise (so its scan is long), whole.
QByteArray noiseJpeg() { return noisePicture("JPG", QSize(200, 120), 777, 90); }

// The same with an application segment after its start holding a small
// JPEG of its own (as a camera's thumbnail does), end marker and all.
QByteArray jpegWithThumbnail() {
    const QByteArray whole = noiseJpeg();
    // The length is passed because the literal holds zero bytes: without it, QByteArray would stop
    // at the first one. The same goes for the "Exif\0\0" part below.
    const QByteArray thumb = QByteArray("\xFF\xD8\xFF\xDB\x00\x04\x00\x00\xFF\xD9", 10);
    char be[2];
    // A JPEG segment's length counts its own two bytes but not the marker before it: 2 + 6 for
    // "Exif\0\0" + 10 for the thumbnail = 18. It is stored high byte first, whatever the machine's
    // own order.
    qToBigEndian(quint16(2 + 6 + thumb.size()), be);
    const QByteArray app1 = QByteArray("\xFF\xE1", 2) + QByteArray(be, 2) + QByteArray("Exif\0\0", 6) + thumb;
    // The segment goes right after the two bytes of the start marker, and the rest follows
    // untouched. The result is 20 bytes longer than the plain JPEG: 2 for the marker, 2 for the
    // length, 6 and 10. Everything after the start marker, the scan too, moves back by that much.
    return whole.left(2) + app1 + whole.mid(2);
}

// Bytes no picture format starts with.
QByteArray garbage() {
    QByteArray out;
    // Mixes the eight letters with a running number, so the bytes are the same on every run: 't' ^
    // 0 is 't', 'a' ^ 7 is 'f', 'r' ^ 14 is '|'. The product outgrows a byte after i = 36 and the
    // cast keeps its low eight bits.
    for (int i = 0; i < 4096; ++i) out += char("tarnwick"[i % 8] ^ (i * 7));
    return out;
}

// Gives every test a fresh folder with one entry for each way a path can turn out. Nearly all of
// them end in .png or .jpg, so the name cannot tell a good picture from a folder, a pipe or plain
// bytes: the reader has to look at what is there.
class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("paths"));
        writeFile(dir + QStringLiteral("/good.png"), pngOf(QSize(30, 20), Qt::red));
        // 70000 × 70000 is 4.9 billion pixels, more than 19 GB at four bytes each. The refusal
        // therefore has to come from the size the file states, before room for the pixels is asked
        // for.
        writeFile(dir + QStringLiteral("/huge.png"), claimedPng(70000, 70000));
        writeFile(dir + QStringLiteral("/notes.txt"), "not a picture\n");
        writeFile(dir + QStringLiteral("/empty.png"), QByteArray());
        writeFile(dir + QStringLiteral("/cut.png"), truncatedPng());
        writeFile(dir + QStringLiteral("/noise.png"), garbage());
        // chopped() takes the given number of bytes off the end, so this keeps the first half of
        // the JPEG.
        writeFile(dir + QStringLiteral("/cut.jpg"), noiseJpeg().chopped(noiseJpeg().size() / 2));
        // Opening a pipe for reading normally blocks until someone opens it for writing, and
        // nobody does here. A reader that opened it before checking its kind would hang the test
        // instead of failing it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe.png")).constData(), 0600), 0);
        // A symbolic link to a device that never reaches an end. The test expects the answer "a
        // device", so the check has to follow the link to its target and must not try to read it
        // to the end.
        ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir + QStringLiteral("/zero.png")).constData()), 0);
        QDir().mkpath(dir + QStringLiteral("/folder.png"));
        writeFile(dir + QStringLiteral("/locked.png"), pngOf(QSize(4, 4), Qt::blue));
        // Taken away after the content is written, this leaves the owner write permission only, so
        // opening the file for reading fails for everyone but root.
        QFile::setPermissions(dir + QStringLiteral("/locked.png"), QFileDevice::WriteOwner);
    }
    // Tests put this before a name to get the absolute path that picture_file::read asks for.
    QString dir;
};

// Opens one good picture, then walks a table of refusals, each with its code and its full
// sentence. The sentences are shown to the user as they stand, so a change of wording must be made
// here too.
TEST_F(Paths, OnlyAnAbsolutePathOfARegularPictureFileWithinTheLimitIsRead) {
    const auto good = picture_file::read(dir + QStringLiteral("/good.png"));
    // The picture is read through the result right below, which is valid only on success, so a
    // failure has to stop the test here and print its reason.
    ASSERT_TRUE(good) << good.error().describe().toStdString();
    EXPECT_EQ(good->size(), QSize(30, 20));
    EXPECT_EQ(good->pixelColor(3, 3), QColor(Qt::red));

    const struct {
        QString path;
        Error::Code code;
        QString says;
    } refused[] = {
        {QStringLiteral("good.png"), Error::Code::invalid, QStringLiteral("\u201Cgood.png\u201D is not an absolute path.")},
        {QStringLiteral("./good.png"), Error::Code::invalid, QStringLiteral("\u201C./good.png\u201D is not an absolute path.")},
        {QString(), Error::Code::invalid, QStringLiteral("\u201C\u201D is not an absolute path.")},
        // Every sentence names the file by its name, and says what it is.
        {dir + QStringLiteral("/missing.png"), Error::Code::notFound, QStringLiteral("missing.png does not exist.")},
        {dir + QStringLiteral("/folder.png"), Error::Code::invalid, QStringLiteral("folder.png is a folder, not a picture.")},
        {dir + QStringLiteral("/pipe.png"), Error::Code::invalid, QStringLiteral("pipe.png is a pipe, not a picture.")},
        {dir + QStringLiteral("/zero.png"), Error::Code::invalid, QStringLiteral("zero.png is a device, not a picture.")},

        {dir + QStringLiteral("/huge.png"), Error::Code::tooLarge,
         QStringLiteral("huge.png is too large to open (70000 \u00D7 70000 pixels).")},
        // What is there but does not open says why: not a picture, empty, damaged.
        {dir + QStringLiteral("/notes.txt"), Error::Code::invalid, QStringLiteral("notes.txt is not a picture.")},
        {dir + QStringLiteral("/noise.png"), Error::Code::invalid, QStringLiteral("noise.png is not a picture.")},
        {dir + QStringLiteral("/empty.png"), Error::Code::invalid, QStringLiteral("empty.png is empty.")},
        {dir + QStringLiteral("/cut.png"), Error::Code::invalid, QStringLiteral("cut.png is damaged.")},
        {dir + QStringLiteral("/cut.jpg"), Error::Code::invalid, QStringLiteral("cut.jpg is damaged.")},
        // The system would stop at the NUL and open good.png: the path named
        // is not the path that would be opened.
        {dir + QStringLiteral("/good.png") + QChar(u'\0') + QStringLiteral("/etc/passwd"), Error::Code::invalid,
         QStringLiteral("The path holds a NUL character, which no file name can hold.")},
        {dir + QStringLiteral("/good.png") + QChar(u'\0'), Error::Code::invalid,
         QStringLiteral("The path holds a NUL character, which no file name can hold.")},
    };
    // A file we may not read says so (root may read every file).
    if (::geteuid() != 0) {
        // Kept out of the table because the answer depends on who runs the test, while the rows
        // below hold for root as well.
        const auto locked = picture_file::read(dir + QStringLiteral("/locked.png"));
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.error().code, Error::Code::denied);
        EXPECT_EQ(locked.error().text.toStdString(), "locked.png cannot be read: you have no permission to read it.");
    }
    for (const auto& c : refused) {
        const auto got = picture_file::read(c.path);
        // error() has a meaning only for a failed read, so a path that opens by mistake ends the
        // test at this row instead of going on to the checks below.
        ASSERT_FALSE(got) << c.path.toStdString();
        EXPECT_EQ(got.error().code, c.code) << c.path.toStdString();
        EXPECT_EQ(got.error().text.toStdString(), c.says.toStdString());
    }
    // The limit is the caller's: a picture over a small one is refused before decoding.
    const auto limited = picture_file::read(dir + QStringLiteral("/good.png"), 0);
    // With a limit of 0 even the 30 × 20 picture that opened above is over it, so the same file
    // now gives tooLarge.
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, Error::Code::tooLarge);
}

// Tells a JPEG whose rows are all there from one cut short. The end marker cannot decide it: a
// file without the marker may be complete, and a cut file may still hold the marker of its
// thumbnail. Each shape is read as a file and again as bytes.
TEST_F(Paths, AJpegMissingRowsIsDamagedWhereverItIsCutAndOneWithEveryRowOpens) {
    const QByteArray whole = noiseJpeg();
    const QByteArray thumbed = jpegWithThumbnail();
    const QByteArray progressive = noisePicture("JPG", QSize(200, 120), 777, 90, true);
    // FF DA starts a scan. A second one proves that the encoder really wrote a progressive file;
    // otherwise the "in scans" rows would only repeat the plain ones.
    ASSERT_GT(progressive.count(QByteArray("\xFF\xDA", 2)), 1) << "written in several scans";
    // The offset of the scan's start marker, from which the cuts in the table are measured. Inside
    // the scan's data an FF is followed by a zero or by a restart number, so the search cannot
    // stop at picture data.
    const qsizetype scan = whole.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);
    const struct {
        const char* what;
        QByteArray bytes;
        bool opens;
    } cases[] = {
        {"whole", whole, true},
        {"whole, with bytes after its end", whole + QByteArray(3000, '\x5A'), true},
        {"whole, with a thumbnail inside", thumbed, true},
        // Every row is there: only the marker that says so is not.
        {"only its end marker gone", whole.chopped(2), true},
        {"only half its end marker gone", whole.chopped(1), true},
        {"in scans, only its end marker gone", progressive.chopped(2), true},
        {"in scans, whole", progressive, true},
        {"cut at nine tenths", whole.left(whole.size() * 9 / 10), false},
        {"cut at half", whole.left(whole.size() / 2), false},
        {"cut just after the scan's start", whole.left(scan + 40), false},
        {"cut inside its headers", whole.left(scan - 10), false},
        {"in scans, cut at half", progressive.left(progressive.size() / 2), false},
        {"with a thumbnail's end marker, cut", thumbed.left(thumbed.size() / 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir + QStringLiteral("/shape.jpg");
        // Every shape is written over the same name, so one expected sentence fits all the
        // refusals. Each write empties the file first, so nothing of a longer shape stays behind a
        // shorter one.
        writeFile(path, c.bytes);
        const auto got = picture_file::read(path);
        EXPECT_EQ(bool(got), c.opens);
        if (c.opens && got) {
            // The size shows that the large picture was read, also in the row where a thumbnail
            // sits ahead of it.
            EXPECT_EQ(got->size(), QSize(200, 120));
        } else if (!got) {
            EXPECT_EQ(got.error().text.toStdString(), "shape.jpg is damaged.");
            // The detailed reason is asked for only where the cut lies beyond the start of the
            // scan. The row cut at scan - 10 ends in the headers and only has to be called
            // damaged; the one cut at scan + 40 passes this check and must also say that the data
            // ends early.
            if (c.bytes.size() > scan + 20) {
                EXPECT_EQ(failureReason(got.error()).toStdString(), "damaged: the picture data ends early");
            }
        }
        // The clipboard's and a drop's bytes are read the same.
        EXPECT_EQ(bool(images::decode(c.bytes)), c.opens);
    }
}

// Adds a wired AppDelegate to the folder of files and records each notice as "title/text", the
// form the expected strings use. Editors, pins, the notice handler and the clipboard are shared by
// the whole process, so TearDown has to put each of them back or the next test's counts start
// wrong.
class Entries : public Paths {
protected:
    void SetUp() override {
        // The override replaces the base version, so it has to be called by hand; without it dir
        // stays empty and the files are not made.
        Paths::SetUp();
        UserMsg::setNoticeHandler([this](const QString& title, const QString& text) { notices << title + QLatin1Char('/') + text; });
        delegate.wireEditorEntries();
        // Tests compare with this count instead of zero, so pins that were already there do not
        // disturb them.
        pinsBefore = PinManager::shared().pins().size();
    }
    void TearDown() override {
        // The tests count editors from zero, so those opened here must leave the shared registry
        // before the next test begins.
        for (EditorWindowController* e : EditorRegistry::shared().openEditors()) e->close();
        PinManager::shared().closeAll();
        // Objects given to deleteLater are freed by an event loop, and none runs between tests.
        // This carries out the waiting deletions now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The handler holds this fixture's address, so it must be gone before the fixture is
        // destroyed.
        UserMsg::setNoticeHandler(nullptr);
        QGuiApplication::clipboard()->clear();
    }
    static size_t editors() { return EditorRegistry::shared().openEditors().size(); }
    // Pictures are read off the GUI thread: waits until every one asked
    // for is in its editor or refused, and its notice is out.
    void settle() {
        // pending() falls to 0 when no picture is left to read or hand on. If that does not happen
        // in time, the assertion leaves only settle(), and the test goes on to its own checks.
        ASSERT_TRUE(test::waitFor([this] { return delegate.pictureOpener().pending() == 0; }));
        // Runs the event loop a little longer, for notices that are still queued when the count
        // reaches 0.
        test::spin(20);
    }
    static void clipboardPNG(const QByteArray& png, const QString& text = {}) {
        auto* data = new QMimeData;
        // The raw bytes are offered under image/png, so a damaged or oversized picture reaches the
        // program as it is. Setting a QImage would need a picture that already decodes.
        data->setData(QStringLiteral("image/png"), png);
        if (!text.isEmpty()) data->setText(text);
        // The clipboard takes ownership of data, so it must not be deleted here or used for a
        // second call.
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // Replaces the whole content, so a picture from an earlier step is gone as well.
    static void clipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    // Members are destroyed in reverse order, so notices goes before delegate. That is one more
    // reason for TearDown to remove the handler that writes to the list.
    AppDelegate delegate;
    QStringList notices;
    size_t pinsBefore = 0;
};

// Follows a good file and a good link into an editor each, then sends eight refused ones and a
// foreign link, and checks the editors, the notices and the log together.
TEST_F(Entries, AFileOrAnOpenLinkOpensAnEditorAndARefusedPathSaysWhy) {
    delegate.openImageFile(dir + QStringLiteral("/good.png"));
    settle();
    ASSERT_EQ(editors(), 1u);
    EXPECT_EQ(EditorRegistry::shared().openEditors().back()->baseImage().size(), QSize(30, 20));

    // toPercentEncoding escapes the slashes too, so the path travels as %2F... and has to be
    // decoded before it counts as absolute.
    delegate.openLink(QUrl(QStringLiteral("tarnwick://open?path=") + QString::fromUtf8(QUrl::toPercentEncoding(dir + QStringLiteral("/good.png")))));
    settle();
    EXPECT_EQ(editors(), 2u);

    const QStringList refused = {QStringLiteral("tarnwick://open?path=good.png"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/folder.png"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/huge.png"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/notes.txt"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/cut.png"),
                                 dir + QStringLiteral("/cut.jpg"),
                                 dir + QStringLiteral("/empty.png"),
                                 QStringLiteral("file://") + dir + QStringLiteral("/missing.png")};
    QStringList logged;
    // Keeps the error lines only. The sink refers to the local list, so it is taken out again
    // below, before the list goes out of scope.
    Log::setSink([&](LogLevel level, const QString& line) {
        if (level == LogLevel::Error) logged << line;
    });
    for (const QString& url : refused) {
        // Sorts each entry by its kind: cut.jpg, empty.png and missing.png go in as files, the
        // first five as links. Both ways have to give the same kind of sentence.
        const OpenedArgument a = OpenedArgument::from(url);
        if (a.kind == OpenedArgument::Kind::file)
            delegate.openImageFile(a.path);
        else
            delegate.openLink(a.url);
    }
    // A link that is not ours does nothing and says nothing.
    delegate.openLink(QUrl(QStringLiteral("https://example.invalid/")));
    settle();
    EXPECT_EQ(editors(), 2u);
    // The reads run off the GUI thread, yet the notices are expected in the order the pictures
    // were asked for. Eight refusals give eight notices, and the foreign link adds none.
    EXPECT_EQ(
        joined(notices),
        joined(QStringList({
            // A relative path in a link is refused, not looked for in the working folder.
            QStringLiteral("Could not follow that link/\u201Cgood.png\u201D is not a full path: a link names "
                           "its picture from /, as in tarnwick://open?path=/home/me/shot.png."),
            QStringLiteral("Could not open that image/folder.png is a folder, not a picture."),
            QStringLiteral("Could not open that image/huge.png is too large to open (70000 \u00D7 70000 pixels)."),
            QStringLiteral("Could not open that image/notes.txt is not a picture."),
            QStringLiteral("Could not open that image/cut.png is damaged."),
            QStringLiteral("Could not open that image/cut.jpg is damaged."),
            QStringLiteral("Could not open that image/empty.png is empty."),
            QStringLiteral("Could not open that image/missing.png does not exist."),
        })));
    EXPECT_FALSE(delegate.busy());
    // The log keeps names and paths private and says why in the clear.
    Log::setSink(nullptr);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (not a picture)"))) << joined(logged);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (empty)"))) << joined(logged);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (too large)"))) << joined(logged);
    // Two lines, one for cut.png and one for cut.jpg. The open bracket in the filter leaves the
    // end of the reason free, as the two formats may word it differently.
    EXPECT_EQ(logged.filter(QStringLiteral("open image refused: <private> (damaged: ")).size(), 2) << joined(logged);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (damaged: the picture data ends early)")))
        << joined(logged);
    // No line may hold the test folder's path, which is part of every refused path except the
    // relative one.
    for (const QString& line : logged) EXPECT_FALSE(line.contains(dir)) << line.toStdString();
}

TEST_F(Entries, ALinkWhosePathHoldsANulOpensNothingAndSaysWhy) {
    const QByteArray good = QUrl::toPercentEncoding(dir + QStringLiteral("/good.png"));
    const QStringList links = {
        QStringLiteral("tarnwick://open?path=") + QString::fromLatin1(good) + QStringLiteral("%00") +
            QString::fromLatin1(QUrl::toPercentEncoding(dir + QStringLiteral("/notes.txt"))),
        QStringLiteral("tarnwick://open?path=") + QString::fromLatin1(good) + QStringLiteral("%00"),
    };
    for (const QString& url : links) {
        // The link itself is accepted, so the refusal below comes from reading the path and not
        // from the link grammar.
        const std::optional<TarnwickLink> parsed = TarnwickLink::parse(QUrl(url));
        ASSERT_TRUE(parsed) << url.toStdString();
        delegate.openArguments({url});
    }
    settle();
    EXPECT_EQ(editors(), 0u) << "good.png, the part before the NUL, is not opened";
    const QString why =
        QStringLiteral("Could not open that image/The path holds a NUL character, which no file name can hold.");
    // Both links give the same sentence, whether text follows the NUL or not, and each gets its
    // own notice.
    EXPECT_EQ(joined(notices), joined({why, why}));
}

// Covers two separate limits: how many pictures one hand-over may open, and how many editors may
// be open at all. Refusals over a limit are counted and told in one notice, so the test has to
// wait out the time in which they are gathered.
TEST_F(Entries, AHandOverOpensAtMostTwentyPicturesAndNoneWhileTwentyEditorsAreOpen) {
    const QString good = dir + QStringLiteral("/good.png");
    const QString link = QStringLiteral("tarnwick://open?path=") + QString::fromLatin1(QUrl::toPercentEncoding(good));
    // 25 pictures in one hand-over, files and links mixed, and a capture
    // link that opens no picture: 20 editors, one notice for the other 5.
    QStringList many;
    // Even numbers give the file and odd ones the link: 13 files and 12 links, 25 pictures. With
    // 20 opened, 5 are left for the notice.
    for (int i = 0; i < 25; ++i) many << (i % 2 ? link : good);
    many << QStringLiteral("tarnwick://grab/nothing");
    delegate.openArguments(many);
    settle();
    // settle() waits for the reads, not for the counted refusals, whose notice comes only after
    // the gathering time. Hence the second wait, for both notices.
    ASSERT_TRUE(test::waitFor([this] { return notices.size() >= 2; }, 10000)) << joined(notices);
    // Twice the gathering time, so that a surplus third notice would have appeared before the list
    // is compared.
    test::spin(HandOverRefusals::kGatherMs * 2);
    EXPECT_EQ(editors(), 20u);
    EXPECT_EQ(joined(notices),
              joined({QStringLiteral("Could not follow that link/\u201Cnothing\u201D is no grab: area, screen, window, "
                                     "repeat, text, pin or scroll."),
                      QStringLiteral("Too many pictures at once/5 more pictures were not opened: one hand-over opens at most 20.")}));

    // While 20 are open, further links or files open nothing and say so,
    // once for hand-overs that come together.
    notices.clear();
    delegate.openArguments({link});
    // Together with the link before it this makes 3 refused pictures. The clipboard link counts as
    // one although this test puts nothing on the clipboard.
    delegate.openArguments({good, QStringLiteral("tarnwick://clipboard")});
    settle();
    ASSERT_TRUE(test::waitFor([this] { return !notices.isEmpty(); }, 10000));
    test::spin(HandOverRefusals::kGatherMs * 2);
    EXPECT_EQ(editors(), 20u);
    EXPECT_EQ(joined(notices),
              joined({QStringLiteral("20 editors are open/3 pictures were not opened. Close an editor to open another.")}));

    // One closed: the next link opens.
    notices.clear();
    // Leaves 19 editors, so the next picture brings the count back to 20. The limit goes by the
    // editors open now, not by how many were opened in all.
    EditorRegistry::shared().openEditors().front()->close();
    delegate.openArguments({link});
    settle();
    test::spin(HandOverRefusals::kGatherMs * 2);
    EXPECT_EQ(editors(), 20u);
    EXPECT_TRUE(notices.isEmpty()) << joined(notices);
}

// Fills the editors up to the limit, then checks that many refused hand-overs keep one banner on
// screen whose number grows, instead of showing a row of banners.
TEST_F(Entries, ABurstOfHandOversAtTheEditorLimitShowsOneBanner) {
    const QString good = dir + QStringLiteral("/good.png");
    // Twenty hand-overs of one picture each: none comes near the limit for a single hand-over, so
    // only the limit on open editors is in play afterwards.
    std::vector<QStringList> handOvers(20, QStringList{good});
    for (const QStringList& one : handOvers) delegate.openArguments(one);
    settle();
    ASSERT_EQ(editors(), 20u);

    // The banners the program shows, as it shows them.
    UserMsg::setNoticeHandler([](const QString& title, const QString& text) { Banner::noteInPlace(title, text, 5); });
    QStringList said;
    // Collects the announced texts, which are printed if the banner count is wrong. It refers to a
    // local list and is therefore reset below.
    Banner::setAnnouncer([&said](const QString& text) { said << text; });
    // Holds each different banner seen. The same one found again adds nothing, so a size of 1 at
    // the end means that every look found the same banner.
    std::set<Banner*> banners;
    // 108 hand-overs of one picture each, as a script starting the program
    // once a picture would: in runs, with pauses between them shorter than
    // a banner stays.
    for (int run = 0; run < 4; ++run) {
        // 4 runs of 27 make the 108 pictures named in the final text.
        for (int i = 0; i < 27; ++i) delegate.openArguments({good});
        // The result is not checked here: if no banner ever appears, the assertion on shown below
        // fails.
        test::waitFor([&] { return Banner::current() != nullptr; }, 2000);
        if (Banner::current()) banners.insert(Banner::current().get());
        // The second look comes after the gathering time, when the count of this run has been
        // told, to see whether it replaced the banner or changed it in place.
        test::spin(HandOverRefusals::kGatherMs * 3);
        if (Banner::current()) banners.insert(Banner::current().get());
    }
    // Shares ownership, so the banner stays alive through the checks even if the program lets go
    // of it meanwhile.
    const std::shared_ptr<Banner> shown = Banner::current();
    Banner::setAnnouncer(nullptr);
    ASSERT_TRUE(shown);
    EXPECT_EQ(banners.size(), 1u) << joined(said);
    EXPECT_EQ(shown->content().title.toStdString(), "20 editors are open");
    // The number is the sum over all four runs, not the 27 of the last one, so the count has to
    // carry on for as long as the banner stays.
    EXPECT_EQ(shown->content().body.toStdString(), "108 pictures were not opened. Close an editor to open another.");
    EXPECT_EQ(editors(), 20u);
    // TearDown closes editors and pins but no banner, so this one is closed here and does not stay
    // on into the next test.
    shown->close(false);
}

// Each row gives a link with our scheme that leads to no action, the sentence shown for it and the
// short reason logged for it. The reason is a fixed phrase that holds nothing of the link, which
// is why it can stand in the log unhidden.
TEST_F(Entries, ALinkOfOursThatStandsForNothingSaysWhyInABannerAndTheLog) {
    const char* kNoAddress = "The link is not a valid address: grab, open, clipboard or reopen, as in tarnwick://grab/area.";
    const struct {
        const char* link;
        const char* says;
        const char* reason;
    } cases[] = {
        {"tarnwick://open", "The link names no picture: add ?path= and the picture's full path.", "no path"},
        {"tarnwick://open?Path=/tmp/a.png", "The link names no picture: add ?path= and the picture's full path.",
         "no path"},
        {"tarnwick://open?path", "The link names no picture: add ?path= and the picture's full path.", "no path"},
        {"tarnwick://grab/../../open", "\u201C..\u201D is no grab: area, screen, window, repeat, text, pin or scroll.",
         "unknown grab"},
        {"tarnwick://grab", "The link names no grab: area, screen, window, repeat, text, pin or scroll.", "no grab"},
        {"tarnwick://record/area", "A link cannot start a recording.", "recording"},
        {"tarnwick://grab/record", "A link cannot start a recording.", "recording"},
        {"tarnwick://capture/gif", "A link cannot start a recording.", "recording"},
        {"tarnwick://shell/rm", "There is no \u201Cshell\u201D link: grab, open, clipboard or reopen.", "unknown link"},
        {"tarnwick://", "The link names nothing to do: grab, open, clipboard or reopen.", "no action"},
        // What was given is quoted as it was given.
        {"tarnwick://grab/area%00", "\u201Carea%00\u201D is no grab: area, screen, window, repeat, text, pin or scroll.",
         "unknown grab"},
        {"tarnwick://grab/%09tab", "\u201C%09tab\u201D is no grab: area, screen, window, repeat, text, pin or scroll.",
         "unknown grab"},
        // Ours by the scheme, but no valid address.
        {"tarnwick://x%00y", kNoAddress, "not a valid link"},
        {"tarnwick://[bad", kNoAddress, "not a valid link"},
        {"tarnwick://a b/grab", kNoAddress, "not a valid link"},
        {"tarnwick://%zz/grab", kNoAddress, "not a valid link"},
        {"tarnwick://grab:99999/area", kNoAddress, "not a valid link"},
        {"TARNWICK://grab:1:2/area", kNoAddress, "not a valid link"},
    };
    QStringList logged;
    Log::setSink([&](LogLevel level, const QString& line) {
        if (level == LogLevel::Error) logged << line;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Both lists are emptied for each row, so the comparisons below also prove that a link
        // gives exactly one notice and one log line.
        notices.clear();
        logged.clear();
        // Goes in as text, like an argument from the command line. The addresses that QUrl finds
        // invalid must still be known as ours by their scheme, or they would be passed over in
        // silence.
        delegate.openArguments({QString::fromUtf8(c.link)});
        ASSERT_TRUE(test::waitFor([this] { return !notices.isEmpty(); }, 10000));
        EXPECT_EQ(joined(notices), "Could not follow that link/" + std::string(c.says));
        // The link may hold a path: it stays private, the reason does not.
        EXPECT_EQ(joined(logged), "link refused: <private> (" + std::string(c.reason) + ")");
    }
    Log::setSink(nullptr);
    EXPECT_EQ(editors(), 0u);
    EXPECT_FALSE(delegate.busy());
    // What is not a link of ours is not ours to explain.
    notices.clear();
    delegate.openArguments({QStringLiteral("https://example.invalid/x.png")});
    delegate.openLink(QUrl(QStringLiteral("https://grab/area")));
    // There is no event to wait for when nothing should happen, so the loop runs for a short while
    // and the list has to be still empty.
    test::spin(50);
    EXPECT_TRUE(notices.isEmpty()) << joined(notices);
}

// Goes from no picture through too large, damaged, unreadable type and unreadable bytes to a good
// picture. Each of these has its own sentence; "No image" is kept for a clipboard that offers no
// picture.
TEST_F(Entries, TheClipboardOpensInTheEditorOnlyWhenItHoldsAPictureWithinTheLimit) {
    clipboardText(QStringLiteral("only words"));
    // The content is replaced right after this call without waiting, so the call has to look at
    // the clipboard while it runs. Otherwise it would find the oversized picture and "No image"
    // would not be the first notice.
    delegate.openClipboardAction();
    clipboardPNG(claimedPng(70000, 70000));
    delegate.openClipboardAction();
    settle();
    EXPECT_EQ(editors(), 0u);
    EXPECT_EQ(joined(notices), joined(QStringList({QStringLiteral("No image on the clipboard/Copy a picture first."),
                                    QStringLiteral("Could not open that image/The picture on the clipboard is too large to open (70000 \u00D7 70000 pixels).")})));

    // A picture that is there but damaged is not "no image".
    notices.clear();
    clipboardPNG(truncatedPng());
    delegate.openClipboardAction();
    // Pinning a damaged picture gives the same sentence as opening it, so the identical notice is
    // expected twice.
    delegate.pinClipboardAction();
    settle();
    EXPECT_EQ(editors(), 0u);
    EXPECT_EQ(joined(notices), joined(QStringList({QStringLiteral("Could not open that image/The picture on the clipboard is damaged."),
                                    QStringLiteral("Could not open that image/The picture on the clipboard is damaged.")})));
    notices.clear();

    // Offered in a type not read here, or bytes that are no picture: said as such.
    for (const char* type : {"image/x-tga", "image/svg+xml"}) {
        auto* data = new QMimeData;
        // The same SVG bytes are offered under both names, yet the two expected sentences differ:
        // the answer follows the type that is offered, not the content.
        data->setData(QString::fromLatin1(type), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        QGuiApplication::clipboard()->setMimeData(data);
        delegate.openClipboardAction();
        settle();
    }
    // Here the type is one that is read, image/png, but the bytes are no picture, so the third
    // sentence can only come from trying to decode them.
    clipboardPNG(garbage());
    delegate.openClipboardAction();
    settle();
    EXPECT_EQ(editors(), 0u);
    EXPECT_EQ(
        joined(notices),
        joined(QStringList({QStringLiteral("Could not open that image/The picture on the clipboard is in a picture "
                                           "format Tarnwick does not read (image/x-tga)."),
                            QStringLiteral("Could not open that image/The picture on the clipboard is an SVG drawing, "
                                           "which Tarnwick does not open."),
                            QStringLiteral("Could not open that image/The picture on the clipboard holds no picture "
                                           "Tarnwick can read.")})));
    notices.clear();

    // Width and height differ from each other and from the files in the folder, so the size below
    // proves that the clipboard's picture was opened.
    clipboardPNG(pngOf(QSize(12, 34), Qt::blue));
    delegate.openLink(QUrl(QStringLiteral("tarnwick://clipboard")));
    settle();
    ASSERT_EQ(editors(), 1u);
    EXPECT_EQ(EditorRegistry::shared().openEditors().back()->baseImage().size(), QSize(12, 34));
}

TEST_F(Entries, PinClipboardImagePinsThePictureElseTheText) {
    // Offers a picture and text together: the picture has to win, and the text must not become a
    // second pin.
    clipboardPNG(pngOf(QSize(60, 40), Qt::green), QStringLiteral("and words"));
    delegate.pinClipboardAction();
    settle();
    ASSERT_EQ(PinManager::shared().pins().size(), pinsBefore + 1);
    EXPECT_FALSE(PinManager::shared().pins().back()->pinContent()->pinnedImage().isNull());

    clipboardText(QStringLiteral("a note to keep in sight"));
    delegate.pinClipboardAction();
    // There is no settle() before this check: text needs no read off the GUI thread, so its pin
    // has to be there when the call returns.
    ASSERT_EQ(PinManager::shared().pins().size(), pinsBefore + 2);
    // A pin made from text has a null picture, which is how the two kinds are told apart here.
    EXPECT_TRUE(PinManager::shared().pins().back()->pinContent()->pinnedImage().isNull());

    // Text of nothing but spaces and line breaks counts as nothing to pin, the same as the empty
    // clipboard after it. Both give the "No image" notice and leave the number of pins alone.
    clipboardText(QStringLiteral("  \n "));
    delegate.pinClipboardAction();
    QGuiApplication::clipboard()->clear();
    delegate.pinClipboardAction();
    settle();
    EXPECT_EQ(PinManager::shared().pins().size(), pinsBefore + 2);
    EXPECT_EQ(joined(notices), joined(QStringList({QStringLiteral("No image on the clipboard/Copy a picture first."),
                                    QStringLiteral("No image on the clipboard/Copy a picture first.")})));
}

// A read that does not end (a network folder that stopped answering) holds
// the pictures asked after it only for a while; it is handed on when it ends.
TEST(PictureOpenerReads, AReadThatDoesNotEndHoldsTheNextOnlyForAWhile) {
    // Shared with the reads, which may outlive a failed check.
    struct Gate {
        std::mutex lock;
        std::condition_variable wake;
        // Guarded by lock. It is never set back, so a read that arrives after release() passes
        // straight through.
        bool open = false;
        // Atomic because the test's thread looks at it without taking the lock.
        std::atomic<int> waiting{0};  // reads inside wait() now
        void release() {
            {
                // The flag is set under the lock, so a read cannot test it, find it closed and
                // then fall asleep just after the wake-up has gone out.
                std::lock_guard<std::mutex> hold(lock);
                open = true;
            }
            wake.notify_all();
        }
        void wait() {
            // Counted before the lock is taken, so 1 means that the read has begun, though it may
            // not be asleep yet.
            ++waiting;
            std::unique_lock<std::mutex> hold(lock);
            // The condition is tested before sleeping and after every wake-up, which covers both
            // an early release and a wake-up without cause.
            wake.wait(hold, [this] { return open; });
            --waiting;
        }
    };
    const auto stuck = std::make_shared<Gate>();
    QStringList opened;
    {
        PictureOpener opener(qint64(1) << 30, nullptr, 300);
        const auto picture = [](QColor c) {
            QImage img(4, 4, QImage::Format_RGB32);
            img.fill(c);
            return img;
        };
        // The read holds its own copies of the gate's pointer and of picture, because it runs on
        // another thread and may still be running when this block is left.
        opener.open(
            [stuck, picture](const picture_file::Room&) -> Result<QImage> {
                stuck->wait();
                return picture(Qt::red);
            },
            [&](const QImage&) { opened << QStringLiteral("stuck"); }, nullptr);
        opener.open([&](const picture_file::Room&) -> Result<QImage> { return picture(Qt::blue); },
                    [&](const QImage&) { opened << QStringLiteral("next"); }, nullptr);
        // The second picture has to arrive while the gate is still closed, so it cannot have
        // waited for the first read to end.
        ASSERT_TRUE(test::waitFor([&] { return opened.contains(QStringLiteral("next")); }, 10000));
        EXPECT_EQ(opener.pending(), 1) << "the stuck read is still counted";
        stuck->release();
        ASSERT_TRUE(test::waitFor([&] { return opened.size() == 2; }, 10000));
        // The order is that of finishing, not of asking: the red picture was asked for first and
        // is handed on last, but it is not dropped for being late.
        EXPECT_EQ(opened, QStringList({QStringLiteral("next"), QStringLiteral("stuck")}));
        EXPECT_EQ(opener.pending(), 0);
    }
    // A read still running when the opener goes is not waited for: the
    // opener is gone while its read still waits at the gate (a wait for it
    // would never end).
    const auto gate = std::make_shared<Gate>();
    {
        PictureOpener opener(qint64(1) << 30, nullptr, 300);
        opener.open(
            [gate](const picture_file::Room&) -> Result<QImage> {
                gate->wait();
                return fail(Error(QStringLiteral("never read")));
            },
            nullptr, nullptr);
        // The opener must not go before its read is at the gate, or the block would end without a
        // running read and show nothing.
        EXPECT_TRUE(test::waitFor([&] { return gate->waiting == 1; }, 10000)) << "the read never began";
    }
    // Still 1 after the block: the destructor has returned while the read is held, so it did not
    // wait for it.
    EXPECT_EQ(gate->waiting, 1);
    // Lets the held read come to its end. It shares ownership of the gate, so the gate outlives
    // this function if the read is slower.
    gate->release();
    stuck->release();
}

// Checks that the flow table has an entry for copying text and for pinning, and for every action
// that the seven grab words lead to. A word whose action had no flow would parse as a link and
// then have nothing to start.
TEST(OfferedFlows, CopyTextAndPinAreOfferedAndNoLinkReachesARecording) {
    const auto& flows = AppDelegate::flows();
    EXPECT_TRUE(flows.count(A::ocr));
    EXPECT_TRUE(flows.count(A::pinImage));
    for (const char* word : {"area", "screen", "window", "repeat", "text", "pin", "scroll"}) {
        const auto action = TarnwickLink::actionWord(QString::fromLatin1(word));
        // The action is read through the optional on the next line, so an unknown word has to stop
        // the test here.
        ASSERT_TRUE(action) << word;
        EXPECT_TRUE(flows.count(*action)) << word;
    }
}

} // namespace
} // namespace tw
