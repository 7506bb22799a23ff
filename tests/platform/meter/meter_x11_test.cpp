// Qt's X plugin serves the clipboard to another program itself, outside any
// event: a slow answer there is a hold too, named by the X event.
#include "support/hold_watch.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QVariant>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tw::test {
namespace {

// Text whose bytes take 300 ms to make, as Qt asks for them.
class SlowText final : public QMimeData {
public:
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& type) const override { return type == QStringLiteral("text/plain"); }

protected:
    QVariant retrieveData(const QString&, QMetaType) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return QByteArray("slow words");
    }
};

TEST(MeterX11, AnXEventQtHandlesItselfIsNamedInTheHold) {
    QApplication::clipboard()->setMimeData(new SlowText, QClipboard::Clipboard);
    drainXEvents();
    HoldWatch watch;
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QStringLiteral("text/plain"), QStringLiteral("-o")});
    ASSERT_TRUE(waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(xclip.readAllStandardOutput(), QByteArray("slow words"));
    drainPostedEvents();
    const auto holds = watch.holds();
    ASSERT_FALSE(holds.empty()) << "the slow answer was not seen";
    EXPECT_EQ(holds.front().event, QStringLiteral("X SelectionRequest")) << watch.describe().toStdString();
    EXPECT_GE(holds.front().ms, 280);
    QApplication::clipboard()->clear(QClipboard::Clipboard);
}

} // namespace
} // namespace tw::test
