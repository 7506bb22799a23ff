// Files and links handed to the program: a second start's arguments arrive
// through the instance socket, the first start's own at launch; each is a
// file to open in the editor, a link whose action runs as its menu row does,
// or something ignored.
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>

namespace tw {

void AppDelegate::handleArguments(const QStringList& args) {
    twLog.info("arguments handed over count=%ld", static_cast<long>(args.size()));
    if (!launched_) {
        pendingArguments_ += args;
        return;
    }
    for (const QString& arg : args) {
        const OpenedArgument a = OpenedArgument::from(arg);
        if (a.kind == OpenedArgument::Kind::file)
            openImageFile(a.path);
        else if (a.kind == OpenedArgument::Kind::link)
            openLink(a.url);
    }
}

void AppDelegate::openLaunchArguments() {
    // Our own start's arguments: a relative path means our working folder.
    QStringList args;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        const OpenedArgument a = OpenedArgument::from(arg);
        args << (a.kind == OpenedArgument::Kind::file && QDir::isRelativePath(a.path) ? QDir::current().absoluteFilePath(a.path)
                                                                                      : arg);
    }
    args += pendingArguments_;
    pendingArguments_.clear();
    if (!args.isEmpty()) handleArguments(args);
}

void AppDelegate::openLink(const QUrl& url) {
    const std::optional<TarnwickLink> link = TarnwickLink::parse(url);
    if (!link) return;  // not ours to act on, and not worth a word
    switch (link->kind) {
    case TarnwickLink::Kind::clipboard: openClipboardAction(); return;
    case TarnwickLink::Kind::reopen: reopenLastEditorAction(); return;
    case TarnwickLink::Kind::open: openImageFile(link->file.toLocalFile()); return;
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
