#pragma once
// One running instance per user session. The first start takes a lock file
// and listens on a local socket in $XDG_RUNTIME_DIR/tarnwick (or, without
// that variable, $TMPDIR/tarnwick-<uid>/tarnwick); both folders must be ours
// and 0700. A later start hands its arguments to the running instance after
// checking that the listener runs as the same user, and exits.
//
// The listener is built to outlive a flood from a local peer: a few peers at
// a time, each with a deadline and a size cap on what it may send, and a
// server that listens again if it ever stops.
#include "system/result.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace tw {

class Instance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,     // this process is the instance; arguments arrive through argumentsReceived
        HandedOver,  // another process runs; it has taken the arguments
    };

    static constexpr int kMaxPeers = 16;               // connections served at a time
    static constexpr int kPeerDeadlineMs = 3000;       // a peer says its piece within this
    static constexpr qsizetype kMaxPayload = 1 << 20;  // the largest argument list accepted
    static constexpr int kWireVersion = 20;            // QDataStream::Qt_6_0, fixed for both ends

    explicit Instance(QObject* parent = nullptr);
    ~Instance() override;

    // The socket's path, and its folder.
    static QString socketPath();
    static QString folder();

    // Becomes the running instance, or hands `args` to the one that runs.
    // The error says why neither worked, without the folder's path.
    [[nodiscard]] Result<Role> start(const QStringList& args, int timeoutMs = 3000);

    // The wire form of an argument list, and its strict reading (nothing when
    // the bytes are not exactly one well-formed list).
    static QByteArray encodeArguments(const QStringList& args);
    static std::optional<QStringList> decodeArguments(const QByteArray& payload);
    // The arguments as they are handed over: a relative path of a file that
    // exists here is made absolute, since the running instance has another
    // working folder. Everything else goes as it is.
    static QStringList handOverForm(const QStringList& args);

    // Connections being served now.
    int peers() const { return peers_; }

    // How long a start waits for a running copy that is quitting to let go,
    // or for one that is stopped to go on.
    static constexpr int kQuitWaitMs = 30000;

    // Stops being the instance at once: no more listening, the quit mark
    // pointed at nothing, the lock free, so a start right after this one
    // quits becomes the instance even while the last of this process (a
    // thread the busy machine starves) lingers.
    // Called as the quit begins, before anything is waited for.
    void release();
    // Asked before a hand-over is taken: while it answers true the quit has
    // begun (a quit signal came or waits, not yet seen by the event loop),
    // and the sender is told so; it waits and runs in this copy's place.
    // A start whose hand-over goes unanswered looks for the same from
    // outside: the quit mark, or a quit signal waiting for the copy (one
    // stopped when it came); either way it waits and runs in its place.
    void setQuitting(std::function<bool()> quitting) { quitting_ = std::move(quitting); }
    // How long a hand-over waits, at most, for the threads that may hold a
    // quit signal not yet handled (QuitSignals::Handlers) before it is
    // answered; only with setQuitting().
    static constexpr int kHandlersWaitMs = 2000;
    // Once this is the instance: a descriptor whose write of any byte marks
    // its quit as begun for the starts that meet it, even while its event
    // loop is too busy to answer them (they wait, as for a copy that says it
    // is quitting). Safe to write to from a signal handler; it stays open
    // until the process ends, and from release() on it marks nothing (the
    // lock file is the next instance's). -1 before the instance is ours.
    int quitMark() const { return quitMarkFd_; }
    // Whether the last failed start was the fault of the instance's folder
    // (not ours, open to others, something in the place of the lock or the
    // socket), rather than of the running copy or the arguments.
    bool failedOnFolder() const { return failedOnFolder_; }

Q_SIGNALS:
    void argumentsReceived(const QStringList& args);

private:
    Result<void> listen();
    void accept();
    void serve(QLocalSocket* socket);
    void answer(QLocalSocket* socket, const QStringList& args);
    void keepListening();
    void watchFolder();
    void folderChanged();

    QLocalServer* server_ = nullptr;
    QSocketNotifier* folderWatch_ = nullptr;  // the folder's changes, where inotify is there
    QTimer* retry_ = nullptr;                 // runs only while the socket is down, or without inotify
    int folderFd_ = -1;
    int lockFd_ = -1;
    int quitMarkFd_ = -1;
    int peers_ = 0;
    bool refusing_ = false;  // a flood is being refused (logged once)
    QString listenError_;    // the last failure to listen again (logged once)
    std::function<bool()> quitting_;
    bool failedOnFolder_ = false;
};

} // namespace tw
