// Files and links handed to the program: a second start's arguments arrive
// through the instance socket, the first start's own at launch; each is a
// file to open in the editor, a link whose action runs as its menu row does,
// or something ignored.
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "app/handover_refusals.h"
#include "app/picture_opener.h"
#include "app/user_msg.h"
#include "editor/window/editor_registry.h"
#include "system/log.h"

#include <utility>

namespace tw {

void AppDelegate::handleArguments(const QStringList& args) {
    twLog.info("arguments handed over count=%ld", static_cast<long>(args.size()));
    if (!launched_) {
        pendingArguments_ += args;
        return;
    }
    openArguments(args);
}

namespace {

// Whether an argument, handled, would open an editor: a file, or a link
// that opens a file, the clipboard or the last editor.
bool opensEditor(const OpenedArgument& a) {
    if (a.kind == OpenedArgument::Kind::file) return true;
    if (a.kind != OpenedArgument::Kind::link) return false;
    const std::optional<TarnwickLink> link = TarnwickLink::parse(a.url);
    return link && link->kind != TarnwickLink::Kind::capture;
}

} // namespace

void AppDelegate::openArguments(const QStringList& args) {
    // Every editor holds its picture: a hand-over opens a bounded number of
    // them, and none while the open editors reach the bound. What is left
    // is said once, not picture by picture, and once for a burst of
    // hand-overs.
    int tried = 0, leftByHandOver = 0, leftByOpenEditors = 0;
    for (const QString& arg : args) {
        const OpenedArgument a = OpenedArgument::from(arg);
        if (opensEditor(a)) {
            if (tried >= kMaxPicturesPerHandOver) {
                ++leftByHandOver;
                continue;
            }
            // Pictures still being read will be editors too.
            if (EditorRegistry::shared().openEditors().size() + size_t(pictures_->pending()) >= size_t(kMaxOpenEditors)) {
                ++leftByOpenEditors;
                continue;
            }
            ++tried;
        }
        if (a.kind == OpenedArgument::Kind::file)
            openImageFile(a.native);
        else if (a.kind == OpenedArgument::Kind::link)
            openLink(a.url);
    }
    const int left = leftByHandOver + leftByOpenEditors;
    if (left == 0) return;
    twLog.info("pictures handed over and not opened count=%ld", static_cast<long>(left));
    if (!handOverRefusals_)
        handOverRefusals_ = std::make_unique<HandOverRefusals>(kMaxPicturesPerHandOver, kMaxOpenEditors);
    handOverRefusals_->add(leftByHandOver, leftByOpenEditors);
}

void AppDelegate::openLaunchArguments() {
    // Our own start's arguments came first (in their handed-over form, from
    // the entry point), then any handed over before launch ended.
    const QStringList args = std::exchange(pendingArguments_, {});
    if (!args.isEmpty()) handleArguments(args);
}

void AppDelegate::openLink(const QUrl& url) {
    const std::optional<TarnwickLink> link = TarnwickLink::parse(url);
    if (!link) {
        // A link of ours that stands for nothing says why, as a refused
        // file does; the link itself may hold a path, so it stays private.
        if (const std::optional<TarnwickLink::Refusal> why = TarnwickLink::refusal(url)) {
            twLog.error("link refused: %s (%{public}s)", url.toString(), why->reason);
            UserMsg::notice(QStringLiteral("Could not follow that link"), why->sentence);
        }
        return;
    }
    switch (link->kind) {
    case TarnwickLink::Kind::clipboard: openClipboardAction(); return;
    case TarnwickLink::Kind::reopen: reopenLastEditorAction(); return;
    case TarnwickLink::Kind::open: openImageFile(link->path); return;
    case TarnwickLink::Kind::capture: {
        // The same busy-gated method the menu row runs; recording is never one.
        const auto& table = flows();
        const auto it = table.find(link->action);
        if (it == table.end() || link->action == Action::recordArea || link->action == Action::recordGIF) return;
        (this->*(it->second))();
        return;
    }
    }
}

} // namespace tw
