#pragma once
// Pictures that come from outside the program (a file handed over, a link,
// Open Image, the clipboard's picture, a history row's copy, the last
// closed editor's kept picture) are read and decoded on threads of the
// opener's own, so that hot keys, the clipboard and the instance socket
// keep answering while a large one decodes. One picture is read at a time,
// in the order asked: editors open in that order, and a hand-over of many
// large pictures never decodes them all at once. A read that has not ended
// after a while (a file on a network folder that stopped answering) holds
// the others no longer: the next one starts beside it, and it is handed on
// whenever it ends. Quitting never waits for a read.
//
// The open editors share a bound on the pictures they hold: a picture that
// would take them past it is refused from its header, before any pixel is
// decoded, with a notice titled kNoRoomTitle that says why. GUI thread only;
// each callback runs on the GUI thread, and only while the opener exists.
#include "media/picture_file.h"
#include "system/result.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

class QThreadPool;

namespace tw {

class PictureOpener : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoRoomTitle = QStringLiteral("Close an editor to open that picture");

    // Reads one picture, on a pool thread; `room` is what the editors may
    // still take (a picture that opens no editor ignores it).
    using Read = std::function<Result<QImage>(const picture_file::Room& room)>;
    using Opened = std::function<void(const QImage& picture)>;
    using Refused = std::function<void(const Error& why)>;

    // How long one read holds the others: long past the decoding of the
    // largest picture taken, even on a busy machine.
    static constexpr int kStallMs = 60000;

    // `editorBound`: what the open editors' pictures may hold together.
    PictureOpener(qint64 editorBound, QObject* parent = nullptr, int stallMs = kStallMs);
    ~PictureOpener() override;

    // Queues a picture: `read` runs on the pool once the pictures asked
    // before are done, then `opened` or `refused` on the GUI thread (a
    // refusal for want of room is the opener's own notice, not `refused`'s).
    // A picture for an editor (`forEditor`) is held to the room again as it
    // comes: a paste or a drop may have filled it while it was read.
    void open(Read read, Opened opened, Refused refused, bool forEditor = true);
    // Pictures asked for and not yet handed on (the one being read too).
    int pending() const { return int(waiting_.size()) + (reading_ ? 1 : 0) + stalled_; }
    // What the open editors hold now, and may still take.
    picture_file::Room room() const;

Q_SIGNALS:
    // Nothing is waiting or being read any more.
    void settled();

private:
    struct Job {
        Read read;
        Opened opened;
        Refused refused;
        bool forEditor = true;
        bool stalled = false;  // the next read went on without it
        bool ended = false;
    };
    void next();
    void stall(const std::shared_ptr<Job>& job);
    void handOn(const std::shared_ptr<Job>& job, const Result<QImage>& picture, qint64 ms);

    qint64 bound_;
    int stallMs_;
    QThreadPool* readers_;  // left to the process's end while a read still runs
    std::deque<Job> waiting_;
    bool reading_ = false;
    int stalled_ = 0;
};

} // namespace tw
