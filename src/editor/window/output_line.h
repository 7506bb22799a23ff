#pragma once
// One editor's outputs made one after another, in the order asked, on the
// user-initiated pool: a save asked first takes the first free name, the
// last copy asked is the clipboard's, and only one finished picture of a
// huge grab is held at a time. The line outlives its editor: what was
// asked is made after the window closed. Any thread.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tw {

class OutputLine : public std::enable_shared_from_this<OutputLine> {
public:
    // Runs `job` on the pool once every job posted before it has run.
    void post(std::function<void()> job);

private:
    void runAll();

    std::mutex mu_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

} // namespace tw
