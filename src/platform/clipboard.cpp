#include "platform/clipboard.h"

#include "media/picture_file.h"
#include "platform/clipboard_conversions.h"
#include "platform/clipboard_offer.h"
#include "platform/selection_owner.h"
#include "platform/selection_reader.h"
#include "system/async.h"
#include "system/log.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <utility>
#include <vector>

namespace tw::clipboard {

namespace {

constexpr const char* kUriListType = "text/uri-list";

x11::Selection selectionOf(Board mode) { return mode == Board::clipboard ? x11::Selection::clipboard : x11::Selection::primary; }
QClipboard::Mode qtMode(Board mode) { return mode == Board::clipboard ? QClipboard::Clipboard : QClipboard::Selection; }
int slot(Board mode) { return mode == Board::clipboard ? 0 : 1; }

// The selection owner, told where to make the picture's other types and
// what to do when another program takes a selection over; none off X.
x11::SelectionOwner* serving();

// The offers of this program as the GUI thread keeps them: on X, the
// selection owner serves what each holds, and Qt's clipboard holds none;
// off X, Qt's clipboard inside the process holds them.
class Offers final : public QObject {
public:
    static Offers& shared() {
        static Offers* offers = new Offers;  // lives as long as the process
        return *offers;
    }

    const Offer* put(Board mode, std::unique_ptr<Offer> offer) {
        Offer* out = offer.get();
        if (x11::SelectionOwner* owner = serving()) {
            owner->own(selectionOf(mode), offer->selection());
            // The one it replaces goes (its holders keep a QPointer).
            kept_[slot(mode)] = std::move(offer);
        } else {
            QGuiApplication::clipboard()->setMimeData(offer.release(), qtMode(mode));
        }
        if (!out->made()) withdrawOnFailure(out->pending(), out->making());
        return out;
    }

    // What this program offers on `mode`; none when another program took it.
    const QMimeData* current(Board mode) const {
        if (x11::SelectionOwner* owner = serving()) {
            const std::unique_ptr<Offer>& kept = kept_[slot(mode)];
            return kept && owner->offered(selectionOf(mode)) == kept->selection() ? kept.get() : nullptr;
        }
        return QGuiApplication::clipboard()->mimeData(qtMode(mode));
    }

    // Another program took `mode` over: our offer (and its bytes) go.
    void forget(Board mode) {
        if (!current(mode)) kept_[slot(mode)].reset();
    }

    void clear(Board mode) {
        const QMimeData* now = current(mode);
        if (!now) return;
        if (x11::SelectionOwner* owner = serving()) {
            owner->withdraw(selectionOf(mode), kept_[slot(mode)]->selection().get());
            kept_[slot(mode)].reset();
        } else {
            QGuiApplication::clipboard()->clear(qtMode(mode));
        }
    }

private:
    // An encoding that fails takes back every offer holding its picture:
    // an offer is whole or not made.
    void withdrawOnFailure(const QFuture<QByteArray>& png, const std::shared_ptr<const void>& making) {
        if (!making) return;
        auto* watcher = new QFutureWatcher<QByteArray>(this);
        const std::weak_ptr<const void> token = making;
        QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, token] {
            watcher->deleteLater();
            const QFuture<QByteArray> f = watcher->future();
            if (f.resultCount() > 0 && !f.result().isEmpty()) return;
            const std::shared_ptr<const void> failed = token.lock();
            if (!failed) return;
            for (Board mode : {Board::clipboard, Board::selection}) {
                const auto* offer = qobject_cast<const Offer*>(current(mode));
                if (offer && offer->making() == failed) {
                    twLog.info("clipboard: the picture could not be made; its offer is taken back");
                    clear(mode);
                }
            }
        });
        watcher->setFuture(png);
    }

    std::unique_ptr<Offer> kept_[2];
};

x11::SelectionOwner* serving() {
    x11::SelectionOwner* owner = x11::SelectionOwner::shared();
    static x11::SelectionOwner* told = nullptr;
    if (owner && std::exchange(told, owner) != owner) {
        owner->setMaker(runConversion);
        owner->setOnLost([](x11::Selection which) {
            const Board mode = which == x11::Selection::clipboard ? Board::clipboard : Board::selection;
            onMain([mode] { Offers::shared().forget(mode); });
        });
    }
    return owner;
}

QFuture<QByteArray> ready(QByteArray bytes) { return QtFuture::makeReadyFuture(std::move(bytes)); }

std::unique_ptr<Offer> offerOf(std::vector<Offer::Held> held, std::shared_ptr<const void> making = nullptr) {
    return std::make_unique<Offer>(std::move(held), std::move(making));
}

bool isTextTarget(const QString& t) {
    return t == QLatin1String("UTF8_STRING") || t.startsWith(QLatin1String("text/plain")) ||
           t == QLatin1String("STRING") || t == QLatin1String("TEXT");
}

// The text target to ask for, the richest first.
QString textTarget(const QStringList& offered) {
    for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"})
        if (offered.contains(QLatin1String(t))) return QString::fromLatin1(t);
    return {};
}

// What `pick` chose of data held in this process.
std::shared_ptr<QMimeData> copyOf(const QMimeData& own, const PickTypes& pick) {
    auto out = std::make_shared<QMimeData>();
    for (const QString& type : pick(own.formats())) {
        if (isTextTarget(type))
            out->setText(own.text());
        else
            out->setData(type, own.data(type));
    }
    return out;
}

// Qt's own offer on `mode` (a field's copy or selection), taken over: its
// formats become ours, and Qt gives the selection up.
void takeOver(QClipboard::Mode qt) {
    if (qt != QClipboard::Clipboard && qt != QClipboard::Selection) return;
    QClipboard* board = QGuiApplication::clipboard();
    const bool owns = qt == QClipboard::Clipboard ? board->ownsClipboard() : board->ownsSelection();
    if (!serving() || !owns) return;
    const QMimeData* data = board->mimeData(qt);  // Qt's own, in this process
    if (!data) return;
    std::vector<Offer::Held> held;
    for (const QString& format : data->formats()) {
        // A picture would have to be encoded here; Qt's fields copy text.
        if (format == QLatin1String("application/x-qt-image")) continue;
        if (format == QLatin1String("text/plain"))
            held.push_back({format, ready(data->text().toUtf8())});
        else
            held.push_back({format, ready(data->data(format))});
    }
    const Board mode = qt == QClipboard::Clipboard ? Board::clipboard : Board::selection;
    board->clear(qt);
    Offers::shared().put(mode, offerOf(std::move(held)));
}

} // namespace

const QMimeData* setPngInMaking(QFuture<QByteArray> png) {
    // The offer's own token: offers grown from it share it.
    auto making = std::make_shared<int>(0);
    return Offers::shared().put(Board::clipboard, offerOf({{QString::fromLatin1(kPngType), std::move(png)}}, making));
}

bool inMaking(const QMimeData* data) {
    const auto* offer = qobject_cast<const Offer*>(data);
    return offer && !offer->made();
}

void whenMade(const QMimeData* data, const QObject* context, std::function<void(bool whole)> done) {
    const auto* offer = qobject_cast<const Offer*>(data);
    if (!offer) {
        if (done) done(data != nullptr);
        return;
    }
    if (offer->made()) {
        if (done) done(!offer->failed());
        return;
    }
    QPointer<const QObject> alive(context);
    QPointer<const QMimeData> held(offer);
    auto* watcher = new QFutureWatcher<QByteArray>;
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, alive, held, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         if (!alive) return;
                         if (held) {
                             whenMade(held.data(), alive.data(), std::move(done));
                             return;
                         }
                         // Replaced meanwhile (or taken back): the picture itself says.
                         const QFuture<QByteArray> f = watcher->future();
                         if (done) done(f.resultCount() > 0 && !f.result().isEmpty());
                     });
    watcher->setFuture(offer->pending());
}

QStringList pickPicture(const QStringList& offered, bool textToo) {
    QStringList out;
    // The picture as picture_file::offer takes it: its bytes, else a copied file.
    const QString picture = picture_file::pictureTypeAmong(offered);
    if (!picture.isEmpty())
        out << picture;
    else if (offered.contains(QLatin1String(kUriListType)))
        out << QString::fromLatin1(kUriListType);
    // The text stands in for a picture that is refused.
    const QString text = textToo ? textTarget(offered) : QString();
    if (!text.isEmpty()) out << text;
    return out;
}

QStringList pickPaste(const QStringList& offered) {
    if (offered.contains(QLatin1String(kMarkType))) return {QString::fromLatin1(kMarkType)};
    return pickPicture(offered, false);
}

QStringList pickText(const QStringList& offered) {
    const QString text = textTarget(offered);
    return text.isEmpty() ? QStringList() : QStringList{text};
}

void readInBackground(PickTypes pick, const QObject* context, std::function<void(const Result<Contents>& read)> done,
                      Board from, qint64 maxBytes) {
    const bool selection = from == Board::selection;
    // Ours: nothing to wait for but a picture still being made. Off X, or
    // when our owner could not start, Qt's clipboard holds it in this
    // process; so does a field's copy until it is taken over (a moment).
    QClipboard* board = QGuiApplication::clipboard();
    const bool x = QGuiApplication::platformName() == QLatin1String("xcb");
    const QMimeData* own = serving() ? Offers::shared().current(from) : nullptr;
    if (!own && (!x || (selection ? board->ownsSelection() : board->ownsClipboard()))) own = board->mimeData(qtMode(from));
    if (own || !x) {
        if (inMaking(own)) {
            // Read once it is made, the GUI thread going on meanwhile.
            QPointer<const QObject> alive(context);
            whenMade(own, context, [pick = std::move(pick), alive, done = std::move(done), from, maxBytes](bool) mutable {
                if (alive) readInBackground(std::move(pick), alive.data(), std::move(done), from, maxBytes);
            });
            return;
        }
        if (done) done(Contents{own ? copyOf(*own, pick) : std::make_shared<QMimeData>(), own ? own->formats() : QStringList()});
        return;
    }
    QPointer<const QObject> alive(context);
    // A read: the quit never waits for an owner that is slow to answer.
    startRead([pick = std::move(pick), alive, done = std::move(done), selection, maxBytes] {
        Result<x11::SelectionRead> read =
            selection ? x11::readPrimary(pick, 5000, maxBytes) : x11::readClipboard(pick, 5000, maxBytes);
        onMain([read = std::move(read), alive, done, selection] {
            if (!alive || !done) return;
            if (!read) {
                twLog.error("%{public}s not read: %{public}s", selection ? "selection" : "clipboard", read.error().text);
                done(fail(read.error()));
                return;
            }
            auto data = std::make_shared<QMimeData>();
            for (const auto& [type, bytes] : read->data) {
                if (type == QLatin1String("STRING"))
                    data->setText(QString::fromLatin1(bytes));
                else if (isTextTarget(type))
                    data->setText(QString::fromUtf8(bytes));
                else
                    data->setData(type, bytes);
            }
            done(Contents{data, read->targets});
        });
    });
}

void setText(const QString& text) {
    Offers::shared().put(Board::clipboard, offerOf({{QStringLiteral("text/plain"), ready(text.toUtf8())}}));
}

void setPng(const QByteArray& png) {
    Offers::shared().put(Board::clipboard, offerOf({{QString::fromLatin1(kPngType), ready(png)}}));
}

void addData(const QString& type, const QByteArray& bytes) {
    std::vector<Offer::Held> held;
    std::shared_ptr<const void> making;
    const QMimeData* now = Offers::shared().current(Board::clipboard);
    if (const auto* offer = qobject_cast<const Offer*>(now)) {
        // Ours: its formats as they are, a picture in making with them.
        making = offer->making();
        for (const Offer::Held& h : offer->held())
            if (h.format != type) held.push_back(h);
    } else if (now) {
        // Another's, inside the process (off X only: on X it is none).
        for (const QString& f : now->formats())
            if (f != type && f != QLatin1String("application/x-qt-image")) held.push_back({f, ready(now->data(f))});
    }
    held.push_back({type, ready(bytes)});
    Offers::shared().put(Board::clipboard, offerOf(std::move(held), std::move(making)));
}

const QMimeData* contents(Board mode) { return Offers::shared().current(mode); }

void setFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    Offers::shared().put(Board::clipboard,
                        offerOf({{QString::fromLatin1(kUriListType), ready(url.toEncoded() + "\r\n")},
                                 {QStringLiteral("x-special/gnome-copied-files"), ready("copy\n" + url.toEncoded())}}));
}

void serveOwnSelections() {
    static bool serves = false;
    if (serves || !serving()) return;
    serves = true;
    QClipboard* board = QGuiApplication::clipboard();
    // Queued: Qt finishes its own setting before it is taken over.
    QObject::connect(board, &QClipboard::changed, board, [](QClipboard::Mode qt) { takeOver(qt); },
                     Qt::QueuedConnection);
    takeOver(QClipboard::Clipboard);
    takeOver(QClipboard::Selection);
}

bool handOverAtQuit(std::chrono::milliseconds bound) {
    x11::SelectionOwner* owner = serving();
    if (!owner || !owner->offered(x11::Selection::clipboard)) return false;
    return owner->handOver(bound);
}

} // namespace tw::clipboard
