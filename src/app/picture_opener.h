#pragma once
// Pictures that come from outside the program (a file handed over, a link,
// Open Image, the clipboard's picture, a history row's copy, the last
// closed editor's kept picture) are read and decoded on a background pool,
// so that hot keys, the clipboard and the instance socket keep answering
// while a large one decodes. One picture is read at a time, in the order
// asked: editors open in that order, and a hand-over of many large pictures
// never decodes them all at once.
//
// The open editors share a bound on the pictures they hold: a picture that
// would take them past it is refused from its header, before any pixel is
// decoded, with a notice titled kNoRoomTitle that says why. GUI thread only;
// each callback runs on the GUI thread, and only while the opener exists.
#include "platform/picture_file.h"
#include "platform/result.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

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

    // `editorBound`: what the open editors' pictures may hold together.
    PictureOpener(qint64 editorBound, QObject* parent = nullptr);
    ~PictureOpener() override;

    // Queues a picture: `read` runs on the pool once the pictures asked
    // before are done, then `opened` or `refused` on the GUI thread (a
    // refusal for want of room is the opener's own notice, not `refused`'s).
    void open(Read read, Opened opened, Refused refused);
    // Pictures asked for and not yet handed on (the one being read too).
    int pending() const { return int(waiting_.size()) + (reading_ ? 1 : 0); }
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
    };
    void next();

    qint64 bound_;
    std::deque<Job> waiting_;
    bool reading_ = false;
};

} // namespace tw
