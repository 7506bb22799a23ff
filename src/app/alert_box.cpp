#include "app/alert_box.h"

#include "core/brand.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>

namespace tw::AlertBox {

QMessageBox* make(const QString& title, const QString& text, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, Brand::name(), title, QMessageBox::Ok, parent);
    box->setInformativeText(text);
    // Texts carry window classes, file names and error sentences from
    // outside: never read them as markup.
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A message box sizes itself to its longest word: a short title made it
    // so narrow that the window manager cut the program's name in the title
    // bar and the reason ran over many lines. A spacer across the box's grid
    // sets the narrowest it may be; wider messages still widen it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(kMinWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

} // namespace tw::AlertBox
