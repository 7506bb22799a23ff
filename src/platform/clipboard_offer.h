#pragma once
// Our clipboard's picture while its PNG is still being made (a large grab
// takes seconds). What it offers is told at once: a clipboard manager asks
// for the types at every change of owner, and the GUI thread must not wait
// for an encoding to answer it. A request for its bytes waits for them off
// the GUI thread: another program's is taken from Qt and made again once
// the PNG is there (clipboard_conversions), ours is read in the background
// (readInBackground). Internal to the clipboard. GUI thread only.
#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <optional>

namespace tw::clipboard {

class PngInMaking final : public QMimeData {
    Q_OBJECT
public:
    explicit PngInMaking(QFuture<QByteArray> png);

    // The encoding has ended (its bytes are there, or it failed).
    bool made() const;
    const QFuture<QByteArray>& png() const { return png_; }

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

    // How long a reader that asks for the bytes here, on the GUI thread,
    // waits for them (none of ours does: the requests of other programs and
    // our own reads wait elsewhere, as said above).
    static constexpr int kLastWaitMs = 1000;

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override;

private:
    QFuture<QByteArray> png_;
    mutable std::optional<QImage> decoded_;
};

} // namespace tw::clipboard
