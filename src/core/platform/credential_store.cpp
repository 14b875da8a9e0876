#include "credential_store.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
template<class Job>
using JobPtr = std::unique_ptr<Job, DeleteLater>;

// Starts the job and waits for its end. Secrets never go to a plain file.
QCoro::Task<void> run(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

[[noreturn]] void fail(const QKeychain::Job &job, const char *what)
{
    throw CredentialStoreError(QStringLiteral("credential store %1 failed: %2").arg(QLatin1String(what), job.errorString()));
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(const QString &name)
{
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(name);
    auto task = run(job.get());
    co_await task;
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job, "read");
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::write(const QString &name, const QString &secret)
{
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(name);
    job->setTextData(secret);
    auto task = run(job.get());
    co_await task;
    if (job->error() != QKeychain::NoError)
        fail(*job, "write");
}

QCoro::Task<void> KeychainCredentialStore::remove(const QString &name)
{
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(name);
    auto task = run(job.get());
    co_await task;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job, "remove");
}
