#pragma once
// Small helpers for the card tests: the pinned font and waiting on the
// event loop for a condition (never asserting on how long it took).
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QThread>
#include <functional>

namespace tw::test {

// Text metrics depend on the font; every card test lays out with DejaVu Sans.
inline void pinFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    QApplication::setFont(f);
}

// Runs the event loop until cond holds or a generous limit passes.
inline bool waitUntil(const std::function<bool()>& cond, int limitMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for a while (for "nothing happens" checks).
inline void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace tw::test
