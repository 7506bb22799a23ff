#pragma once
// Another program's window that drags files out, as a file manager does:
// a press on it starts a drag of its files, which a pointer driven by
// xdotool carries to a drop.
#include <QDrag>
#include <QLabel>
#include <QList>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace tw::test {

// The xdotool words of a hand that presses at `from` (a root position),
// carries what it holds to `to` in steps and lets go there.
inline QStringList dragWords(const QPoint& from, const QPoint& to) {
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = from + (to - from) * i / 12;
        args << QStringLiteral("sleep") << QStringLiteral("0.08") << QStringLiteral("mousemove") << QString::number(p.x())
             << QString::number(p.y());
    }
    return args << QStringLiteral("sleep") << QStringLiteral("0.4") << QStringLiteral("mouseup") << QStringLiteral("1");
}

class DragSource : public QLabel {
public:
    DragSource() {
        setText(QStringLiteral("drag from here"));
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("background: white; font-size: 24px"));
    }
    QList<QUrl> files;

    // The xdotool words that drag from this window to `to` (a root position).
    QStringList dragTo(const QPoint& to) const { return dragWords(mapToGlobal(rect().center()), to); }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(files);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }
};

} // namespace tw::test
