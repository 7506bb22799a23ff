/*
 * Puts into words what the store refused and shows it in a banner that waits its turn. Two paths
 * lead there: refused rows and changes go through callbacks that build their sentence when the
 * error arrives, while trouble with the History's own file has longer-lasting banners. Both
 * reason() overloads end in a general sentence, so an unrecognised error still gives the user a
 * reason.
 */
#include "app/history_notice.h"

#include "cards/banner.h"
#include "cards/banner_views.h"
#include "history/history_store.h"
#include "system/result.h"

#include <QFileInfo>

namespace tw {

namespace {
constexpr double kBannerSeconds = 6;
// What the History's own file came to: said as long as start-up failures are.
constexpr double kFileBannerSeconds = 10;

// Separate from show() because these texts are longer and matter more: four lines for ten seconds,
// against three lines for six.
void showFileBanner(const QString& title, const QString& body) {
    BannerContent content;
    content.title = title;
    content.body = body;
    content.maxBodyLines = 4;
    content.showsAppName = true;
    Banner::showWhenFree(content, kFileBannerSeconds);
}
} // namespace

QString HistoryNotice::reason(const HistoryError& e) {
    if (e.diskFull()) return QStringLiteral("the disk is full");
    if (e.busy()) return QStringLiteral("another program is using it");
    // A code means something only within its domain, so both are compared; the same number from
    // another domain falls through to the general reason.
    if (e.domain == QLatin1String(HistoryError::kDomain) && e.code == HistoryError::Closed)
        return QStringLiteral("the History is not open");
    return QStringLiteral("the History could not be written");
}

QString HistoryNotice::reason(const Error& e) {
    if (e.is(Error::Code::noSpace)) return QStringLiteral("the disk is full");
    return QStringLiteral("the History could not be written");
}

QString HistoryNotice::sentence(const QString& what, const QString& reason) {
    // Both texts go in with one arg() call, so a percent sign and digit inside the first cannot be
    // taken for the second's place.
    return QStringLiteral("This %1 could not be added to the History: %2.").arg(what, reason);
}

QString HistoryNotice::later(const QString& what) {
    return QStringLiteral("This %1 is not in the History yet: another program is using it. It is added once the "
                          "History is free.")
        .arg(what);
}

void HistoryNotice::show(const QString& sentence) {
    BannerContent content;
    content.title = QStringLiteral("Not in the History");
    content.body = sentence;
    content.maxBodyLines = 3;
    content.showsAppName = true;
    Banner::showWhenFree(content, kBannerSeconds);
}

// The callback holds its own copy of the word, so it may run long after this call has returned.
std::function<void(const HistoryError&)> HistoryNotice::refused(const QString& what) {
    return [what](const HistoryError& e) { show(sentence(what, reason(e))); };
}

std::function<void(const HistoryError&)> HistoryNotice::refusedTake(bool gif) {
    return refused(gif ? QStringLiteral("GIF") : QStringLiteral("recording"));
}

namespace {
// Here the caller passes the whole subject, such as "The text of this grab", since sentence()
// would put "This" in front of it.
std::function<void(const HistoryError&)> refusedChange(const QString& what) {
    return [what](const HistoryError& e) {
        HistoryNotice::show(
            QStringLiteral("%1 could not be added to the History: %2.").arg(what, HistoryNotice::reason(e)));
    };
}
} // namespace

std::function<void(const HistoryError&)> HistoryNotice::refusedText() {
    return refusedChange(QStringLiteral("The text of this grab"));
}

// The title depends on when the damage was found, but the body is the same; it names the kept file
// without its folder.
void HistoryNotice::showRecovered(const HistoryRecovery& r) {
    showFileBanner(r.atOpen ? QStringLiteral("History could not be opened") : QStringLiteral("History was damaged"),
                   QStringLiteral("Its file was damaged. It is kept as %1, and a new History was started.")
                       .arg(QFileInfo(r.keptAs).fileName()));
}

// The store's own description is shown here, not the words of reason(), and the damaged flag only
// chooses the sentence around it.
void HistoryNotice::showUnavailable(const HistoryError& e) {
    showFileBanner(QStringLiteral("History could not be opened"),
                   QStringLiteral("%1. Grabs are copied but not kept in the History.")
                       .arg(e.damaged ? QStringLiteral("Its file is damaged (%1)").arg(e.description)
                                      : QStringLiteral("Its file could not be opened (%1)").arg(e.description)));
}

std::function<void(const HistoryError&)> HistoryNotice::refusedTrim(bool gif) {
    return refusedChange(gif ? QStringLiteral("The trim of this GIF") : QStringLiteral("The trim of this recording"));
}

} // namespace tw
