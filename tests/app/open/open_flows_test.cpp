// The link grammar, what an argument handed to the program is, which paths
// a picture is read from (and the reason given for each that is refused),
// and the entries that open or pin what exists: files, links, the clipboard.
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "app/picture_opener.h"
#include "app/picture_file.h"
#include "app/user_msg.h"
#include "cards/pin_manager.h"
#include "editor/window/editor_registry.h"
#include "editor/window/editor_window_controller.h"
#include "platform/log.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

using A = HotkeyCenter::Action;

QString link(const std::optional<TarnwickLink>& l) {
    if (!l) return QStringLiteral("none");
    switch (l->kind) {
    case TarnwickLink::Kind::capture: return QStringLiteral("capture ") + QString::number(uint32_t(l->action));
    case TarnwickLink::Kind::open: return QStringLiteral("open ") + l->file.toLocalFile();
    case TarnwickLink::Kind::clipboard: return QStringLiteral("clipboard");
    case TarnwickLink::Kind::reopen: return QStringLiteral("reopen");
    }
    return {};
}
std::string joined(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }
QString capture(A a) { return QStringLiteral("capture ") + QString::number(uint32_t(a)); }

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
        {"tarnwick://grab//area", capture(A::copyArea)},  // empty words are dropped
        {"tarnwick://capture/screen", capture(A::copyScreen)},
        {"tarnwick://grab/window", capture(A::captureWindow)},
        {"tarnwick://grab/repeat", capture(A::repeatArea)},
        {"tarnwick://grab/text", capture(A::ocr)},
        {"tarnwick://grab/OCR", capture(A::ocr)},
        {"tarnwick://grab/pin", capture(A::pinImage)},
        {"tarnwick://grab/scroll", capture(A::stitch)},
        {"tarnwick://grab/scrolling", capture(A::stitch)},
        {"tarnwick://grab/%61rea", capture(A::copyArea)},  // escapes are decoded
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
        {"tarnwick://open?path=relative.png", QStringLiteral("open relative.png")},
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
    };
    for (const auto& c : cases) EXPECT_EQ(link(TarnwickLink::parse(QUrl(QString::fromUtf8(c.url)))).toStdString(), c.expected.toStdString()) << c.url;
}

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
        {"https://example.invalid/x.png", OpenedArgument::Kind::other, ""},
        {"--look", OpenedArgument::Kind::other, ""},
        {"", OpenedArgument::Kind::other, ""},
    };
    for (const auto& c : cases) {
        const OpenedArgument a = OpenedArgument::from(QString::fromUtf8(c.arg));
        EXPECT_EQ(a.kind, c.kind) << c.arg;
        EXPECT_EQ(a.path, QString::fromUtf8(c.path)) << c.arg;
    }
    // A hand-typed space survives into the path of the link.
    const OpenedArgument typed = OpenedArgument::from(QStringLiteral("tarnwick://open?path=/tmp/a b.png"));
    const auto l = TarnwickLink::parse(typed.url);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->file.toLocalFile().toStdString(), "/tmp/a b.png");
}

// A PNG chunk with its length and checksum.
QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    const QByteArray body = type + data;
    quint32 crc = 0xffffffffu;
    for (char ch : body) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    char be[4];
    qToBigEndian(quint32(data.size()), be);
    QByteArray out(be, 4);
    out += body;
    qToBigEndian(~crc, be);
    return out + QByteArray(be, 4);
}

// A PNG whose header claims `w` x `h` pixels, with a few bytes of pixels behind it.
QByteArray pngHeader(quint32 w, quint32 h) {
    char be[8];
    qToBigEndian(w, be);
    qToBigEndian(h, be + 4);
    const QByteArray ihdr = QByteArray(be, 8) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(16, '\0')) +
           chunk("IEND", {});
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray pngOf(QSize size, QColor color) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return out;
}

// A PNG of noise (its pixel data does not compress away), cut to its first half.
QByteArray truncatedPng() {
    QImage img(200, 120, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int y = 0; y < img.height(); ++y)
        for (int i = 0; i < img.width(); ++i) img.setPixel(i, y, (x = x * 1103515245u + 12345u) >> 8);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return out.left(out.size() / 2);
}

// Bytes no picture format starts with.
QByteArray garbage() {
    QByteArray out;
    for (int i = 0; i < 4096; ++i) out += char("tarnwick"[i % 8] ^ (i * 7));
    return out;
}

class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshDir(QStringLiteral("paths"));
        writeFile(dir + QStringLiteral("/good.png"), pngOf(QSize(30, 20), Qt::red));
        writeFile(dir + QStringLiteral("/huge.png"), pngHeader(70000, 70000));
        writeFile(dir + QStringLiteral("/notes.txt"), "not a picture\n");
        writeFile(dir + QStringLiteral("/empty.png"), QByteArray());
        writeFile(dir + QStringLiteral("/cut.png"), truncatedPng());
        writeFile(dir + QStringLiteral("/noise.png"), garbage());
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe.png")).constData(), 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir + QStringLiteral("/zero.png")).constData()), 0);
        QDir().mkpath(dir + QStringLiteral("/folder.png"));
    }
    QString dir;
};

TEST_F(Paths, OnlyAnAbsolutePathOfARegularPictureFileWithinTheLimitIsRead) {
    const auto good = picture_file::read(dir + QStringLiteral("/good.png"));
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
        {dir + QStringLiteral("/missing.png"), Error::Code::notFound,
         QStringLiteral("There is no file at ") + dir + QStringLiteral("/missing.png.")},
        {dir + QStringLiteral("/folder.png"), Error::Code::invalid,
         dir + QStringLiteral("/folder.png is a folder, not a picture.")},
        {dir + QStringLiteral("/pipe.png"), Error::Code::invalid, dir + QStringLiteral("/pipe.png is not a regular file.")},
        {dir + QStringLiteral("/zero.png"), Error::Code::invalid, dir + QStringLiteral("/zero.png is not a regular file.")},
        {dir + QStringLiteral("/huge.png"), Error::Code::tooLarge,
         QStringLiteral("huge.png is too large to open (70000 \u00D7 70000 pixels).")},
        // What is there but does not open says why: not a picture, empty, damaged.
        {dir + QStringLiteral("/notes.txt"), Error::Code::invalid, QStringLiteral("notes.txt is not a picture.")},
        {dir + QStringLiteral("/noise.png"), Error::Code::invalid, QStringLiteral("noise.png is not a picture.")},
        {dir + QStringLiteral("/empty.png"), Error::Code::invalid, QStringLiteral("empty.png is empty.")},
        {dir + QStringLiteral("/cut.png"), Error::Code::invalid, QStringLiteral("cut.png is damaged.")},
        // The system would stop at the NUL and open good.png: the path named
        // is not the path that would be opened.
        {dir + QStringLiteral("/good.png") + QChar(u'\0') + QStringLiteral("/etc/passwd"), Error::Code::invalid,
         QStringLiteral("The path holds a NUL character, which no file name can hold.")},
        {dir + QStringLiteral("/good.png") + QChar(u'\0'), Error::Code::invalid,
         QStringLiteral("The path holds a NUL character, which no file name can hold.")},
    };
    for (const auto& c : refused) {
        const auto got = picture_file::read(c.path);
        ASSERT_FALSE(got) << c.path.toStdString();
        EXPECT_EQ(got.error().code, c.code) << c.path.toStdString();
        EXPECT_EQ(got.error().text.toStdString(), c.says.toStdString());
    }
    // The limit is the caller's: a picture over a small one is refused before decoding.
    const auto limited = picture_file::read(dir + QStringLiteral("/good.png"), 0);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, Error::Code::tooLarge);
}

class Entries : public Paths {
protected:
    void SetUp() override {
        Paths::SetUp();
        UserMsg::setNoticeHandler([this](const QString& title, const QString& text) { notices << title + QLatin1Char('/') + text; });
        delegate.wireEditorEntries();
        pinsBefore = PinManager::shared().pins().size();
    }
    void TearDown() override {
        for (EditorWindowController* e : EditorRegistry::shared().openEditors()) e->close();
        PinManager::shared().closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UserMsg::setNoticeHandler(nullptr);
        QGuiApplication::clipboard()->clear();
    }
    static size_t editors() { return EditorRegistry::shared().openEditors().size(); }
    // Pictures are read off the GUI thread: waits until every one asked
    // for is in its editor or refused, and its notice is out.
    void settle() {
        ASSERT_TRUE(test::waitFor([this] { return delegate.pictureOpener().pending() == 0; }));
        test::spin(20);
    }
    static void clipboardPNG(const QByteArray& png, const QString& text = {}) {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        if (!text.isEmpty()) data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
    }
    static void clipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

    AppDelegate delegate;
    QStringList notices;
    size_t pinsBefore = 0;
};

TEST_F(Entries, AFileOrAnOpenLinkOpensAnEditorAndARefusedPathSaysWhy) {
    delegate.openImageFile(dir + QStringLiteral("/good.png"));
    settle();
    ASSERT_EQ(editors(), 1u);
    EXPECT_EQ(EditorRegistry::shared().openEditors().back()->baseImage().size(), QSize(30, 20));

    delegate.openLink(QUrl(QStringLiteral("tarnwick://open?path=") + QString::fromUtf8(QUrl::toPercentEncoding(dir + QStringLiteral("/good.png")))));
    settle();
    EXPECT_EQ(editors(), 2u);

    const QStringList refused = {QStringLiteral("tarnwick://open?path=good.png"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/folder.png"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/huge.png"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/notes.txt"),
                                 QStringLiteral("tarnwick://open?path=") + dir + QStringLiteral("/cut.png"),
                                 dir + QStringLiteral("/empty.png"),
                                 QStringLiteral("file://") + dir + QStringLiteral("/missing.png")};
    QStringList logged;
    Log::setSink([&](LogLevel level, const QString& line) {
        if (level == LogLevel::Error) logged << line;
    });
    for (const QString& url : refused) {
        const OpenedArgument a = OpenedArgument::from(url);
        if (a.kind == OpenedArgument::Kind::file)
            delegate.openImageFile(a.path);
        else
            delegate.openLink(a.url);
    }
    // Links that are not ours, or not links, do nothing and say nothing.
    delegate.openLink(QUrl(QStringLiteral("tarnwick://grab/record")));
    delegate.openLink(QUrl(QStringLiteral("tarnwick://nothing")));
    delegate.openLink(QUrl(QStringLiteral("https://example.invalid/")));
    settle();
    EXPECT_EQ(editors(), 2u);
    EXPECT_EQ(joined(notices), joined(QStringList({
                           QStringLiteral("Could not open that image/\u201Cgood.png\u201D is not an absolute path."),
                           QStringLiteral("Could not open that image/") + dir + QStringLiteral("/folder.png is a folder, not a picture."),
                           QStringLiteral("Could not open that image/huge.png is too large to open (70000 \u00D7 70000 pixels)."),
                           QStringLiteral("Could not open that image/notes.txt is not a picture."),
                           QStringLiteral("Could not open that image/cut.png is damaged."),
                           QStringLiteral("Could not open that image/empty.png is empty."),
                           QStringLiteral("Could not open that image/There is no file at ") + dir + QStringLiteral("/missing.png."),
                       })));
    EXPECT_FALSE(delegate.busy());
    // The log keeps names and paths private and says why in the clear.
    Log::setSink(nullptr);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (not a picture)"))) << joined(logged);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (empty)"))) << joined(logged);
    EXPECT_TRUE(logged.contains(QStringLiteral("open image refused: <private> (too large)"))) << joined(logged);
    EXPECT_EQ(logged.filter(QStringLiteral("open image refused: <private> (damaged: ")).size(), 1) << joined(logged);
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
        const std::optional<TarnwickLink> parsed = TarnwickLink::parse(QUrl(url));
        ASSERT_TRUE(parsed) << url.toStdString();
        delegate.openArguments({url});
    }
    settle();
    EXPECT_EQ(editors(), 0u) << "good.png, the part before the NUL, is not opened";
    const QString why =
        QStringLiteral("Could not open that image/The path holds a NUL character, which no file name can hold.");
    EXPECT_EQ(joined(notices), joined({why, why}));
}

TEST_F(Entries, AHandOverOpensAtMostTwentyPicturesAndNoneWhileTwentyEditorsAreOpen) {
    const QString good = dir + QStringLiteral("/good.png");
    const QString link = QStringLiteral("tarnwick://open?path=") + QString::fromLatin1(QUrl::toPercentEncoding(good));
    // 25 pictures in one hand-over, files and links mixed, and a capture
    // link that opens no picture: 20 editors, one notice for the other 5.
    QStringList many;
    for (int i = 0; i < 25; ++i) many << (i % 2 ? link : good);
    many << QStringLiteral("tarnwick://grab/nothing");
    delegate.openArguments(many);
    settle();
    EXPECT_EQ(editors(), 20u);
    EXPECT_EQ(joined(notices), joined({QStringLiteral(
                                   "Too many pictures at once/5 more pictures were not opened: one hand-over opens at most 20.")}));

    // While 20 are open, a further link or file opens nothing and says so,
    // once per hand-over.
    notices.clear();
    delegate.openArguments({link});
    delegate.openArguments({good, QStringLiteral("tarnwick://clipboard")});
    settle();
    EXPECT_EQ(editors(), 20u);
    EXPECT_EQ(joined(notices),
              joined({QStringLiteral("20 editors are open/1 picture was not opened. Close an editor to open another."),
                      QStringLiteral("20 editors are open/2 pictures were not opened. Close an editor to open another.")}));

    // One closed: the next link opens.
    notices.clear();
    EditorRegistry::shared().openEditors().front()->close();
    delegate.openArguments({link});
    settle();
    EXPECT_EQ(editors(), 20u);
    EXPECT_TRUE(notices.isEmpty()) << joined(notices);
}

TEST_F(Entries, TheClipboardOpensInTheEditorOnlyWhenItHoldsAPictureWithinTheLimit) {
    clipboardText(QStringLiteral("only words"));
    delegate.openClipboardAction();
    clipboardPNG(pngHeader(70000, 70000));
    delegate.openClipboardAction();
    settle();
    EXPECT_EQ(editors(), 0u);
    EXPECT_EQ(joined(notices), joined(QStringList({QStringLiteral("No image on the clipboard/Copy a picture first."),
                                    QStringLiteral("Could not open that image/The picture on the clipboard is too large to open (70000 \u00D7 70000 pixels).")})));

    // A picture that is there but damaged is not "no image".
    notices.clear();
    clipboardPNG(truncatedPng());
    delegate.openClipboardAction();
    delegate.pinClipboardAction();
    settle();
    EXPECT_EQ(editors(), 0u);
    EXPECT_EQ(joined(notices), joined(QStringList({QStringLiteral("Could not open that image/The picture on the clipboard is damaged."),
                                    QStringLiteral("Could not open that image/The picture on the clipboard is damaged.")})));
    notices.clear();

    clipboardPNG(pngOf(QSize(12, 34), Qt::blue));
    delegate.openLink(QUrl(QStringLiteral("tarnwick://clipboard")));
    settle();
    ASSERT_EQ(editors(), 1u);
    EXPECT_EQ(EditorRegistry::shared().openEditors().back()->baseImage().size(), QSize(12, 34));
}

TEST_F(Entries, PinClipboardImagePinsThePictureElseTheText) {
    clipboardPNG(pngOf(QSize(60, 40), Qt::green), QStringLiteral("and words"));
    delegate.pinClipboardAction();
    settle();
    ASSERT_EQ(PinManager::shared().pins().size(), pinsBefore + 1);
    EXPECT_FALSE(PinManager::shared().pins().back()->pinContent()->pinnedImage().isNull());

    clipboardText(QStringLiteral("a note to keep in sight"));
    delegate.pinClipboardAction();
    ASSERT_EQ(PinManager::shared().pins().size(), pinsBefore + 2);
    EXPECT_TRUE(PinManager::shared().pins().back()->pinContent()->pinnedImage().isNull());

    clipboardText(QStringLiteral("  \n "));
    delegate.pinClipboardAction();
    QGuiApplication::clipboard()->clear();
    delegate.pinClipboardAction();
    settle();
    EXPECT_EQ(PinManager::shared().pins().size(), pinsBefore + 2);
    EXPECT_EQ(joined(notices), joined(QStringList({QStringLiteral("No image on the clipboard/Copy a picture first."),
                                    QStringLiteral("No image on the clipboard/Copy a picture first.")})));
}

TEST(OfferedFlows, CopyTextAndPinAreOfferedAndNoLinkReachesARecording) {
    const auto& flows = AppDelegate::flows();
    EXPECT_TRUE(flows.count(A::ocr));
    EXPECT_TRUE(flows.count(A::pinImage));
    for (const char* word : {"area", "screen", "window", "repeat", "text", "pin", "scroll"}) {
        const auto action = TarnwickLink::actionWord(QString::fromLatin1(word));
        ASSERT_TRUE(action) << word;
        EXPECT_TRUE(flows.count(*action)) << word;
    }
}

} // namespace
} // namespace tw
