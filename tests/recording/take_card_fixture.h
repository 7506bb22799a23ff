#pragma once
// What the take card tests share: the pinned font, a private settings
// store, the fake global input, every outside effect caught (clipboard,
// file manager, player, drags), a real history store in the private data
// folder, and takes written as real movies.
#include "cards/banner.h"
#include "cards/cards_test_util.h"
#include "cards/thumbnail_test_util.h"
#include "cards/thumbnail_views.h"
#include "history/history_store.h"
#include "movie_check.h"
#include "recording/saved_take.h"
#include "recording/ui/take_card.h"
#include "support/test_env.h"
#include "system/defaults.h"

#include <QStringList>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace tw::test {

class TakeCardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pinFont();
        store_ = Defaults::inMemory();
        // Cards stay until a test lets them fade: at the tests' pace the
        // usual 6 s would close them under the checks.
        set("thumbnailSeconds", PlistValue(int64_t(0)));
        Banner::setAnnouncer([this](const QString& t) { announced_ << t; });
        auto opened = HistoryStore::open(HistoryStore::defaultDBPath());
        ASSERT_TRUE(opened);
        history_ = *opened;
    }
    void TearDown() override {
        card_.reset();
        Banner::setAnnouncer(nullptr);
        spin(20);
    }

    TakeCardEnv env(double scale = 0.01) {
        TakeCardEnv e;
        e.defaults = store_.get();
        e.timeScale = scale;
        e.input = fake_.input();
        e.closeThumbnailCards = [this] { ++thumbnailsClosed_; };
        e.writeClipboard = [this](const QString& path) { copied_ << path; };
        e.reveal = [this](const QString& path) { revealed_ << path; };
        e.play = [this](const QUrl& url) {
            played_ << url.toLocalFile();
            return hasPlayer_;
        };
        e.dragFile = [this](const QString& path, const QPixmap&, const QPoint&, QWindow*) {
            dragged_ << path;
            return dropAccepted_;
        };
        return e;
    }
    TakeCardController& card(double scale = 0.01) {
        card_ = std::make_unique<TakeCardController>(env(scale));
        card_->setHistoryStore(history_);
        return *card_;
    }
    TakeCardController& card(TakeCardEnv e) {
        card_ = std::make_unique<TakeCardController>(std::move(e));
        card_->setHistoryStore(history_);
        return *card_;
    }

    // A take of a real movie on a screen whose visible frame is given.
    static SavedTake take(const QString& path, double seconds, Size pixels = Size(W, H), bool gif = false) {
        SavedTake t;
        t.url = QUrl::fromLocalFile(path);
        t.gif = gif;
        t.seconds = seconds;
        t.pixelSize = pixels;
        t.fps = 30;
        t.target.displayID = 1;
        t.target.pixelWidth = int(pixels.width);
        t.target.pixelHeight = int(pixels.height);
        t.target.screenFrame = Rect(0, 0, 1440, 900);
        t.target.visibleFrame = Rect(0, 0, 1440, 875);
        return t;
    }
    bool settled() { return card_ && card_->panel() && !card_->panel()->isAnimating(); }
    void set(const char* key, PlistValue v) { store_->set(QString::fromLatin1(key), std::move(v)); }

    std::shared_ptr<Defaults> store_;
    std::shared_ptr<HistoryStore> history_;
    FakeInput fake_;
    std::unique_ptr<TakeCardController> card_;
    QStringList announced_, copied_, revealed_, played_, dragged_;
    bool dropAccepted_ = true;
    bool hasPlayer_ = true;
    int thumbnailsClosed_ = 0;
};

} // namespace tw::test
