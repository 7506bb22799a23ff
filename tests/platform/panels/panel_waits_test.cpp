// The waits for hidden panels: one after another, and a wait that ended
// holds nothing of what it was given (the hidden panels' pictures).
#include "platform/panels.h"

#include <QImage>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace tw;
using namespace std::chrono_literals;

namespace {

// A picture of a hidden banner, as a wait holds it.
std::shared_ptr<QImage> bannerPicture() {
    auto picture = std::make_shared<QImage>(380, 100, QImage::Format_ARGB32);
    picture->fill(Qt::white);
    return picture;
}

} // namespace

TEST(PanelWaits, AFinishedWaitHoldsNoPicture) {
    // Grabs taken one after another soon after a card or a banner hid:
    // every wait is started with the hidden panel's picture.
    OwnPanels::WaitChain chain;
    std::vector<std::weak_ptr<QImage>> held;
    std::atomic<int> ran{0};
    for (int grab = 0; grab < 200; ++grab) {
        std::shared_ptr<QImage> picture = bannerPicture();
        held.push_back(picture);
        chain.start([picture = std::move(picture), &ran] {
            if (!picture->isNull()) ++ran;
        });
        chain.awaitAll();  // each grab waits before it reads the screen
        EXPECT_TRUE(held.back().expired()) << "the wait of grab " << grab << " still holds its picture";
    }
    EXPECT_EQ(ran.load(), 200);
    int alive = 0;
    for (const auto& w : held) alive += w.use_count() > 0;
    EXPECT_EQ(alive, 0) << "pictures still held after every wait ended";
}

TEST(PanelWaits, WaitsRunOneAfterAnotherAndLetGoWhenEachEnds) {
    // Started faster than they end: each waits for the one before; once
    // the last has ended none of them holds anything, the first included.
    OwnPanels::WaitChain chain;
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::weak_ptr<QImage>> held;
    for (int i = 0; i < 20; ++i) {
        std::shared_ptr<QImage> picture = bannerPicture();
        held.push_back(picture);
        chain.start([i, picture, &mu, &order] {
            std::this_thread::sleep_for(i % 3 == 0 ? 5ms : 0ms);
            std::lock_guard<std::mutex> g(mu);
            order.push_back(i);
        });
    }
    chain.awaitAll();
    std::vector<int> want(20);
    for (int i = 0; i < 20; ++i) want[size_t(i)] = i;
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(order, want);
    }
    for (size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(held[i].expired()) << "wait " << i;
}

TEST(PanelWaits, AwaitingReturnsOnlyOnceTheRunningWaitEnded) {
    OwnPanels::WaitChain chain;
    chain.awaitAll();  // nothing started: returns at once
    std::atomic<bool> ended{false};
    chain.start([&ended] {
        std::this_thread::sleep_for(50ms);
        ended = true;
    });
    chain.awaitAll();
    EXPECT_TRUE(ended.load());
}
