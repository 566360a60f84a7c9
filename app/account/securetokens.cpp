#include "account/securetokens.h"

#include "account/log.h"
#include "common/failure.h"
#include "common/log.h"

#include <QDir>
#include <QFile>

namespace quenholt {

SecureTokens::SecureTokens(std::shared_ptr<SecureStore> store, std::shared_ptr<Sleeper> sleeper)
    : m_storage(std::move(store))
    , m_sleeper(std::move(sleeper))
{
}

template <typename T>
QCoro::Task<std::optional<T>> SecureTokens::inTurn(std::function<QCoro::Task<T>(SecureStore&)> operation)
{
    const auto store = m_storage;
    const auto sleeper = m_sleeper;
    const auto previous = std::exchange(m_lastTurn, std::make_shared<SharedOutcome<bool>>());
    const auto mine = m_lastTurn;
    if (previous) {
        auto waiting = SharedOutcome<bool>::wait(previous);
        co_await std::move(waiting); // settled with a value on every path
    }
    std::optional<T> result;
    try {
        auto limited = withLimit(operation(*store), sleeper, storeLimit);
        result = co_await std::move(limited);
    } catch (...) {
        mine->settle(true);
        throw;
    }
    mine->settle(true);
    co_return result;
}

QCoro::Task<std::optional<QString>> SecureTokens::read()
{
    // A copy: QCoro 0.8's co_return moves from an lvalue, which would empty the member.
    if (m_refreshToken)
        co_return std::optional<QString>(m_refreshToken);
    try {
        // (Tasks made before the co_await: g++ 12 destroys temporaries inside one twice.)
        auto reading =
            inTurn<std::optional<QString>>([](SecureStore& store) { return store.read(QString::fromLatin1(key)); });
        auto stored = co_await std::move(reading);
        if (!stored)
            co_return std::nullopt; // the store did not answer in time
        co_return *stored;
    } catch (const Failure& caught) {
        logCaught(accountLog, "reading the stored sign-in", caught);
        co_return std::nullopt;
    }
}

QCoro::Task<void> SecureTokens::write(QString token)
{
    // Memory first: when the store fails, the session still works for the rest of this run.
    m_refreshToken = token;
    try {
        auto writing =
            inTurn<bool>([token](SecureStore& store) { return store.write(QString::fromLatin1(key), token); });
        co_await std::move(writing);
    } catch (const Failure& caught) {
        logCaught(accountLog, "storing the sign-in", caught);
    }
}

QCoro::Task<void> SecureTokens::clear()
{
    m_refreshToken.reset();
    auto removing = inTurn<bool>([](SecureStore& store) { return store.remove(QString::fromLatin1(key)); });
    auto removed = co_await std::move(removing);
    if (!removed)
        throw Failure("the keychain did not answer in time");
}

QCoro::Task<void> SecureTokens::removeOldFile(QString home)
{
    QFile::remove(QDir(home).filePath(QStringLiteral("session.bin")));
    co_return;
}

} // namespace quenholt
