#pragma once
// What this program offers on a selection: the formats it holds, each with
// its bytes or their future (a large picture's PNG takes seconds to make),
// as the program itself reads them (a QMimeData) and as the selection owner
// serves them to other programs (the X types of each format). The types are
// told at once; nothing here waits for bytes in making: a reader of ours
// waits for them in the background (readInBackground), another program's
// request on the owner's thread. Internal to the clipboard. GUI thread.
#include "platform/selection_owner.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace tw::clipboard {

class Offer final : public QMimeData {
    Q_OBJECT
public:
    struct Held {
        QString format;
        QFuture<QByteArray> bytes;
    };
    // `making`: the picture in making the offer shares with the offer it
    // grew from (a mark added beside a picture): an encoding that fails
    // takes back every offer that holds it.
    Offer(std::vector<Held> held, std::shared_ptr<const void> making);

    const std::vector<Held>& held() const { return held_; }
    const std::shared_ptr<const void>& making() const { return making_; }
    const std::shared_ptr<const x11::SelectionOffer>& selection() const { return selection_; }

    // Every format's bytes have come (or failed to).
    bool made() const;
    // One format's bytes could not be made.
    bool failed() const;
    // The first format whose bytes are still being made (invalid when none).
    QFuture<QByteArray> pending() const;
    // A format's bytes when made; none while in making, or when they failed.
    std::optional<QByteArray> bytesOf(const QString& format) const;

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override;

private:
    std::vector<Held> held_;
    std::shared_ptr<const void> making_;
    std::shared_ptr<const x11::SelectionOffer> selection_;
    mutable std::optional<QImage> decoded_;
};

} // namespace tw::clipboard
