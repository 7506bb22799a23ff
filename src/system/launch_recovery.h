#pragma once
// What a launch finishes of the work a kill left unfinished (grabs on their
// way to the History, takes on their way to the save folder), done one way
// for all of it:
// - Before every step that decodes or encodes, the work's record is marked;
//   after the step the mark goes. A record found marked at a launch is one
//   whose attempt ended the program: that step alone is not made again (what
//   it was for is handed over instead), and the plain steps left, copies and
//   rows, are still finished.
// - A quit is no crash: it stops every attempt (a flag that long work looks
//   at), takes their marks back at once and does not wait for them; the next
//   launch finishes the work.
// - What cannot be finished is handed to the user in a folder of ours, under
//   the first free name, readable and writable by its owner.
// - What a launch says of it is said once.
// Any thread.
#include "system/async.h"
#include "system/files.h"
#include "system/result.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tw {

class LaunchRecovery {
public:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    // One attempt at one piece of work, from the launch's first look at its
    // record to its end. While it is under way the quit does not wait for it:
    // it counts as a read under way (async.h), so the program ends without the
    // libraries' teardown that the attempt could meet.
    class Attempt {
    public:
        virtual ~Attempt() = default;
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;

        // The record was found marked: the last attempt ended the program.
        bool endedTheProgram() const { return endedTheProgram_; }
        // Marks the record before a step that decodes or encodes. An error
        // when the step must not be made: the mark cannot be written, or the
        // quit has come (Error::Code::cancelled).
        [[nodiscard]] Result<void> mark();
        // The step is over: the record without this attempt's mark (one found
        // marked keeps its mark).
        [[nodiscard]] Result<void> unmark();
        // The quit has come: make no further step, change nothing more.
        bool stopped() const { return stop_->load(); }
        // Set when the quit comes, for work that looks at a flag (an export).
        const StopFlag& stopFlag() const { return stop_; }
        // The attempt is over (its record gone, or left as it stands): the
        // quit no longer writes it.
        void end();

    protected:
        explicit Attempt(bool endedTheProgram) : endedTheProgram_(endedTheProgram) {}
        // Writes the record, marked or not, with the attempt's lock held.
        virtual Result<void> writeRecord(bool marked) = 0;
        mutable std::mutex mu_;
        bool marked_ = false;

    private:
        friend class LaunchRecovery;
        // The quit: the flag set, the mark taken back.
        void halt();

        const bool endedTheProgram_;
        bool ended_ = false;
        StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
        const ReadUnderWay underWay_;
    };

    // An attempt that holds its work's record. `Record` has a Boolean
    // `finishing` (the mark) and `Result<void> write() const`.
    template <class Record>
    class RecordAttempt final : public Attempt {
    public:
        explicit RecordAttempt(Record record) : Attempt(record.finishing), record_(std::move(record)) {}
        // The record as it stands now.
        Record record() const {
            std::lock_guard lock(mu_);
            return record_;
        }
        // Changes the record and writes it, marked as it stands (never marked
        // again once the quit has taken the mark back).
        [[nodiscard]] Result<void> change(const std::function<void(Record&)>& fn) {
            std::lock_guard lock(mu_);
            fn(record_);
            return writeRecord(marked_);
        }

    protected:
        Result<void> writeRecord(bool marked) override {
            record_.finishing = endedTheProgram() || marked;
            return record_.write();
        }

    private:
        Record record_;
    };

    LaunchRecovery() = default;
    LaunchRecovery(const LaunchRecovery&) = delete;
    LaunchRecovery& operator=(const LaunchRecovery&) = delete;

    // A new attempt at the work of `record` (as read at this launch). One
    // begun after the quit is stopped from the start.
    template <class Record>
    std::shared_ptr<RecordAttempt<Record>> begin(Record record) {
        auto attempt = std::make_shared<RecordAttempt<Record>>(std::move(record));
        enlist(attempt);
        return attempt;
    }

    // The quit: every attempt under way is stopped, and its mark taken back
    // at once (waiting only for a record write already under way); none
    // marks again. Nothing waits for the attempts themselves.
    void stop();
    bool stopping() const;

    // True the first time it is asked about `what` in this launch: what is
    // said of the work is said once.
    bool sayOnce(const QString& what);

    // A file handed over to the user: where it is, and whether its owner can
    // read it there.
    struct HandedOver {
        QString path;
        bool readable = false;
    };
    // The folder things are handed over in, opened: a folder of ours, made
    // when missing (its parent must be there); a link, a file or another
    // user's folder in its place is refused, and named as `called`.
    [[nodiscard]] static Result<files::OwnFolder> openHandOverFolder(const QString& path, const QString& called);
    // Hands the file `name` of `from` over in `to` as it is, never read nor
    // decoded (across file systems it is copied whole under a temporary
    // name there first, files::moveUnique): under the first free name of
    // `nameFor(1)`, `nameFor(2)`... up to `attempts`; there it is the
    // owner's to read and write, whatever its mode was. `choosing` hears the
    // name before the file takes it, as files::moveUnique() says.
    [[nodiscard]] static Result<HandedOver> handOver(const files::OwnFolder& from, const QString& name,
                                                     const files::OwnFolder& to,
                                                     const std::function<QString(int)>& nameFor, int attempts = 1000,
                                                     const files::Choosing& choosing = {});
    // Hands bytes over in `to` the same way (a file of the owner's alone).
    [[nodiscard]] static Result<HandedOver> handOver(const QByteArray& bytes, const files::OwnFolder& to,
                                                     const std::function<QString(int)>& nameFor, int attempts = 1000);

private:
    void enlist(const std::shared_ptr<Attempt>& attempt);

    mutable std::mutex mu_;
    bool stopping_ = false;
    std::vector<std::weak_ptr<Attempt>> attempts_;
    QSet<QString> said_;
};

} // namespace tw
