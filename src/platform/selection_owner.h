#pragma once
// The program's own selections (the clipboard, and the primary selection
// while it is ours) served to other programs on an X connection and a
// thread of their own, never Qt's: a request is answered however busy the
// GUI thread is. The thread holds what each selection offers (bytes, or
// their future while a picture's PNG is made on a pool) and answers
// TARGETS, TIMESTAMP, MULTIPLE and every type offered; a type made from
// another when asked (a picture in BMP) is made on a worker; a request for
// bytes not made yet waits here until they are, and one whose bytes cannot
// be made is refused. Large answers go in pieces (INCR) as the reader takes
// them, each reader held to a bound of its own: one that takes no piece
// for kReaderIdle is given up (logged), and the others go on. A program
// that takes a selection over ends our ownership (SelectionClear). At the
// quit, handOver() gives the clipboard to a clipboard manager.
#include <QByteArray>
#include <QFuture>
#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw::x11 {

enum class Selection { clipboard, primary };

// One type offered.
struct OfferedTarget {
    QByteArray target;      // the name other programs ask for ("image/png", "UTF8_STRING")
    QByteArray type;        // the type its bytes are told as; the target's own name when empty
    QFuture<QByteArray> bytes;  // made or in making; empty bytes cannot be had (the request is refused)
    // A type made from another's bytes when first asked for: `from` is that
    // target's index, `make` runs on a worker (none: refused).
    int from = -1;
    std::function<std::optional<QByteArray>(const QByteArray& source)> make;
    // Handed to a clipboard manager at the quit (types made from others, and
    // other names of the same bytes, are not: the manager keeps the rest).
    bool keep = true;
};

// What a selection offers; never changed once offered.
struct SelectionOffer {
    std::vector<OfferedTarget> targets;
    // Every kept type's bytes made, none of them empty.
    bool whole() const;
};

class SelectionOwner {
public:
    // How long a reader of pieces may take one before it is given up.
    static constexpr std::chrono::milliseconds kReaderIdle{30000};

    // The process's owner, made on first ask (GUI thread); none without an
    // X display, or once the application has gone.
    static SelectionOwner* shared();

    // `offer` becomes what `which` offers, at once for offered(); the
    // selection is taken on the owner's thread. A null offer gives it up.
    void own(Selection which, std::shared_ptr<const SelectionOffer> offer);
    // Gives `which` up when `offer` is still what it offers.
    void withdraw(Selection which, const SelectionOffer* offer);
    // What `which` offers now: none when it is not ours (another program
    // took it over). Any thread.
    std::shared_ptr<const SelectionOffer> offered(Selection which) const;
    // Told on the owner's thread when another program took `which` over.
    void setOnLost(std::function<void(Selection which)> lost);
    // Where made types are made; without it they are refused.
    void setMaker(std::function<void(std::function<void()> job)> run);
    // The bound of readers of pieces (tests shorten it).
    void setReaderIdle(std::chrono::milliseconds idle);

    // At the quit: hands the clipboard's offer, when it is ours and whole,
    // to the clipboard manager (the SAVE_TARGETS hand-over), serving its
    // reads meanwhile; true once the manager said it took it, within `bound`.
    // False at once when no manager runs. GUI thread.
    bool handOver(std::chrono::milliseconds bound);

    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

private:
    class Thread;
    explicit SelectionOwner(std::unique_ptr<Thread> thread);
    std::unique_ptr<Thread> thread_;
};

} // namespace tw::x11
