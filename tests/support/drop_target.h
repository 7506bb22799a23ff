#pragma once
// Another program's window that takes dropped files: drag-out checks drop
// onto it and read what it was given.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QList>
#include <QMimeData>
#include <QUrl>
#include <functional>

namespace tw::test {

class DropTarget : public QLabel {
public:
    DropTarget() {
        setAcceptDrops(true);
        setText(QStringLiteral("drop here"));
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("background: white; font-size: 30px"));
    }
    QList<QUrl> dropped;
    Qt::DropAction action = Qt::IgnoreAction;
    int moves = 0;  // positions of a drag over it that it took (and told the source so)
    int drops = 0;
    std::function<void()> onMove;  // after each such position

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        e->acceptProposedAction();
        ++moves;
        if (onMove) onMove();
    }
    void dropEvent(QDropEvent* e) override {
        ++drops;
        dropped = e->mimeData()->urls();
        action = e->proposedAction();
        e->acceptProposedAction();
    }
};

} // namespace tw::test
