#include "platform/selection_reader.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <xcb/xcb.h>

namespace tw::x11 {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

// Who is read, in the words of the sentences below.
struct Source {
    const char* selection;   // the selection's name
    QString holder;          // "The program that holds the clipboard"
    QString what;            // "the clipboard"
};

Source clipboardSource() {
    return {"CLIPBOARD", QStringLiteral("The program that holds the clipboard"), QStringLiteral("The clipboard")};
}

Source primarySource() {
    return {"PRIMARY", QStringLiteral("The program that holds the selected text"), QStringLiteral("The selected text")};
}

Error silent(const Source& s) { return Error(Error::Code::timedOut, s.holder + QStringLiteral(" did not answer.")); }

Error tooSlow(const Source& s, int wholeMs) {
    return Error(Error::Code::timedOut,
                 s.holder + QStringLiteral(" did not hand it over within %1 seconds.").arg(wholeMs / 1000));
}

Error tooMuch(const Source& s, qint64 maxBytes) {
    const qint64 mb = maxBytes / (1024 * 1024);
    const QString most = mb % 1024 == 0 ? QStringLiteral("%1 GB").arg(mb / 1024) : QStringLiteral("%1 MB").arg(mb);
    return Error(Error::Code::tooLarge, s.what + QStringLiteral(" holds more than %1, more than Tarnwick reads.").arg(most));
}

// What an incremental answer is given before its pieces come.
constexpr qint64 kFirstRoom = qint64(64) << 20;

// One read: the connection, the window the owner writes into, the property
// it writes.
class Reader {
public:
    Reader(Source source, int idleMs, qint64 maxBytes, int wholeMs, xcb_timestamp_t time = XCB_CURRENT_TIME)
        : source_(std::move(source)), idleMs_(idleMs), wholeMs_(wholeMs), maxBytes_(maxBytes), time_(time) {
        whole_.start();
    }
    ~Reader() {
        if (c_) xcb_disconnect(c_);
    }

    std::optional<Error> open() {
        int screenNumber = 0;
        if (!std::getenv("DISPLAY")) return Error(Error::Code::unsupported, QStringLiteral("No X display answers."));
        c_ = xcb_connect(nullptr, &screenNumber);
        if (!c_ || xcb_connection_has_error(c_))
            return Error(Error::Code::unsupported, QStringLiteral("No X display answers."));
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (!it.data) return Error(Error::Code::unsupported, QStringLiteral("No X display answers."));
        win_ = xcb_generate_id(c_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        selection_ = atom(source_.selection);
        targets_ = atom("TARGETS");
        incr_ = atom("INCR");
        prop_ = atom("TW_SELECTION_READ");
        return std::nullopt;
    }

    bool owned() {
        Owned<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
        return r && r->owner != XCB_NONE;
    }

    xcb_atom_t atom(const char* name) {
        Owned<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }

    // The names of the targets offered.
    Result<QStringList> targets() {
        Result<std::optional<QByteArray>> list = convert(targets_, maxBytes_);
        if (!list) return fail(list.error());
        QStringList names;
        if (!*list) return names;
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>((*list)->constData());
        const int n = int((*list)->size() / qsizetype(sizeof(xcb_atom_t)));
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_atom_name(c_, atoms[i]));
        for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
            Owned<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c_, cookie, nullptr));
            if (r) names << QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
        }
        return names;
    }

    // The owner's answer for one target; none when it refuses. An answer
    // said to be larger than `left` bytes is refused before a byte of it is
    // taken, and one that grows past it as it comes is dropped then: no more
    // than `left` is ever held.
    Result<std::optional<QByteArray>> convert(xcb_atom_t target, qint64 left) {
        xcb_delete_property(c_, win_, prop_);
        xcb_convert_selection(c_, win_, selection_, target, prop_, time_);
        std::optional<xcb_atom_t> answered;
        const bool notified = waitFor([&](const xcb_generic_event_t* e) {
            if ((e->response_type & ~0x80) != XCB_SELECTION_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            if (n->requestor != win_ || n->selection != selection_ || n->target != target) return false;
            answered = n->property;
            return true;
        });
        if (!notified) return fail(unanswered());
        if (*answered == XCB_NONE) return std::optional<QByteArray>();
        const std::optional<Held> first = size();
        if (!first) return std::optional<QByteArray>();
        if (first->type != incr_) {
            if (first->bytes > left) {
                xcb_delete_property(c_, win_, prop_);
                return fail(tooMuch(source_, maxBytes_));
            }
            QByteArray all;
            if (!take(all, first->bytes)) return std::optional<QByteArray>();
            return std::optional<QByteArray>(std::move(all));
        }
        // Incremental: the owner says how much at least is coming, and
        // each deletion of the property asks for the next piece, an empty
        // piece ending it. A size past the bound is refused as it is said:
        // the property stays, so the owner never sends a piece.
        QByteArray announced;
        if (!take(announced, first->bytes, false)) return std::optional<QByteArray>();
        const qint64 said = announced.size() >= 4 ? qint64(*reinterpret_cast<const uint32_t*>(announced.constData())) : 0;
        if (said > left) return fail(tooMuch(source_, maxBytes_));
        xcb_delete_property(c_, win_, prop_);
        QByteArray all;
        // Room for what is said, up to a first slice of memory: a size said
        // is not yet a size sent.
        all.reserve(qsizetype(std::min<qint64>(said, kFirstRoom)));
        for (;;) {
            const bool more = waitFor([&](const xcb_generic_event_t* e) {
                if ((e->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return p->window == win_ && p->atom == prop_ && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!more) return fail(unanswered());
            const std::optional<Held> piece = size();
            if (!piece || piece->bytes == 0) {
                xcb_delete_property(c_, win_, prop_);
                break;
            }
            if (all.size() + piece->bytes > left) {
                xcb_delete_property(c_, win_, prop_);
                return fail(tooMuch(source_, maxBytes_));
            }
            // Grown by half at a time and never past the bound (a move
            // of its pages, not a copy, at these sizes).
            const qint64 need = all.size() + piece->bytes;
            if (need > all.capacity())
                all.reserve(qsizetype(std::min(left, std::max(need, qint64(all.capacity()) * 3 / 2))));
            if (!take(all, piece->bytes)) return fail(unanswered());
        }
        return std::optional<QByteArray>(std::move(all));
    }

    // Why a wait ended without its answer.
    Error unanswered() const { return whole_.elapsed() >= wholeMs_ ? tooSlow(source_, wholeMs_) : silent(source_); }

private:
    struct Held {
        xcb_atom_t type;
        qint64 bytes;
    };

    // The type and size of what the owner put in the property, asked
    // without taking any of it.
    std::optional<Held> size() {
        Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, win_, prop_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (!r || r->type == XCB_NONE) return std::nullopt;
        return Held{r->type, qint64(r->bytes_after)};
    }

    // Appends the property's `bytes` to `out` a slice at a time (so no
    // reply holds a second copy of a large one), deleting it with the last
    // slice when `remove`; false when it went or changed meanwhile.
    bool take(QByteArray& out, qint64 bytes, bool remove = true) {
        constexpr uint32_t kSliceWords = 1u << 20;  // 4 MB
        if (out.capacity() < out.size() + bytes) out.reserve(qsizetype(out.size() + bytes));
        qint64 got = 0;
        for (;;) {
            Owned<xcb_get_property_reply_t> r(xcb_get_property_reply(
                c_, xcb_get_property(c_, remove, win_, prop_, XCB_GET_PROPERTY_TYPE_ANY, uint32_t(got / 4), kSliceWords),
                nullptr));
            if (!r || r->type == XCB_NONE) return false;
            const int length = xcb_get_property_value_length(r.get());
            if (got + length > bytes) return false;
            out.append(static_cast<const char*>(xcb_get_property_value(r.get())), length);
            got += length;
            if (r->bytes_after == 0) return got == bytes;
            if (length == 0) return false;
        }
    }

    // Waits for an event `match` takes, up to the idle time and no later
    // than the whole read's end (an owner that sends a byte now and then
    // would hold it for ever otherwise); other events go.
    template <typename Match> bool waitFor(const Match& match) {
        xcb_flush(c_);
        QElapsedTimer idle;
        idle.start();
        for (;;) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
                const Owned<xcb_generic_event_t> e(raw);
                if (match(e.get())) return true;
            }
            if (xcb_connection_has_error(c_)) return false;
            const qint64 left = std::min<qint64>(idleMs_ - idle.elapsed(), wholeMs_ - whole_.elapsed());
            if (left <= 0) return false;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<qint64>(left, 1000)));
        }
    }

    Source source_;
    int idleMs_;
    int wholeMs_;
    QElapsedTimer whole_;
    qint64 maxBytes_;
    xcb_timestamp_t time_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = XCB_NONE;
    xcb_atom_t selection_ = XCB_NONE, targets_ = XCB_NONE, incr_ = XCB_NONE, prop_ = XCB_NONE;
};

// The bytes of each target named, into `out` (a target the owner refuses
// is left out), all of them together within `maxBytes`; why the read
// stopped, if it did.
std::optional<Error> readEach(Reader& reader, const QStringList& names, qint64 maxBytes, SelectionRead& out) {
    qint64 held = 0;
    for (const QString& name : names) {
        const xcb_atom_t target = reader.atom(name.toLatin1().constData());
        if (target == XCB_NONE) continue;
        Result<std::optional<QByteArray>> bytes = reader.convert(target, maxBytes - held);
        if (!bytes) return bytes.error();
        if (!*bytes) continue;
        held += (*bytes)->size();
        out.data.emplace_back(name, std::move(**bytes));
    }
    return std::nullopt;
}

// A read, with a refusal in place of running out of memory (thrown on from
// a pool's thread, it would end the program).
template <typename Read> Result<SelectionRead> guarded(const Source& s, const Read& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return fail(Error(Error::Code::tooLarge, s.what + QStringLiteral(" does not fit in the memory left."),
                          QStringLiteral("out of memory")));
    }
}

} // namespace

namespace {

// What the owner of a selection offers, then the bytes of the targets `pick` chooses.
Result<SelectionRead> readOwned(const Source& source, const PickTargets& pick, int idleMs, qint64 maxBytes, int wholeMs) {
    return guarded(source, [&]() -> Result<SelectionRead> {
        Reader reader(source, idleMs, maxBytes, wholeMs);
        if (std::optional<Error> refused = reader.open()) return fail(*refused);
        SelectionRead out;
        if (!reader.owned()) return out;
        Result<QStringList> offered = reader.targets();
        if (!offered) return fail(offered.error());
        out.targets = *offered;
        if (std::optional<Error> failed = readEach(reader, pick ? pick(out.targets) : QStringList(), maxBytes, out))
            return fail(*failed);
        return out;
    });
}

} // namespace

Result<SelectionRead> readClipboard(const PickTargets& pick, int idleMs, qint64 maxBytes, int wholeMs) {
    return readOwned(clipboardSource(), pick, idleMs, maxBytes, wholeMs);
}

Result<SelectionRead> readPrimary(const PickTargets& pick, int idleMs, qint64 maxBytes, int wholeMs) {
    return readOwned(primarySource(), pick, idleMs, maxBytes, wholeMs);
}

Result<SelectionRead> readDropped(const QStringList& targets, uint32_t time, int idleMs, qint64 maxBytes, int wholeMs) {
    const Source dropped{"XdndSelection", QStringLiteral("The program the drop came from"),
                         QStringLiteral("The dropped data")};
    return guarded(dropped, [&]() -> Result<SelectionRead> {
        Reader reader(dropped, idleMs, maxBytes, wholeMs, time);
        if (std::optional<Error> refused = reader.open()) return fail(*refused);
        SelectionRead out;
        // Gone already (the dragging program quit): nothing comes.
        if (!reader.owned()) return out;
        if (std::optional<Error> failed = readEach(reader, targets, maxBytes, out)) return fail(*failed);
        return out;
    });
}

} // namespace tw::x11
