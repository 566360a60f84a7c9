#include "account/securetokens.h"

#include "common/failure.h"

#include <QDir>
#include <QFile>

namespace quenholt {

SecureTokens::SecureTokens(std::shared_ptr<SecureStore> store, std::shared_ptr<Sleeper> sleeper)
    : m_storage(std::move(store))
    , m_sleeper(std::move(sleeper))
{
}

QCoro::Task<std::optional<QString>> SecureTokens::read()
{
    // A copy: QCoro 0.8's co_return moves from an lvalue, which would empty the member.
    if (m_refreshToken)
        co_return std::optional<QString>(m_refreshToken);
    try {
        auto stored = co_await withLimit(m_storage->read(QString::fromLatin1(key)), m_sleeper, storeLimit);
        if (!stored)
            co_return std::nullopt; // the store did not answer in time
        co_return *stored;
    } catch (const Failure&) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> SecureTokens::write(QString token)
{
    // Memory first: when the store fails, the session still works for the rest of this run.
    m_refreshToken = token;
    try {
        co_await withLimit(m_storage->write(QString::fromLatin1(key), token), m_sleeper, storeLimit);
    } catch (const Failure&) {
    }
}

QCoro::Task<void> SecureTokens::clear()
{
    m_refreshToken.reset();
    auto removed = co_await withLimit(m_storage->remove(QString::fromLatin1(key)), m_sleeper, storeLimit);
    if (!removed)
        throw Failure("the keychain did not answer in time");
}

QCoro::Task<void> SecureTokens::removeOldFile(QString home)
{
    QFile::remove(QDir(home).filePath(QStringLiteral("session.bin")));
    co_return;
}

} // namespace quenholt
