/*
 * Reads, writes and removes keyring entries as coroutines over QtKeychain jobs. Each operation
 * prepares a job with makeJob(), suspends in runJob() until it has finished, then turns the job's
 * error into an outcome. Failures are reported through status and description.
 */
#include "platform/secrets.h"

#include <QStringDecoder>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tw::secrets {

namespace {

// Deletion waits for the event loop, because the coroutine may resume while the job is still
// emitting finished().
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename J> std::unique_ptr<J, JobDeleter> makeJob(const QString& service, const QString& account) {
    std::unique_ptr<J, JobDeleter> job(new J(service));
    // QtKeychain jobs delete themselves after finishing by default. Here the unique_ptr owns the
    // job, and callers read its error and data after the wait.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // a secret never lands in a plain file
    job->setKey(account);
    return job;
}

QCoro::Task<void> runJob(QKeychain::Job* job) {
    // The job starts from the event loop, so connecting after start() is safe.
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

// Parameters are taken by value so that the coroutine frame holds its own copies across the
// suspension.
QCoro::Task<ReadOutcome> read(QString service, QString account) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await runJob(job.get());
    ReadOutcome out;
    // A missing entry is not a failure: the outcome goes back with its default status and no data
    // assigned.
    if (job->error() == QKeychain::EntryNotFound) co_return out;
    if (job->error() != QKeychain::NoError) {
        out.status = static_cast<int>(job->error());
        out.description = job->errorString();
        co_return out;
    }
    out.data = job->binaryData();
    co_return out;
}

QCoro::Task<Outcome> write(QString service, QString account, QByteArray data) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    // Text is stored as text, so the desktop's keyring viewer shows it plainly.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy and the conversion to QString runs it, so hasError() means something only
    // after this line. A byte such as 0xFF is invalid UTF-8 and sends the data down the binary
    // path unchanged.
    const QString text = utf8.decode(data);
    if (!utf8.hasError())
        job->setTextData(text);
    else
        job->setBinaryData(data);
    co_await runJob(job.get());
    Outcome out;
    if (job->error() != QKeychain::NoError) {
        out.status = static_cast<int>(job->error());
        out.description = job->errorString();
    }
    co_return out;
}

QCoro::Task<Outcome> remove(QString service, QString account) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await runJob(job.get());
    Outcome out;
    // Removing an entry that doesn't exist counts as success, so the call can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        out.status = static_cast<int>(job->error());
        out.description = job->errorString();
    }
    co_return out;
}

} // namespace tw::secrets
