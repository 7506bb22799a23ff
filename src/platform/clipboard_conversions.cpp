#include "platform/clipboard_conversions.h"

#include "platform/clipboard_offer.h"

#include "media/images.h"
#include "system/async.h"
#include "system/log.h"

#include <QAbstractNativeEventFilter>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include <xcb/xcb.h>

namespace tw::clipboard {

namespace {

constexpr int kIdleMs = 5000;  // a requestor that takes no piece for this long is given up

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

// The writer's format for a target, or none when the target is not a
// picture type Qt would convert on the GUI thread. PNG is Qt's to send.
std::optional<QByteArray> writerFormat(const QString& target) {
    if (target == QLatin1String("PIXMAP")) return QByteArray("PPM");
    if (!target.startsWith(QLatin1String("image/")) || target == QLatin1String("image/png")) return std::nullopt;
    const QByteArray format = target.mid(6).toLatin1().toUpper();
    if (!QImageWriter::supportedImageFormats().contains(format.toLower())) return std::nullopt;
    return format;
}

// The picture of the PNG converted last, kept for the next type asked:
// a clipboard manager asks for them one after another.
struct Decoded {
    std::mutex lock;
    QByteArray png;
    QImage picture;
};

std::optional<QByteArray> convert(Decoded& decoded, const QByteArray& png, const QByteArray& format) {
    QImage picture;
    {
        std::lock_guard<std::mutex> hold(decoded.lock);
        if (decoded.png.constData() == png.constData() && decoded.png.size() == png.size()) picture = decoded.picture;
    }
    if (picture.isNull()) {
        Result<QImage> read = images::decode(png);
        if (!read) return std::nullopt;
        picture = *read;
        std::lock_guard<std::mutex> hold(decoded.lock);
        decoded.png = png;
        decoded.picture = picture;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(picture)) return std::nullopt;
    return out;
}

class Server final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit Server(xcb_connection_t* c) : c_(c), decoded_(std::make_shared<Decoded>()) {
        clipboard_ = atom("CLIPBOARD");
        incr_ = atom("INCR");
        const uint32_t most = xcb_get_maximum_request_length(c_) * 4;
        piece_ = qsizetype(std::clamp<uint32_t>(most > 4096 ? most - 4096 : most / 2, 16384, 4u << 20));
        sweep_.setInterval(1000);
        QObject::connect(&sweep_, &QTimer::timeout, this, [this] { dropIdle(); });
        // A new clipboard lets the kept picture go.
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
            std::lock_guard<std::mutex> hold(decoded_->lock);
            decoded_->png.clear();
            decoded_->picture = QImage();
        });
        qApp->installNativeEventFilter(this);
    }
    ~Server() override {
        if (qApp) qApp->removeNativeEventFilter(this);
    }

    std::function<void(std::function<void()>)> run;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        switch (e->response_type & ~0x80) {
        case XCB_SELECTION_REQUEST: return request(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
        case XCB_PROPERTY_NOTIFY: return taken(*reinterpret_cast<const xcb_property_notify_event_t*>(e));
        default: return false;
        }
    }

private:
    struct Request {
        xcb_window_t requestor;
        xcb_atom_t selection, target, property;
        xcb_timestamp_t time;
    };
    struct Transfer {
        Request to;
        QByteArray bytes;
        qsizetype sent = 0;
        QElapsedTimer idle;
    };

    xcb_atom_t atom(const char* name) {
        Owned<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }
    QString nameOf(xcb_atom_t a) {
        const auto known = names_.find(a);
        if (known != names_.end()) return known->second;
        Owned<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr));
        const QString name =
            r ? QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get())) : QString();
        names_.emplace(a, name);
        return name;
    }

    // A request for our picture in a type Qt would make here is ours, and
    // so is every request for the bytes of a picture still being made.
    bool request(const xcb_selection_request_event_t& e) {
        if (e.selection != clipboard_) return false;
        QClipboard* board = QGuiApplication::clipboard();
        if (!board->ownsClipboard()) return false;
        const QMimeData* data = board->mimeData(QClipboard::Clipboard);
        const QString target = nameOf(e.target);
        if (const auto* making = qobject_cast<const PngInMaking*>(data); making && !making->made()) {
            if (target == QLatin1String("TARGETS") || target == QLatin1String("TIMESTAMP")) return false;
            whenMade(e, making->png());
            return true;
        }
        const bool qtImage = target == QLatin1String("application/x-qt-image");
        const std::optional<QByteArray> format = qtImage ? std::nullopt : writerFormat(target);
        if (!data || (!qtImage && !format) || !data->hasFormat(QStringLiteral("image/png"))) return false;
        // An old requestor names no property: the target stands for it.
        const Request to{e.requestor, e.selection, e.target, e.property == XCB_NONE ? e.target : e.property, e.time};
        const QByteArray png = data->data(QStringLiteral("image/png"));
        if (qtImage) {
            // Qt's own picture type travels as PNG: the bytes we hold.
            answer(to, png);
            return true;
        }
        QPointer<Server> self(this);
        const std::shared_ptr<Decoded> decoded = decoded_;
        const auto job = [self, to, png, format = *format, decoded] {
            std::optional<QByteArray> bytes = convert(*decoded, png, format);
            onMain([self, to, bytes = std::move(bytes)] {
                if (self) self->answer(to, bytes);
            });
        };
        if (run)
            run(job);
        else
            queue_.async(job);
        return true;
    }

    // The request goes back to Qt's own window once the PNG is made (or its
    // making failed), as if it came then: Qt answers it from the bytes, or
    // it comes back here for a type made on the worker. Its time is the
    // request's own, so one for a clipboard that has changed since is
    // refused as usual.
    void whenMade(const xcb_selection_request_event_t& e, const QFuture<QByteArray>& png) {
        twLog.info("clipboard: a request waits for the picture's PNG");
        auto* watcher = new QFutureWatcher<QByteArray>(this);
        QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, e] {
            watcher->deleteLater();
            // An event sent is always 32 bytes.
            char again[32] = {};
            static_assert(sizeof e <= sizeof again);
            std::memcpy(again, &e, sizeof e);
            again[0] = XCB_SELECTION_REQUEST;
            xcb_send_event(c_, 0, e.owner, XCB_EVENT_MASK_NO_EVENT, again);
            xcb_flush(c_);
        });
        watcher->setFuture(png);
    }

    void notify(const Request& to, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = to.time;
        n.requestor = to.requestor;
        n.selection = to.selection;
        n.target = to.target;
        n.property = property;
        xcb_send_event(c_, 0, to.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
    }

    void answer(const Request& to, const std::optional<QByteArray>& bytes) {
        if (!bytes) {
            notify(to, XCB_NONE);  // refused
            return;
        }
        if (bytes->size() <= piece_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, to.requestor, to.property, to.target, 8,
                                uint32_t(bytes->size()), bytes->constData());
            notify(to, to.property);
            return;
        }
        // In pieces: the requestor deletes the property for each next one.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, to.requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t length = uint32_t(bytes->size());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, to.requestor, to.property, incr_, 32, 1, &length);
        Transfer t{to, *bytes, 0, {}};
        t.idle.start();
        transfers_.push_back(std::move(t));
        if (!sweep_.isActive()) sweep_.start();
        notify(to, to.property);
    }

    bool taken(const xcb_property_notify_event_t& e) {
        if (e.state != XCB_PROPERTY_DELETE) return false;
        const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&e](const Transfer& t) {
            return t.to.requestor == e.window && t.to.property == e.atom;
        });
        if (it == transfers_.end()) return false;
        Transfer& t = *it;
        const qsizetype n = std::min(piece_, t.bytes.size() - t.sent);
        // The last piece is an empty one.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, t.to.requestor, t.to.property, t.to.target, 8, uint32_t(n),
                            t.bytes.constData() + t.sent);
        t.sent += n;
        t.idle.restart();
        if (n == 0) finish(it);
        xcb_flush(c_);
        return true;
    }

    void finish(std::vector<Transfer>::iterator it) {
        const xcb_window_t w = it->to.requestor;
        transfers_.erase(it);
        if (std::none_of(transfers_.begin(), transfers_.end(), [w](const Transfer& t) { return t.to.requestor == w; })) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &none);
        }
        if (transfers_.empty()) sweep_.stop();
    }

    void dropIdle() {
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->idle.elapsed() < kIdleMs) {
                ++it;
                continue;
            }
            twLog.error("clipboard transfer given up: the requestor took no piece for %d s", kIdleMs / 1000);
            const auto gone = it - transfers_.begin();
            finish(it);
            it = transfers_.begin() + gone;
        }
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_atom_t clipboard_ = XCB_NONE, incr_ = XCB_NONE;
    qsizetype piece_ = 1 << 20;
    std::unordered_map<xcb_atom_t, QString> names_;
    std::vector<Transfer> transfers_;
    QTimer sweep_;
    std::shared_ptr<Decoded> decoded_;
    SerialQueue queue_{"tw.clipboard.convert"};
};

Server* server() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    static Server* serving = new Server(x11->connection());  // lives as long as the process
    return serving;
}

} // namespace

void serveConversions() { server(); }

void setConversionRunner(std::function<void(std::function<void()> job)> run) {
    if (Server* s = server()) s->run = std::move(run);
}

} // namespace tw::clipboard
