#pragma once
// The system clipboard (X11 CLIPBOARD selection through QClipboard). The
// process owns what it puts there for as long as it runs. Also reading a
// picture out of clipboard or drag-and-drop data, within the allocation
// limit of the picture readers. GUI thread only, but for the reading of an
// offer's picture.
#include "platform/images.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

class QMimeData;

namespace tw::clipboard {

inline constexpr const char* kPngType = "image/png";
// One editor mark as JSON.
inline constexpr const char* kMarkType = "com.brassfinches.tarnwick.mark";

// Replaces the clipboard with plain text.
void setText(const QString& text);
// Replaces the clipboard with a PNG picture, offered byte for byte as
// "image/png" and, decoded on demand, in the other picture types Qt offers.
void setPng(const QByteArray& png);
// Replaces the clipboard with one file as its only object: its URL
// ("text/uri-list") and the same in the copied-files form GNOME's and KDE's
// file managers paste as a copy. A relative path is taken from the current
// folder.
void setFile(const QString& path);
// Adds one type to what the clipboard holds now, keeping the other types
// (a copied picture keeps its PNG when a mark is added beside it).
void addData(const QString& type, const QByteArray& bytes);
// What the clipboard holds; may be none.
const QMimeData* contents();

// Whether the data offers a picture: a local image file, or bytes of a
// picture type the readers know (PNG, TIFF, JPEG...). Reads no pixels.
bool offersPicture(const QMimeData& data);

// The picture clipboard or drag-and-drop data offers, taken from it on the
// GUI thread to be decoded on any other: its first local image file, else
// the bytes of its first picture type, PNG first (one transfer from the
// data's owner, whatever else it offers).
struct PictureOffer {
    QString file;
    QByteArray bytes;
    bool any() const { return !file.isEmpty() || !bytes.isEmpty(); }
};
PictureOffer pictureOffer(const QMimeData& data);
// Why the offer cannot come in, known from its header alone (a picture
// larger than the limit); none when it may be decoded. Cheap, any thread.
std::optional<Error> refusedByHeader(const PictureOffer& offer,
                                     int allocationLimitMB = images::kDefaultAllocationLimitMB);
// The offer's picture; any thread. Fails with a sentence for the user when
// there is none, when it cannot be read, or when it is larger than the limit.
[[nodiscard]] Result<QImage> pictureFrom(const PictureOffer& offer,
                                         int allocationLimitMB = images::kDefaultAllocationLimitMB);
// The same, for data read at once.
[[nodiscard]] Result<QImage> pictureFrom(const QMimeData& data,
                                         int allocationLimitMB = images::kDefaultAllocationLimitMB);

} // namespace tw::clipboard
