// Copy Text after the grab, with the real recognition engine: the text as
// read goes on the clipboard and the banner's button swaps it for its
// one-line form and back; a click on the banner opens the result panel with
// what is on the clipboard; with the option on, several lines are copied as
// one at once; an area without text or codes leaves the clipboard alone and
// says so. The busy flag stays up until the banner shows.
#include "app/app_delegate.h"
#include "cards/banner.h"
#include "cards/banner_views.h"
#include "platform/defaults.h"
#include "support/test_env.h"
#include "text/ui/result_panel.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace tw {
namespace {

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
    void TearDown() override {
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
        EXPECT_TRUE(delegate.busy()) << "busy while the text is read";
        ASSERT_TRUE(test::waitFor([] { return Banner::current() != nullptr; }, 60000)) << "no banner";
        EXPECT_FALSE(delegate.busy());
    }
    AppDelegate delegate;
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

} // namespace
} // namespace tw
