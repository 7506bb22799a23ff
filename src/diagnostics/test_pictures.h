#pragma once
// Pictures of fixed, known content for comparing what the editor and the
// cards show: four lines of text on white, and a grey ramp framed by tick
// marks. Needs a QGuiApplication for the text (fonts).
#include <QImage>
#include <QString>

namespace tw::TestPictures {

// 1000 x 460: white, four black lines of 36-pixel text whose boxes end
// 90, 180, 270 and 360 pixels below the top edge.
QImage textPicture();
// 1000 x 700: grey 0.45 + 0.4 x / 1000 per column, 40 x 2 black ticks every
// 11 pixels along the four edges.
QImage edgePicture();
// Encodes as PNG and writes to `path`; false on any failure.
bool writeTextPicture(const QString& path);
bool writeEdgePicture(const QString& path);

} // namespace tw::TestPictures
