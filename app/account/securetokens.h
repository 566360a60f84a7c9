#pragma once

#include "account/securestore.h"
#include "account/sharedoutcome.h"
#include "common/timer.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

// Keeper of the session's refresh token: in memory, and in the system's secure store under
// "refresh_token". Every store operation is limited to ten seconds, and they run one after another in
// the order they were asked for.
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

    // The token in memory, without asking the store.
    const std::optional<QString>& held() const { return m_refreshToken; }

    // Deletes "session.bin", the token file of older launchers, in `home`; ignores every failure.
    static QCoro::Task<void> removeOldFile(QString home);

private:
    // Runs `operation` on the store once every operation asked for before it has ended (a delete
    // asked for while a write runs must not overtake it, or the entry would outlive a log-out);
    // nothing when it did not end within the limit.
    template <typename T> QCoro::Task<std::optional<T>> inTurn(std::function<QCoro::Task<T>(SecureStore&)> operation);

    std::shared_ptr<SecureStore> m_storage;
    std::shared_ptr<Sleeper> m_sleeper;
    std::optional<QString> m_refreshToken;
    std::shared_ptr<SharedOutcome<bool>> m_lastTurn; // settled once the last operation asked for has ended
};

} // namespace quenholt
