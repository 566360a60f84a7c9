#pragma once

#include "account/securestore.h"
#include "common/timer.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quenholt {

// Keeper of the session's refresh token: in memory, and in the system's secure store under
// "refresh_token". Every store operation is limited to ten seconds.
class SecureTokens {
public:
    static constexpr std::chrono::milliseconds storeLimit{10'000};
    static constexpr const char* key = "refresh_token";

    explicit SecureTokens(std::shared_ptr<SecureStore> store, std::shared_ptr<Sleeper> sleeper = realSleeper());

    // The token in memory, else the store's (not kept in memory); nothing on any failure or time-out.
    QCoro::Task<std::optional<QString>> read();
    // Keeps the token in memory, then in the store; store failures are ignored.
    QCoro::Task<void> write(QString token);
    // Forgets the token in memory, then deletes the entry; failures (the time-out too) reach the caller.
    QCoro::Task<void> clear();

    // Deletes "session.bin", the token file of older launchers, in `home`; ignores every failure.
    static QCoro::Task<void> removeOldFile(QString home);

private:
    std::shared_ptr<SecureStore> m_storage;
    std::shared_ptr<Sleeper> m_sleeper;
    std::optional<QString> m_refreshToken;
};

} // namespace quenholt
