// Entry point: a developer flag runs its tool and exits; otherwise the tray
// application starts, or hands its arguments to the one already running.
#include "app/alert_box.h"
#include "app/app_delegate.h"
#include "app/app_links.h"
#include "app/dev_flags.h"
#include "app/quit_steps.h"
#include "core/brand.h"
#include "main/display_check.h"
#include "main/tools.h"
#include "platform/access.h"
#include "platform/drag_in_text.h"
#include "platform/hotkeys.h"
#include "platform/metered_application.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/instance.h"
#include "system/log.h"
#include "system/memory.h"
#include "system/quit_signals.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// A start from the desktop's menu or a link has no terminal: the reason it
// ends shows in a window too, once, and the start ends when it is closed.
// The folder is named only when it is at fault.
void tellWhyNotStarted(const tw::Error& error, bool folderAtFault) {
    QString why = error.text;
    if (!why.isEmpty()) why[0] = why[0].toUpper();
    const QString folder = QDir::toNativeSeparators(tw::Instance::folder());
    // A copy that runs and does not answer (stopped, or too busy) is no
    // matter of the folder: what was given is not opened, now or later.
    QMessageBox* box =
        error.is(tw::Error::Code::timedOut)
            ? tw::AlertBox::make(tw::Brand::name() + QStringLiteral(" is not answering"),
                                 QStringLiteral("%1 is running but not answering, so it did not take what was given to "
                                                "it. Try again in a moment; if it still does not answer, quit %1 and "
                                                "start it again.")
                                     .arg(tw::Brand::name()),
                                 nullptr)
        : folderAtFault
            ? tw::AlertBox::make(
                  tw::Brand::name() + QStringLiteral(" cannot start"),
                  why + QStringLiteral(".\n\n%1 finds its running copy through the folder %2, which must be a folder "
                                       "of yours that nobody else may enter.")
                            .arg(tw::Brand::name(), folder),
                  nullptr)
            : tw::AlertBox::make(tw::Brand::name() + QStringLiteral(" cannot start"), why + u'.', nullptr);
    tw::twLog.info("start refusal shown in a window");
    box->exec();
}

} // namespace

int main(int argc, char** argv) {
    tw::memory::configureHeap();
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    if (auto m = tw::DevFlags::match(args)) return tw::runDevTool(*m, argc, argv);

    if (const auto problem = tw::displayProblem()) {
        std::fprintf(stderr,
                     "tarnwick: no X display (%s).\n"
                     "Start it inside a virtual X session with: scripts/x-session --tray -- build/src/main/tarnwick\n",
                     problem->toLocal8Bit().constData());
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");

    // Held so that it can go before a quick end (below). Its GUI thread's
    // holds are measured and logged (hold_meter.h).
    std::optional<tw::MeteredApplication> application;
    application.emplace(argc, argv);
    QApplication& app = *application;
    app.setApplicationName(QStringLiteral("Tarnwick"));
    app.setQuitOnLastWindowClosed(false);
    // The shared pools' threads are made by ordinary threads, before the
    // text indexer's thread goes to the lowest class.
    tw::prepareThreads();
    // Another program's drags are answered by us, not Qt, which would wait
    // for the dragging program on the GUI thread; text dropped on our fields
    // is read in the background.
    tw::drag::takeTextDrops(&app);

    // The arguments as they are handed on: a name's bytes are kept whole
    // even where they are not UTF-8, and a relative path is made absolute here.
    QStringList handed;
    {
        const QByteArray folder = QFile::encodeName(QDir::currentPath());
        for (int i = 1; i < argc; ++i) handed << tw::OpenedArgument::handOverForm(QByteArray(argv[i]), folder);
    }
    tw::Instance instance;
    // A quit signal refuses hand-overs from the moment it comes: the start
    // that sent one waits and runs in this copy's place.
    instance.setQuitting([] { return tw::QuitSignals::quitAsked(); });
    const auto started = instance.start(handed);
    if (!started) {
        if (started.error().is(tw::Error::Code::timedOut))
            tw::twLog.error("instance: hand-over not taken: %{public}s", started.error());
        else
            tw::twLog.error("instance: cannot start: %{public}s (socket %s)", started.error(), tw::Instance::socketPath());
        if (!tw::Log::toStderr()) {
            const QByteArray line =
                started.error().is(tw::Error::Code::timedOut)
                    ? QByteArray("tarnwick: Tarnwick is running but not answering; nothing was handed over\n")
                    : "tarnwick: cannot start: " + started.error().text.toLocal8Bit() + " (" +
                          QFile::encodeName(tw::Instance::socketPath()) + ")\n";
            std::fputs(line.constData(), stderr);
        }
        tellWhyNotStarted(started.error(), instance.failedOnFolder());
        return 1;
    }
    if (*started == tw::Instance::Role::HandedOver) {
        tw::twLog.info("arguments handed over to the running instance count=%ld", static_cast<long>(args.size() - 1));
        return 0;
    }
    // Tarnwick stays an X11 program: in a Wayland session it starts (tray,
    // editor, history) but grabs nothing, and says why once.
    if (const auto why = tw::access::sessionRefusal()) {
        tw::twLog.error("wayland session: %{public}s", *why);
        if (!tw::Log::toStderr()) {
            const QByteArray line = "tarnwick: " + why->toLocal8Bit() + " (this is a Wayland session)\n";
            std::fputs(line.constData(), stderr);
        }
    }
    // Temporaries of settings writes that a kill cut short.
    tw::Defaults::standard().removeStaleTemporaries();

    // Never deleted, and no child of the application (whose end, as it
    // hands the clipboard on, would delete it): the program ends without
    // its teardown (quit_steps.h).
    static tw::AppDelegate* delegate = new tw::AppDelegate();
    // The quit's part that is main's: the hot keys and the place as the instance.
    delegate->quitSteps().setPlace([&instance] {
        tw::HotkeyBackend::letGoOfAll();
        instance.release();
    });
    // This start's own files and links, opened once launch is done.
    if (!handed.isEmpty()) delegate->handleArguments(handed);
    QObject::connect(&instance, &tw::Instance::argumentsReceived, delegate, &tw::AppDelegate::handleArguments);
    // A logout's SIGTERM, Ctrl+C, or its terminal closing quits as the menu's Quit does.
    tw::QuitSignals quitSignals;
    // A start that meets this copy while a quit signal waits for its event
    // loop is told by the mark, and waits to take its place.
    tw::QuitSignals::markOnQuit(instance.quitMark());
    QObject::connect(&quitSignals, &tw::QuitSignals::received, delegate, [](int sig) {
        tw::twLog.info("quit on signal %{public}s",
                       QString::fromLatin1(sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM"));
        delegate->quit();
    });
    QTimer::singleShot(0, delegate, &tw::AppDelegate::applicationDidFinishLaunching);
    const int status = app.exec();
    delegate->quitSteps().end(status, application);
}
