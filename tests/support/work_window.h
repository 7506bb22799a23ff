#pragma once
// The window the user works in, for tests of panels that must leave it the
// keyboard: a line edit that counts the Escape presses it receives.
#include <QKeyEvent>
#include <QLineEdit>

namespace tw::test {

class WorkWindow : public QLineEdit {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) ++escapes;
        QLineEdit::keyPressEvent(e);
    }
};

} // namespace tw::test
