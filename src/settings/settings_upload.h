#pragma once
// The Upload tab of the settings window: the S3-compatible storage uploads
// go to (bucket, endpoint, region, prefix), the access key and the secret
// key, the kind of link handed out, and a test upload that tries the whole
// chain. Everything but the secret is one S3Settings record in the settings
// store; the secret lives only in the secret store (the desktop's keyring),
// is never shown back, logged or written anywhere else: once stored, the
// field only shows bullets as its placeholder.
//
// A text field is committed when its editing ends (Return, leaving the
// field, the window closing, a test starting). Commits reach the keyring,
// which answers later, so they run one after another in the order made;
// a test starts after the commits before it. GUI thread only.
#include "upload/s3_settings.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tw {

class Defaults;
class HttpSession;
class SettingsLabel;
class SettingsWindow;

class UploadTab : public QObject {
    Q_OBJECT
public:
    static constexpr int kFieldWidth = 290;
    static constexpr int kPopupWidth = 190;
    static constexpr int kHintLines = 4;
    static const QString& defaultHint(); // "Sends a small file, opens its link, then removes it."
    static const QString& bullets();     // the placeholder of a stored secret

    using Alert = std::function<void(const QString& title, const QString& text)>;
    UploadTab(SettingsWindow& window, Defaults& defaults, std::shared_ptr<S3SecretStore> store, HttpSession& session,
              Alert alert);
    ~UploadTab() override;

    // The page, reloaded once.
    QWidget* build();
    // Reloads every control from the settings and the secret store (a text
    // the user is typing in the focused field is left alone).
    void refresh();
    // A secret was typed while no access key is stored: it waits in its
    // field until one is committed.
    bool secretWaiting() const;

    // Commits a field whose editing ended (after the commits before it).
    void commit(QLineEdit* field);
    // Commits the field that has the window's focus, if it is one of ours.
    void commitFocused();
    void linkChanged(int index);
    void expiryChanged(int index);
    // Commits the focused field, then tries the stored settings.
    void testUpload();
    // Puts a message under the test row's title: with a result, after a
    // green (worked) or orange dot; without one, as plain guidance.
    void showTest(const QString& text, std::optional<bool> worked);
    // Whether commits or a test are still under way.
    bool busy() const { return running_ || testing_; }

    // The controls (empty until built).
    QLineEdit* field(const QString& key) const { return fields_.value(key); }
    QLineEdit* secretField() const { return secretField_; }
    bool secretEdited() const { return secretEdited_; }
    QComboBox* linkPopup() const { return linkPopup_; }
    QComboBox* expiryPopup() const { return expiryPopup_; }
    QWidget* publicRow() const { return publicRow_; }
    QWidget* expiryRow() const { return expiryRow_; }
    QPushButton* testButton() const { return testButton_; }
    SettingsLabel* testHint() const { return testHint_; }
    // The settings the message now shown speaks of (none for guidance).
    const std::optional<S3Settings>& tested() const { return tested_; }
    // The whole message, as its tool tip has it.
    QString testMessage() const { return message_; }

Q_SIGNALS:
    // Nothing is being committed or tested any more.
    void settled();

private:
    using Job = std::function<QCoro::Task<>()>;
    void enqueue(Job job);
    QCoro::Task<> runJobs();
    QCoro::Task<> commitField(QPointer<QLineEdit> field);
    QCoro::Task<> commitSecret();
    QCoro::Task<> startTest();
    QCoro::Task<> runCheck(S3Settings settings, QString secret);
    QCoro::Task<> showStoredSecret(QString accessKey, int generation);
    void failed(const S3UploadError& error, const QStringList& secrets);
    void renderHint();
    void refit();
    void settleIfIdle();
    QLineEdit* makeField(const QString& key, const QString& placeholder = {});

    SettingsWindow& window_;
    Defaults& defaults_;
    std::shared_ptr<S3SecretStore> store_;
    HttpSession& session_;
    Alert alert_;

    QMap<QString, QLineEdit*> fields_;
    QLineEdit* secretField_ = nullptr;
    bool secretEdited_ = false;
    QComboBox* linkPopup_ = nullptr;
    QComboBox* expiryPopup_ = nullptr;
    QWidget* publicRow_ = nullptr;
    QWidget* expiryRow_ = nullptr;
    QPushButton* testButton_ = nullptr;
    SettingsLabel* testHint_ = nullptr;
    std::optional<S3Settings> tested_;
    QString message_;
    std::optional<bool> worked_;

    QQueue<Job> jobs_;
    bool running_ = false;
    bool testing_ = false;
    int readGeneration_ = 0;
};

} // namespace tw
