#pragma once
// What the settings tests share: the pinned font (the cards' DejaVu Sans),
// a window controller over a fresh settings store, and waiting on the event loop.
#include "cards/cards_test_util.h"
#include "settings/settings_kit.h"
#include "settings/settings_window.h"
#include "support/test_env.h"
#include "system/defaults.h"
#include "system/http.h"
#include "upload/s3_settings.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>
#include <memory>
#include <ostream>

namespace tw::test {

// A controller over the given environment; the standard store is whatever
// the test made it before.
// Its upload secrets go to the given store (default: one in memory) and its
// test upload through the given session (default: the shared one).
inline std::unique_ptr<SettingsWindow> makeSettings(SettingsEnv env = {},
                                                    std::shared_ptr<S3SecretStore> secrets = nullptr,
                                                    HttpSession* session = nullptr) {
    if (!env.loginAvailable) env.loginAvailable = [] { return true; };
    if (!env.loginIsOn) env.loginIsOn = [] { return false; };
    if (!env.setLogin) env.setLogin = [](bool) -> Result<void> { return {}; };
    if (!env.distribution) env.distribution = Distribution::Direct;
    if (!secrets) secrets = std::make_shared<InMemoryS3SecretStore>();
    return std::make_unique<SettingsWindow>(Defaults::standard(), std::move(secrets),
                                            session ? *session : HttpSession::shared(), std::move(env));
}

// Chooses an item as a user does: the pop-up's activation.
inline void choose(QComboBox* popup, int index) {
    popup->setCurrentIndex(index);
    Q_EMIT popup->activated(index);
}

// A pop-up's titles, and the values its items carry.
inline QStringList items(QComboBox* popup) {
    QStringList out;
    for (int i = 0; i < popup->count(); ++i) out << popup->itemText(i);
    return out;
}
inline QStringList values(QComboBox* popup) {
    QStringList out;
    for (int i = 0; i < popup->count(); ++i) out << popup->itemData(i).toString();
    return out;
}

// The texts of a page's labels that carry an identifier (headers, row titles), in order.
inline QStringList labelTexts(QWidget* page, QLatin1String identifier) {
    QStringList out;
    for (auto* l : page->findChildren<SettingsLabel*>())
        if (l->objectName() == QString(identifier)) out << l->text();
    return out;
}

// Empties a field as a user does: everything selected, then Backspace.
inline void emptyField(QLineEdit* field) {
    field->selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
}

} // namespace tw::test
