#pragma once
// The card tests' fixture: the pinned font, a private settings store, the
// fake input, announcements and file-manager requests caught, and a stack
// whose every duration is a fraction of the real one.
#include "cards/banner.h"
#include "cards/thumbnail_stack.h"
#include "cards_test_util.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "thumbnail_test_util.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace tw::test {

class CardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pinFont();
        store_ = Defaults::inMemory();
        announced_.clear();
        Banner::setAnnouncer([this](const QString& t) { announced_ << t; });
    }
    void TearDown() override {
        stack_.reset();
        Banner::setAnnouncer(nullptr);
        spin(20);
    }

    CardEnv env(double scale = 0.01) {
        CardEnv e;
        e.defaults = store_.get();
        e.timeScale = scale;
        e.input = fake_.input();
        e.grabbedOverPID = [] { return std::optional<int32_t>(4242); };
        e.reveal = [this](const QString& path) { revealed_ << path; };
        return e;
    }
    // A stack whose every duration is `scale` of the real one.
    ThumbnailStack& stack(double scale = 0.01) {
        stack_ = std::make_unique<ThumbnailStack>(env(scale));
        return *stack_;
    }
    ThumbnailController* card() { return stack_->cards().empty() ? nullptr : stack_->cards().back(); }
    bool settled() { return card() && card()->panel() && !card()->panel()->isAnimating(); }
    void set(const char* key, PlistValue v) { store_->set(QString::fromLatin1(key), std::move(v)); }

    std::shared_ptr<Defaults> store_;
    FakeInput fake_;
    std::unique_ptr<ThumbnailStack> stack_;
    QStringList announced_;
    QStringList revealed_;
};

} // namespace tw::test
