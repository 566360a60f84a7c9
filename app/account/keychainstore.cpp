/*
 * Reads, writes and deletes single entries of the system keychain as coroutines. Each call makes
 * one job for the store's account, waits for it in run() and then looks at the job's error. Errors
 * leave through fail() as a Failure, so a returned value means that the keychain did its part.
 */
#include "account/keychainstore.h"

#include "common/failure.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

namespace quenholt {

namespace {

template <typename JobType> QCoro::Task<void> run(JobType* job)
{
    // A job deletes itself after finishing by default; here the caller's unique_ptr owns it and
    // still reads its error and text afterwards.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job& job, const char* what)
{
    throw Failure(std::string("the keychain could not ") + what + ": " + job.errorString().toStdString());
}

} // namespace

KeychainStore::KeychainStore(QString account)
    : m_account(std::move(account))
{
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_account));
    job->setKey(key);
    co_await run(job.get());
    // A missing entry is an ordinary result and must be told apart before the general error check.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job, "read an entry");
    co_return job->textData();
}

QCoro::Task<bool> KeychainStore::write(QString key, QString value)
{
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_account));
    job->setKey(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail(*job, "write an entry");
    co_return true;
}

QCoro::Task<bool> KeychainStore::remove(QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_account));
    job->setKey(key);
    co_await run(job.get());
    // Deleting an entry that is not there counts as done, so a repeated removal succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job, "delete an entry");
    co_return true;
}

} // namespace quenholt
