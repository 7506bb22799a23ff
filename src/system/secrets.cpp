#include "system/secrets.h"

#include <QStringDecoder>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tw::secrets {

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename J>
std::unique_ptr<J, JobDeleter> makeJob(const QString& service, const QString& account) {
    std::unique_ptr<J, JobDeleter> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // a secret never lands in a plain file
    job->setKey(account);
    return job;
}

QCoro::Task<void> runJob(QKeychain::Job* job) {
    // The job starts from the event loop, so connecting after start() is safe.
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

Error failure(const QKeychain::Job& job) {
    Error::Code code = Error::Code::failed;
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: code = Error::Code::denied; break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: code = Error::Code::unsupported; break;
    case QKeychain::EntryNotFound: code = Error::Code::notFound; break;
    default: break;
    }
    const int status = static_cast<int>(job.error());
    return Error(code, job.errorString(), reason(status, job.errorString()), status);
}

} // namespace

QString reason(int status, const QString& words) {
    const auto says = [&words](const char* part) { return words.contains(QLatin1String(part), Qt::CaseInsensitive); };
    // The library passes the desktop's own words on, mostly under one
    // number ("other error"): the words tell the cases apart.
    if (status == QKeychain::NoBackendAvailable || says("org.freedesktop.secrets") || says("ServiceUnknown") ||
        says("not provided by any") || says("autolaunch") || says("D-Bus is not running") ||
        says("Could not connect") || says("No keychain service"))
        return QStringLiteral("no keyring is running");
    if (status == QKeychain::AccessDeniedByUser || says("dismissed") || says("cancel"))
        return QStringLiteral("access to the keyring was refused");
    // A keyring's first use asks for its password; cancelled (or with no
    // display to ask on) the default keyring is never made, and the store
    // says "Object does not exist at path .../collection/login".
    if (says("does not exist at path") && says("/collection/"))
        return QStringLiteral("no keyring was set up: its first-use prompt was cancelled or could not be shown");
    if (status == QKeychain::AccessDenied || says("locked")) return QStringLiteral("the keyring is locked");
    if (status == QKeychain::NotImplemented) return QStringLiteral("the keyring cannot keep passwords");
    if (status == QKeychain::CouldNotDeleteEntry) return QStringLiteral("the keyring could not remove the item");
    if (status == QKeychain::EntryNotFound) return QStringLiteral("the keyring has no such item");
    const QString trimmed = words.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("the keyring failed") : QStringLiteral("the keyring says: ") + trimmed;
}

QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    auto running = runJob(job.get());
    co_await running;
    if (job->error() == QKeychain::EntryNotFound) co_return std::optional<QByteArray>();
    if (job->error() != QKeychain::NoError) co_return fail(failure(*job));
    co_return std::optional<QByteArray>(job->binaryData());
}

QCoro::Task<Result<void>> write(QString service, QString account, QByteArray data) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    // Text is stored as text, so the desktop's keyring viewer shows it plainly.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError())
        job->setTextData(text);
    else
        job->setBinaryData(data);
    auto running = runJob(job.get());
    co_await running;
    if (job->error() != QKeychain::NoError) co_return fail(failure(*job));
    co_return Result<void>();
}

QCoro::Task<Result<void>> remove(QString service, QString account) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    auto running = runJob(job.get());
    co_await running;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) co_return fail(failure(*job));
    co_return Result<void>();
}

} // namespace tw::secrets
