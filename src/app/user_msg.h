#pragma once
// The program's messages to the user: a modal alert for failures that need
// attention, and short notices.
#include <QString>
#include <functional>

namespace tw {

struct UserMsg {
    // A warning alert with the title as its message, the text as detail and
    // one "OK" button. May be called from any thread; shown on the GUI thread.
    static void show(const QString& title, const QString& text);
    // A short notice. Goes to the installed notice handler (the banner) on
    // the GUI thread; without one it is logged.
    static void notice(const QString& title, const QString& text);

    using NoticeHandler = std::function<void(const QString& title, const QString& text)>;
    static void setNoticeHandler(NoticeHandler handler);
};

} // namespace tw
