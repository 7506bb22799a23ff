/*
 * Runs the upload settings page: it saves edits to the settings and the keyring, and tries them
 * with a test upload. Field commits and the start of a test pass through one job queue, so a slow
 * keyring answer cannot let a later edit overtake an earlier one; the pop-ups save at once. The
 * secret is kept apart from the settings, in the store under its access key. After a commit,
 * refresh puts the saved state back into the widgets. The coroutines hold a guard across their
 * waits, since the tab may be gone before an answer comes.
 */
#include "settings/settings_upload.h"

#include "platform/appearance.h"
#include "settings/settings_kit.h"
#include "settings/settings_window.h"
#include "system/async.h"
#include "system/defaults.h"
#include "system/http.h"
#include "system/log.h"
#include "upload/s3_uploader.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <cmath>

namespace tw {

namespace {

// These keys find the line edits in fields_ and tell commitField which setting to change; the
// object names are built from them too.
const QString kBucket = QStringLiteral("bucket");
const QString kEndpoint = QStringLiteral("endpoint");
const QString kRegion = QStringLiteral("region");
const QString kPrefix = QStringLiteral("prefix");
const QString kAccessKey = QStringLiteral("accessKey");
const QString kPublicURL = QStringLiteral("publicURL");
const QString kDefaultRegion = QStringLiteral("us-east-1");
const QString kFailedTitle = QStringLiteral("Upload settings failed");
const QString kIncomplete = QStringLiteral("Enter a bucket and both keys first.");
// In the order of the expiry pop-up's items, 1 hour, 1 day and 7 days in seconds, so the item
// index is also the index here.
constexpr std::array<int, 3> kExpiries{3600, 86400, 604800};

// The text as a wrapping label of `width` shows it in at most `lines`
// lines: what would run past the last line is cut off there with an ellipsis.
QString cutToLines(const QString& text, const QFont& font, int width, int lines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    int lastStart = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the next createLine, because the next line starts where
        // this one ends.
        line.setLineWidth(width);
        if (++count == lines) lastStart = line.textStart();
        if (count > lines) break;
    }
    layout.endLayout();
    if (count <= lines) return text;
    // A little room spare, so the last line never wraps again when drawn.
    const QString last = QFontMetrics(font).elidedText(text.mid(lastStart), Qt::ElideRight, width - 4);
    return text.left(lastStart) + last;
}

} // namespace

const QString& UploadTab::defaultHint() {
    static const QString text = QStringLiteral("Sends a small file, opens its link, then removes it.");
    return text;
}

const QString& UploadTab::bullets() {
    // Always eight bullets, so the field says nothing about the length of the stored secret.
    static const QString text(8, QChar(0x2022));
    return text;
}

UploadTab::UploadTab(SettingsWindow& window, Defaults& defaults, std::shared_ptr<S3SecretStore> store,
                     HttpSession& session, Alert alert)
    : window_(window), defaults_(defaults), store_(std::move(store)), session_(session), alert_(std::move(alert)) {
    message_ = defaultHint();
    // The dot's colour follows the look.
    connect(&Appearance::instance(), &Appearance::changed, this, &UploadTab::renderHint);
    connect(&Appearance::instance(), &Appearance::widgetLookChanged, this, &UploadTab::renderHint);
}

UploadTab::~UploadTab() = default;

// ---- page

QLineEdit* UploadTab::makeField(const QString& key, const QString& placeholder) {
    auto* f = new QLineEdit;
    f->setObjectName(QStringLiteral("upload.") + key);
    f->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    if (!placeholder.isEmpty()) SettingsKit::setGuidance(placeholder, f);
    // Return or leaving the field commits it. A second commit of the same text does no harm: an
    // unchanged access key skips the keyring.
    connect(f, &QLineEdit::editingFinished, this, [this, f] { commit(f); });
    fields_.insert(key, f);
    return f;
}

QWidget* UploadTab::build() {
    using SettingsKit::row;
    const auto fieldRow = [&](const QString& key, const QString& title, const QString& placeholder = {}) {
        return row(title, std::nullopt, nullptr, makeField(key, placeholder), kFieldWidth).view;
    };

    // Storage and the access key.
    QWidget* bucket = fieldRow(kBucket, QStringLiteral("Bucket"));
    QWidget* endpoint = fieldRow(kEndpoint, QStringLiteral("Endpoint"), QStringLiteral("Leave empty for AWS"));
    QWidget* region = fieldRow(kRegion, QStringLiteral("Region"));
    QWidget* prefix = fieldRow(kPrefix, QStringLiteral("Prefix"));
    QWidget* accessKey = fieldRow(kAccessKey, QStringLiteral("Access key"));

    // The secret: never echoed, copied, dragged out or offered to an
    // input method's memory.
    secretField_ = new QLineEdit;
    secretField_->setEchoMode(QLineEdit::Password);
    secretField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                      Qt::ImhNoAutoUppercase);
    secretField_->setAccessibleName(QStringLiteral("Secret Key"));
    // textEdited fires for the user's edits but not for clear or setText, so the flag means that
    // the user touched the field. Without it, an untouched empty field would look like a request
    // to remove the stored secret.
    connect(secretField_, &QLineEdit::textEdited, this, [this] { secretEdited_ = true; });
    connect(secretField_, &QLineEdit::editingFinished, this, [this] { commit(secretField_); });

    // The link.
    linkPopup_ = new QComboBox;
    linkPopup_->addItems({QStringLiteral("Public URL"), QStringLiteral("Expiring Link")});
    linkPopup_->setObjectName(QStringLiteral("upload.linkMode"));
    connect(linkPopup_, &QComboBox::activated, this, &UploadTab::linkChanged);
    publicRow_ = fieldRow(kPublicURL, QStringLiteral("Public URL"));
    expiryPopup_ = new QComboBox;
    expiryPopup_->addItems({QStringLiteral("1 Hour"), QStringLiteral("1 Day"), QStringLiteral("7 Days")});
    expiryPopup_->setObjectName(QStringLiteral("upload.presignExpiry"));
    connect(expiryPopup_, &QComboBox::activated, this, &UploadTab::expiryChanged);
    expiryRow_ = row(QStringLiteral("Expires"), std::nullopt, nullptr, expiryPopup_, kPopupWidth).view;

    // The test row: the hint takes what the button leaves.
    testButton_ = new QPushButton(QStringLiteral("Test Upload"));
    testButton_->setObjectName(QStringLiteral("upload.test"));
    testButton_->setFont(SettingsKit::font(13));
    connect(testButton_, &QPushButton::clicked, this, &UploadTab::testUpload);
    // The button's width, rounded up, is used both for its own column and to find what is left for
    // the hint, so the two fit in the row.
    const int w = int(std::ceil(double(testButton_->sizeHint().width())));
    testHint_ = SettingsKit::hintField(defaultHint(), SettingsKit::kTextColumn - w);
    testHint_->setObjectName(QString(SettingsKit::rowHintID));
    // renderHint supplies HTML for the coloured dot, so it has to escape the message itself.
    testHint_->setTextFormat(Qt::RichText);

    // The page: the storage, secret and link rows in their cards.
    QWidget* secret = row(QStringLiteral("Secret key"), std::nullopt, nullptr, secretField_, kFieldWidth).view;
    QWidget* link = row(QStringLiteral("Link"), std::nullopt, nullptr, linkPopup_, kPopupWidth).view;
    QWidget* test = row(QStringLiteral("Check these settings"), std::nullopt, testHint_, testButton_, w).view;
    QWidget* page = SettingsKit::page(
        {SettingsKit::header(QStringLiteral("Storage")), SettingsKit::card({bucket, endpoint, region, prefix}),
         SettingsKit::header(QStringLiteral("Keys")), SettingsKit::card({accessKey, secret}),
         SettingsKit::header(QStringLiteral("Sharing")), SettingsKit::card({link, publicRow_, expiryRow_}),
         SettingsKit::card({test})});
    // Both calls come after all widgets are made: refresh tests only secretField_ and then uses
    // the pop-ups and rows directly.
    renderHint();
    refresh();
    return page;
}

// ---- reload

bool UploadTab::secretWaiting() const {
    // True when the user typed a secret while no access key is saved. The store files a secret
    // under its access key, so it stays in the field until commitField saves one.
    return secretEdited_ && secretField_ && !secretField_->text().isEmpty() && S3Settings(defaults_).accessKey.isEmpty();
}

// Loads the saved settings into the widgets. It does nothing before build has run, and it is
// called after commits, so it must not disturb typing in progress.
void UploadTab::refresh() {
    if (!secretField_) return;
    const S3Settings s(defaults_);
    // The plain fields; one the user is typing in keeps the typing.
    const QList<std::pair<QString, QString>> values{{kBucket, s.bucket},     {kEndpoint, s.endpoint},
                                                    {kRegion, s.region},     {kPrefix, s.prefix},
                                                    {kPublicURL, s.publicURL}, {kAccessKey, s.accessKey}};
    for (const auto& [key, value] : values)
        if (QLineEdit* f = fields_.value(key); f && !(f->hasFocus() && f->isModified())) f->setText(value);

    // The secret field empties unless a secret waits for its access key
    // (or is being typed).
    if (!secretWaiting() && !(secretField_->hasFocus() && secretEdited_)) {
        // Clearing the text and the flag goes together; a flag left set over an empty field would
        // make the next commit remove the stored secret.
        secretField_->clear();
        secretEdited_ = false;
    }

    // Bullets when a secret is stored; the answer comes from the keyring.
    showStoredSecret(s.accessKey, ++readGeneration_);

    // The link and the rows it shows.
    linkPopup_->setCurrentIndex(s.linkMode == S3Settings::LinkMode::Presigned ? 1 : 0);
    // 3600 selects item 0 and 86400 item 1; any other value selects item 2.
    const int expiry = s.presignExpirySeconds == 3600 ? 0 : s.presignExpirySeconds == 86400 ? 1 : 2;
    expiryPopup_->setCurrentIndex(expiry);
    // Each flag is true in the mode that has no use for the row: the public URL with an expiring
    // link, the expiry with a public one.
    SettingsKit::setRow(publicRow_, s.linkMode == S3Settings::LinkMode::Presigned);
    SettingsKit::setRow(expiryRow_, s.linkMode == S3Settings::LinkMode::PublicURL);

    // A result about other settings than these is stale.
    if (tested_ && *tested_ != s) showTest(defaultHint(), std::nullopt);
}

// The access key is taken by value because refresh, whose local settings it comes from, returns
// while the read is still waiting.
QCoro::Task<> UploadTab::showStoredSecret(QString accessKey, int generation) {
    // A later reload asks again; only its answer counts.
    const AwaitGuard alive(this, [this, generation] { return generation == readGeneration_; });
    QCoro::Task<S3SecretStore::Read> reading = store_->read(accessKey);
    const S3SecretStore::Read got = co_await reading;
    if (!alive || !secretField_) co_return;
    // A failed read, no entry and an empty entry all count as nothing stored.
    const bool stored = got && got->has_value() && !(*got)->isEmpty();
    // The bullets are guidance, not field text, so a commit cannot take them for a typed secret.
    SettingsKit::setGuidance(stored ? bullets() : QString(), secretField_);
}

// ---- commits

void UploadTab::enqueue(Job job) {
    jobs_.enqueue(std::move(job));
    if (!running_) runJobs();
}

QCoro::Task<> UploadTab::runJobs() {
    running_ = true;
    const AwaitGuard alive(this);
    // One job finishes before the next is taken, so each sees the settings its predecessor saved.
    while (!jobs_.isEmpty()) {
        const Job job = jobs_.dequeue();
        QCoro::Task<> doing = job();
        co_await doing;
        // If the tab went away during the wait, even the loop condition may not be read, since
        // jobs_ went with it.
        if (!alive) co_return;
    }
    running_ = false;
    settleIfIdle();
}

void UploadTab::commit(QLineEdit* field) {
    if (!field) return;
    // The job may run after the field is destroyed; the QPointer then turns null and commitField
    // stops.
    QPointer<QLineEdit> f(field);
    if (field == secretField_) enqueue([this] { return commitSecret(); });
    else enqueue([this, f] { return commitField(f); });
}

void UploadTab::commitFocused() {
    if (!secretField_) return;
    // The window's own focus widget is asked. The cast is valid because it follows a match with
    // one of the page's line edits.
    QWidget* focused = secretField_->window()->focusWidget();
    if (focused == secretField_ || std::find(fields_.cbegin(), fields_.cend(), focused) != fields_.cend())
        commit(static_cast<QLineEdit*>(focused));
}

QCoro::Task<> UploadTab::commitSecret() {
    // Nothing is done for a field the user did not touch, nor for a secret that still waits for
    // its access key.
    if (!secretEdited_ || secretWaiting() || !secretField_) co_return;
    const AwaitGuard alive(this);
    // Both values are copied before the wait, so the write and any error text use what was there
    // when the commit began.
    const QString typed = secretField_->text();
    const QString accessKey = S3Settings(defaults_).accessKey;
    S3SecretStore::Done done;
    // An edited field left empty removes the stored secret; any other text replaces it.
    if (typed.isEmpty()) {
        QCoro::Task<S3SecretStore::Done> removing = store_->remove(accessKey);
        done = co_await removing;
    } else {
        QCoro::Task<S3SecretStore::Done> writing = store_->write(typed, accessKey, std::nullopt);
        done = co_await writing;
    }
    if (!alive) co_return;
    // Stored or refused, the typed secret leaves the field.
    secretField_->clear();
    secretEdited_ = false;
    if (!done) {
        QStringList secrets;
        secrets << typed;
        // The typed secret goes along so that failed can clean the message of it. failed also
        // refreshes, hence the return.
        failed(done.error(), secrets);
        co_return;
    }
    // refresh compares only the settings, and the secret is not among them, so a new secret has to
    // drop the old test result here.
    if (tested_) showTest(defaultHint(), std::nullopt);
    refresh();
}

QCoro::Task<> UploadTab::commitField(QPointer<QLineEdit> field) {
    const AwaitGuard alive(this);
    // Looks the key up from the widget. A field that is gone gives an empty key and ends the
    // commit.
    const QString key = field ? fields_.key(field.data()) : QString();
    if (key.isEmpty()) co_return;
    const QString v = field->text().trimmed();

    if (key == kAccessKey) {
        const QString a = S3Settings(defaults_).accessKey;
        // The keyring is changed before the settings. If it refuses, the old access key is still
        // saved, and the secret can still be found under it.
        if (v != a) {
            // Starts out as success, so when no secret is stored under the old access key, the new
            // one is simply saved.
            S3SecretStore::Done done;
            QStringList secrets;
            if (secretField_) secrets << secretField_->text();
            // Three cases: an emptied access key removes its secret; a waiting secret is written
            // under the new one; otherwise the stored secret is moved. From AK1 to AK2, that reads
            // AK1 and writes the secret under AK2, naming AK1 as the key it came from.
            if (v.isEmpty()) {
                QCoro::Task<S3SecretStore::Done> removing = store_->remove(a);
                done = co_await removing;
            } else if (secretWaiting()) {
                QCoro::Task<S3SecretStore::Done> writing = store_->write(secretField_->text(), v, std::nullopt);
                done = co_await writing;
            } else {
                // The secret moves with its access key.
                QCoro::Task<S3SecretStore::Read> reading = store_->read(a);
                const S3SecretStore::Read got = co_await reading;
                if (!got) {
                    done = tl::make_unexpected(got.error());
                } else if (got->has_value()) {
                    secrets << **got;
                    QCoro::Task<S3SecretStore::Done> moving = store_->write(**got, v, a);
                    done = co_await moving;
                }
            }
            if (!alive) co_return;
            if (!done) {
                // Clearing the modified mark lets refresh replace the refused text with the saved
                // value even while the field has the focus.
                if (field) field->setModified(false);
                failed(done.error(), secrets);
                co_return;
            }
        }
    }

    // Read afresh: a pop-up may have changed the settings while the keyring answered.
    S3Settings s(defaults_);
    // Only the one setting changes. An emptied region goes back to us-east-1, while the others may
    // be saved empty.
    if (key == kBucket) s.bucket = v;
    else if (key == kEndpoint) s.endpoint = v;
    else if (key == kPrefix) s.prefix = v;
    else if (key == kPublicURL) s.publicURL = v;
    else if (key == kRegion) s.region = v.isEmpty() ? kDefaultRegion : v;
    else if (key == kAccessKey) s.accessKey = v;
    s.save(defaults_);
    // With the mark cleared, refresh may show the saved form even in a focused field: " photos "
    // becomes "photos".
    if (field) field->setModified(false);
    refresh();
}

// Each secret is passed through safe before the text reaches the log or the alert, so a new caller
// must hand over whatever secrets its error could quote. The closing refresh returns the page to
// the saved settings.
void UploadTab::failed(const S3UploadError& error, const QStringList& secrets) {
    QString text = error.description;
    for (const QString& secret : secrets) text = S3UploadError::safe(text, secret).description;
    // The sentence may hold what the user typed (an access key, a bucket, an
    // address): private; the reason, when the store gave one, in the clear.
    twLog.error("upload settings failed: %s (%{public}s)", text,
                error.reason.isEmpty() ? QStringLiteral("failed") : error.reason);
    alert_(kFailedTitle, text);
    refresh();
}

// ---- link and expiry

void UploadTab::linkChanged(int index) {
    S3Settings s(defaults_);
    s.linkMode = index == 0 ? S3Settings::LinkMode::PublicURL : S3Settings::LinkMode::Presigned;
    s.save(defaults_);
    // Needed to swap the public URL and expiry rows for the new mode; it also drops a test result
    // made under the old one.
    refresh();
}

void UploadTab::expiryChanged(int index) {
    S3Settings s(defaults_);
    // The clamp keeps the lookup inside the three values: -1 gives 3600 and 5 gives 604800.
    s.presignExpirySeconds = kExpiries[size_t(std::clamp(index, 0, 2))];
    s.save(defaults_);
}

// ---- the test upload

void UploadTab::testUpload() {
    if (testing_ || !testButton_) return;
    // Set before anything is queued, because a job may run to its end inside enqueue; startTest
    // could then clear the flag before it was set, and the button would never work again.
    testing_ = true;
    testButton_->setEnabled(false);
    // An edit in progress is committed first.
    commitFocused();
    // Queued behind the commit above, so the test reads the settings with that edit saved.
    enqueue([this] { return startTest(); });
}

QCoro::Task<> UploadTab::startTest() {
    const AwaitGuard alive(this);
    // One copy of the settings serves the whole test; runCheck later compares it with the saved
    // ones.
    const S3Settings s(defaults_);
    QCoro::Task<bool> completing = s.isComplete(*store_);
    const bool complete = co_await completing;
    if (!alive) co_return;
    std::optional<QString> secret;
    if (complete) {
        QCoro::Task<S3SecretStore::Read> reading = store_->read(s.accessKey);
        const S3SecretStore::Read got = co_await reading;
        if (!alive) co_return;
        if (got && got->has_value()) secret = **got;
    }
    // Incomplete settings, a failed read and a missing entry all end here with the same message.
    if (!secret) {
        showTest(kIncomplete, false);
        // Remembering the settings lets refresh clear this message once they change.
        tested_ = s;
        testing_ = false;
        if (testButton_) testButton_->setEnabled(true);
        settleIfIdle();
        co_return;
    }
    // Passing no outcome also forgets the previous test, so refresh will not replace this text
    // while the check runs.
    showTest(QStringLiteral("Testing\u2026"), std::nullopt);
    // The check runs on its own, so edits made meanwhile are not held up.
    runCheck(s, *secret);
}

// Settings and secret are taken by value, since startTest returns before the check is done.
QCoro::Task<> UploadTab::runCheck(S3Settings settings, QString secret) {
    const AwaitGuard alive(this);
    QCoro::Task<S3Uploader::Result<S3Check>> checking = S3Uploader::check(settings, secret, session_);
    const S3Uploader::Result<S3Check> result = co_await checking;
    if (!alive) co_return;
    testing_ = false;
    if (testButton_) testButton_->setEnabled(true);
    // The result counts only for the settings it was made with. If the bucket was changed from a
    // to b meanwhile, the result for a is dropped and the default hint returns.
    if (S3Settings(defaults_) == settings) {
        if (result)
            showTest(result->summary(), result->link.kind == S3Check::Link::Kind::Works);
        else
            showTest(QStringLiteral("Upload failed. ") + S3UploadError::safe(result.error().description, secret).description,
                     false);
        // Set after showTest, so that refresh can tell when the result goes stale.
        tested_ = settings;
    } else {
        showTest(defaultHint(), std::nullopt);
    }
    settleIfIdle();
}

// Called wherever a piece of work ends; settled goes out only when busy finds nothing left.
void UploadTab::settleIfIdle() {
    if (!busy()) Q_EMIT settled();
}

// worked has three states: true and false give a coloured dot, none means there is no result and
// forgets the tested settings. The message and state are stored first because renderHint reads
// them, and refit follows because the new text may need another height.
void UploadTab::showTest(const QString& text, std::optional<bool> worked) {
    if (!worked) tested_.reset();
    message_ = text;
    worked_ = worked;
    renderHint();
    refit();
}

void UploadTab::renderHint() {
    // The look signals are connected in the constructor, so this can run before build has made the
    // hint.
    if (!testHint_) return;
    const QString dot = worked_ ? QStringLiteral("\u25CF ") : QString();
    // The dot is part of the text being cut, so its width counts towards the first line. Its two
    // characters are then skipped with mid and replaced by the coloured span: "● Done" leaves
    // "Done".
    const QString shown = cutToLines(dot + message_, testHint_->font(), testHint_->wrapWidth(), kHintLines);
    QString html;
    if (worked_) {
        const Look look = Appearance::effectiveLook(testHint_);
        const QColor color = *worked_ ? SettingsKit::green(look) : SettingsKit::orange(look);
        html = QStringLiteral("<span style=\"color:%1\">\u25CF&nbsp;</span>").arg(color.name()) +
               shown.mid(dot.size()).toHtmlEscaped();
    } else {
        // The message can quote a server's error, and the label reads HTML, so characters such as
        // < must be escaped.
        html = shown.toHtmlEscaped();
    }
    testHint_->setRole(worked_ ? SettingsTextRole::Label : SettingsTextRole::Secondary);
    testHint_->setText(html);
    // The tooltip holds the whole message, which the label may show cut.
    testHint_->setToolTip(message_);
}

void UploadTab::refit() {
    // The tab is found by its title, so renaming it in tabTitles means changing this text too.
    window_.refitTab(int(SettingsWindow::tabTitles().indexOf(QStringLiteral("Upload"))));
}

} // namespace tw
