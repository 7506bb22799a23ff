/*
 * Supplies the shown name and a list, built once, of former folder names that differ from it.
 */
#include "core/brand.h"

namespace tw {

QString Brand::name() { return QStringLiteral("Tarnwick"); }

const QStringList& Brand::previousSupportFolders() {
    static const QStringList list = [] {
        QStringList out;
        for (const QString& n : {QStringLiteral("Cobbleward")})
            if (n != name()) out << n;
        return out;
    }();
    return list;
}

} // namespace tw
