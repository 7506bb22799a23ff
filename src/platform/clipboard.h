#pragma once
// The system clipboard (X11 CLIPBOARD selection through QClipboard). The
// process owns what it puts there for as long as it runs. A picture on it
// is read by picture_file. GUI thread only.
#include <QByteArray>
#include <QString>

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

} // namespace tw::clipboard
