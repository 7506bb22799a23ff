#pragma once
// The card tests lay out with one pinned font (waiting on the event loop
// comes from support/test_env.h).
#include <QApplication>
#include <QFont>

namespace tw::test {

// Text metrics depend on the font; every card test lays out with DejaVu Sans.
inline void pinFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    QApplication::setFont(f);
}

} // namespace tw::test
