#pragma once
// Driving the Upload tab as a user does: typing into its fields and ending
// each edit with Return, with the tab's alerts collected instead of shown.
#include "settings/settings_upload.h"
#include "settings_test_util.h"

#include <QLineEdit>
#include <QStringList>
#include <QTest>

namespace tw::test {

// A window over `secrets` whose alerts are appended to `alerts` as "title: text".
inline std::unique_ptr<SettingsWindow> makeUploadSettings(std::shared_ptr<S3SecretStore> secrets, QStringList* alerts,
                                                          HttpSession* session = nullptr) {
    SettingsEnv env;
    env.alert = [alerts](const QString& title, const QString& text) { *alerts << title + QStringLiteral(": ") + text; };
    auto s = makeSettings(std::move(env), std::move(secrets), session);
    s->showAndFocus(6);
    return s;
}

// Replaces the field's text by typing (an empty text erases it), presses
// Return and waits until the commit is through; false when it never is.
inline bool typeAndCommit(UploadTab* tab, QLineEdit* field, const QString& text, int ms = 10000) {
    field->setFocus();
    field->selectAll();
    if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
    else QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    return waitFor([&] { return !tab->busy(); }, ms);
}

} // namespace tw::test
