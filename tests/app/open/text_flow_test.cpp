// Copy Text after the grab, with the real recognition engine: the text as
// read goes on the clipboard and the banner's button swaps it for its
// one-line form and back; a click on the banner opens the result panel with
// what is on the clipboard; with the option on, several lines are copied as
// one at once; an area without text or codes leaves the clipboard alone and
// says so; an area of a QR code alone copies its link and offers to open it,
// while text beside a code is copied without the code's squares read as
// letters, the code going to the result panel and the JSON. The busy flag
// stays up until the banner shows.
#include "app/app_delegate.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "text/ui/result_panel.h"
#include "text_pictures.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace tw {
namespace {

const QString kLink = QStringLiteral("https://tarnwick.test/menu?table=12");

// Links the desktop would have opened.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

QImage lines(const QStringList& text) {
    QImage img(900, 90 * int(text.size()) + 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(44);
    p.setFont(f);
    p.setPen(Qt::black);
    for (int i = 0; i < text.size(); ++i) p.drawText(30, 80 + 90 * i, text[i]);
    return img;
}

CaptureTarget targetFor(const QImage& img) {
    CaptureTarget t;
    t.globalRect = Rect(100, 100, img.width(), img.height());
    t.pixelWidth = img.width();
    t.pixelHeight = img.height();
    t.visibleFrame = Rect(0, 0, 1920, 1080);
    t.screenFrame = t.visibleFrame;
    return t;
}

class TextFlow : public ::testing::Test {
protected:
    void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open"); }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        if (auto b = Banner::current()) b->close(false);
        ResultPopover::shared().close();
        Defaults::standard().remove(QStringLiteral("cutBreaksAutomatically"));
    }
    static QString clipboard() { return QGuiApplication::clipboard()->text(); }
    // Runs the flow on a picture and waits for its banner.
    void read(const QImage& picture) {
        QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
        if (auto b = Banner::current()) b->close(false);
        delegate.runOCR(picture, targetFor(picture));
        // A reading the pool ended before the flow looked for it is taken
        // at once, and the flow is done before runOCR returns.
        EXPECT_TRUE(delegate.busy() || Banner::current()) << "busy while the text is read";
        ASSERT_TRUE(test::waitFor([] { return Banner::current() != nullptr; }, 60000)) << "no banner";
        EXPECT_FALSE(delegate.busy());
    }
    AppDelegate delegate;
    Opened opened;
};

TEST_F(TextFlow, TheBannerButtonSwapsTheOneLineFormAndTheClickOpensTheResult) {
    read(lines({QStringLiteral("Harbour lights"), QStringLiteral("at dusk")}));
    EXPECT_EQ(clipboard().toStdString(), "Harbour lights\nat dusk");
    std::shared_ptr<Banner> banner = Banner::current();
    ASSERT_TRUE(banner->view()->hasButton());
    banner->view()->button()->click();
    EXPECT_EQ(clipboard().toStdString(), "Harbour lights at dusk");
    banner->view()->button()->click();
    EXPECT_EQ(clipboard().toStdString(), "Harbour lights\nat dusk");
    banner->view()->button()->click();

    // The result panel shows what the clipboard holds.
    ASSERT_TRUE(banner->view()->onClick);
    banner->view()->onClick();
    ASSERT_TRUE(ResultPopover::shared().panel());
    EXPECT_EQ(ResultPopover::shared().panel()->textView()->toPlainText().toStdString(), "Harbour lights at dusk");
}

TEST_F(TextFlow, WithTheOptionOnSeveralLinesAreCopiedAsOne) {
    Defaults::standard().set(QStringLiteral("cutBreaksAutomatically"), true);
    read(lines({QStringLiteral("Harbour lights"), QStringLiteral("at dusk")}));
    EXPECT_EQ(clipboard().toStdString(), "Harbour lights at dusk");
    // One line stays as it is, and there is nothing to swap.
    read(lines({QStringLiteral("Harbour lights")}));
    EXPECT_EQ(clipboard().toStdString(), "Harbour lights");
    EXPECT_FALSE(Banner::current()->view()->hasButton());
}

TEST_F(TextFlow, AnAreaWithoutTextLeavesTheClipboardAndSaysSo) {
    QImage blank(400, 200, QImage::Format_RGB32);
    blank.fill(QColor(240, 240, 240));
    read(blank);
    EXPECT_EQ(clipboard().toStdString(), "marker");
    EXPECT_EQ(Banner::current()->content().title.toStdString(), "No text found");
    EXPECT_EQ(Banner::current()->content().body.toStdString(), "Try a tighter box around the words.");
}

TEST_F(TextFlow, AnAreaOfOnlyAQRCodeCopiesItsLinkAndOffersToOpenIt) {
    read(test::drawCode(QStringLiteral("QRCode"), kLink, 240, 240));
    EXPECT_EQ(clipboard().toStdString(), kLink.toStdString());
    std::shared_ptr<Banner> banner = Banner::current();
    EXPECT_EQ(banner->content().title.toStdString(), "QR code copied");
    ASSERT_TRUE(banner->view()->hasButton());
    EXPECT_EQ(banner->view()->button()->text().toStdString(), "Open");
    banner->view()->button()->click();
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(kLink)});
}

TEST_F(TextFlow, TextBesideACodeIsCopiedAndTheCodeGoesToTheResult) {
    const QImage text = lines({QStringLiteral("Harbour lights"), QStringLiteral("at dusk")});
    const QImage code = test::drawCode(QStringLiteral("QRCode"), kLink, 200, 200);
    QImage both(text.width() + code.width() + 40, std::max(text.height(), code.height()), QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        QPainter p(&both);
        p.drawImage(0, 0, text);
        p.drawImage(text.width() + 40, 0, code);
    }
    read(both);
    // Nothing of the code's squares is read as text.
    EXPECT_EQ(clipboard().toStdString(), "Harbour lights\nat dusk");
    EXPECT_EQ(Banner::current()->content().title.toStdString(), "Text copied to the clipboard");
    Banner::current()->view()->onClick();
    ASSERT_TRUE(ResultPopover::shared().panel());
    EXPECT_EQ(ResultPopover::shared().panel()->textView()->toPlainText().toStdString(),
              "Harbour lights\nat dusk\nQR: " + kLink.toStdString());
    ResultPopover::shared().panel()->doCopyJSON();
    EXPECT_TRUE(clipboard().contains(QStringLiteral(R"("codes":["https:\/\/tarnwick.test\/menu?table=12"])")))
        << clipboard().toStdString();
    EXPECT_TRUE(opened.urls.isEmpty());
}

} // namespace
} // namespace tw

#include "text_flow_test.moc"
