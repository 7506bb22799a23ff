#pragma once
#include <QString>
#include <QStringList>

namespace tw {

// The product's shown name and the earlier names of its support folder.
struct Brand {
    static QString name();
    static const QStringList& previousSupportFolders();
};

} // namespace tw
