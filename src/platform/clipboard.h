#pragma once
// The system clipboard (X11 CLIPBOARD selection through QClipboard). The
// process owns what it puts there for as long as it runs. GUI thread only.
#include <QByteArray>
#include <QString>

namespace tw::clipboard {

inline constexpr const char* kPngType = "image/png";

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

} // namespace tw::clipboard
