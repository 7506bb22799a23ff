/*
 * Runs posted jobs one at a time on a shared pool; one mutex guards both the queue and `running_`,
 * so a post either joins the runner at work or starts one.
 */
#include "editor/window/output_line.h"

#include "system/async.h"

namespace tw {

void OutputLine::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(mu_);
        jobs_.push_back(std::move(job));
        if (running_) return;
        running_ = true;
    }
    startOn(work::pool(work::Pool::userInitiated), [self = shared_from_this()] { self->runAll(); });
}

void OutputLine::runAll() {
    // One pool thread takes the jobs in turn while any wait.
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (jobs_.empty()) {
                // Cleared under the lock that saw the queue empty, so no post is left without a
                // runner.
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace tw
