#pragma once
// One-shot grabs from the X server: a rectangle of the root window through
// MIT-SHM (the picture reads the shared segment in place until its last
// copy goes), the plain GetImage road, a window's own pixmap through
// XComposite, the composition of the screen without some windows, and the
// desktop's root pixmap. Safe on any thread (own xcb connection).
#include "platform/windows.h"
#include "system/result.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct xcb_connection_t;

namespace tw::files {
class OwnFolder;
}

namespace tw::xcapture {

// A shared-memory segment a picture reads in place; it goes back to a small
// pool when the last picture over it is gone.
struct ShmSegment;

// A grabbed picture and, when it reads shared memory in place, its segment.
struct PixelBuffer {
    QImage image;
    std::shared_ptr<ShmSegment> shm;
};

// Every grab below that reads a depth-24 drawable gives Format_RGB32 with
// the fourth byte of every pixel set to 0xFF: the server hands back whatever
// the drawing client left there (0 for core X drawing), which Qt would take
// as alpha. Depth-32 drawables give premultiplied ARGB with their own alpha.

// Sets the fourth byte of `count` 32-bit pixels to 0xFF in place.
void makeOpaque(uint32_t* pixels, size_t count);
// Copies `count` 32-bit pixels, setting the fourth byte to 0xFF on the way.
void copyOpaque(uint32_t* to, const uint32_t* from, size_t count);

// Where a shared-memory grab goes. A grab that may be delivered (and so
// kept on disk before anybody sees it) asks for a file: a segment made from
// a file of the folder keepGrabsIn() names, which the server maps and
// fills, so that keeping the grab is giving that file a name
// (nameFileOf), never writing a copy. The file has no name until then,
// and goes with the segment otherwise. Where no file can be made (no
// folder, a server that takes no descriptors, a file system that cannot
// promise the file its room, a full disk), the grab goes into memory.
enum class Backing { memory, file };

// The folder of kept grabs, where segments for grabs to be kept are made
// from files. Set once at the start; none before.
void keepGrabsIn(const QString& folder);

// The root window's pixels in a rectangle (X pixels) through MIT-SHM.
// Format_RGB32 at depth 24, premultiplied ARGB at depth 32.
[[nodiscard]] Result<PixelBuffer> grabRootShm(const QRect& native, Backing backing = Backing::memory);
// The same through a plain GetImage request (copies through the socket).
[[nodiscard]] Result<QImage> grabRootPlain(const QRect& native);
// Any drawable's pixels (window or pixmap) through MIT-SHM, else GetImage.
[[nodiscard]] Result<PixelBuffer> grabDrawable(uint32_t drawable, const QRect& area, uint8_t depth,
                                               Backing backing = Backing::memory);

// When `picture` reads a segment made from a file (a grab into a file, or
// a part of one that reads it in place), gives that file the name `name`
// in `folder` too, never replacing a file there, and says where the
// picture's first pixel lies in it (its rows lie bytesPerLine apart).
// The segment is never handed to another grab after that. Nothing when
// the picture reads no such file. `folder` must be the folder of
// keepGrabsIn() (a name is given on one file system only).
std::optional<Result<qint64>> nameFileOf(const QImage& picture, const files::OwnFolder& folder, const QString& name);
// A copy of a 32-bit picture (opaque, straight or premultiplied, as it is)
// in a segment made from a file, for nameFileOf; nothing where no file can
// be made. A pooled segment's pages are already in memory: the copy costs
// no page faults then.
std::optional<PixelBuffer> fileCopy(const QImage& picture);
// A part of a picture that reads the picture's own pixels, read-only (a
// change makes it a copy of its own); it holds what the picture holds.
QImage partOf(const QImage& picture, const QRect& part);

// Gives back the pooled shared-memory segments no picture reads, but the
// `keep` largest, kept for the next grab (a fresh segment costs page faults
// on the grab that takes it).
void releasePooledSegments(size_t keep);

// A copy of a 32-bit picture in a shared-memory segment that the copy reads
// in place, as a grab's picture does; nothing without MIT-SHM.
std::optional<PixelBuffer> sharedCopy(const QImage& picture);

// Keeps every top-level window's contents off screen (automatic
// redirection) so XComposite can read them; done once, kept for the
// process's life. A compositing manager may already redirect them.
bool ensureRedirected();
// A top-level window's own contents through XComposite, frame included,
// with alpha where its visual has it.
[[nodiscard]] Result<QImage> grabWindow(uint32_t topLevel);

// The screen in a rectangle composed from window pixmaps, bottom to top,
// leaving the given windows out; `frontToBack` is the on-screen window list
// with desktop elements. Where no other window lies under a left-out one the
// desktop shows: the root pixmap, the root's own background, or the one
// colour a compositing manager fills it with. Nothing when that cannot be known.
[[nodiscard]] Result<QImage> composeWithout(const QRect& native, const WindowList& frontToBack,
                                             const std::set<uint32_t>& leaveOut, Backing backing = Backing::memory);
// Watches the screen for repaints through DAMAGE, on a connection of its
// own so its events reach no one else. Made before what covers an area goes
// away, it tells when the server, a compositing manager or the windows'
// owners have painted that area again. Any thread.
class RepaintWatch {
public:
    // A drawing into one of `drawnWindows` (windows of ours that a
    // compositing manager shows) starts the wait over: only a repaint of the
    // screen after the last one counts, since one before shows what they
    // held before.
    explicit RepaintWatch(const std::vector<uint32_t>& drawnWindows = {});
    ~RepaintWatch();
    RepaintWatch(const RepaintWatch&) = delete;
    RepaintWatch& operator=(const RepaintWatch&) = delete;
    bool ok() const { return ok_; }
    // Waits until every part of `area` (root coordinates) was painted since
    // the watch began, or `bound` passed. True when all of it was.
    bool waitFor(const QRegion& area, std::chrono::milliseconds bound);

private:
    xcb_connection_t* c_ = nullptr;
    uint32_t damage_ = 0;
    std::vector<uint32_t> drawn_;
    QRect rootRect_;
    uint8_t event_ = 0;
    bool ok_ = false;
};

// Hides the given windows of this process (empty bounding shape), grabs, and
// restores their shapes.
[[nodiscard]] Result<QImage> hideGrabRestore(const QRect& native, const std::vector<uint32_t>& ownTopLevels);

// The desktop picture the root pixmap properties name, cropped to a rectangle.
std::optional<QImage> rootPixmapPicture(const QRect& native);
// What the root window itself shows in a rectangle (its background, which a
// plain desktop is), wherever windows cover it, without a visible change on
// screen. Nothing under a compositing manager, which paints the desktop itself.
std::optional<QImage> rootBackground(const QRect& native);
// With a compositing manager, reads the one colour it fills a desktop
// without a root pixmap with, where no window covers the screen, and keeps
// it for the grabs that cannot see the desktop (a see-through overlay of
// ours over all of it). Any thread.
void learnDesktopFill();

} // namespace tw::xcapture
