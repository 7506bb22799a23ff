#include "app/menu_bar_confirmation.h"

#include <mutex>

namespace tw {

namespace {
std::mutex gMu;
std::function<void()> gHandler;
} // namespace

void MenuBarConfirmation::note() {
    std::function<void()> handler;
    {
        std::lock_guard lock(gMu);
        handler = gHandler;
    }
    if (handler) handler();
}

void MenuBarConfirmation::setHandler(std::function<void()> handler) {
    std::lock_guard lock(gMu);
    gHandler = std::move(handler);
}

} // namespace tw
