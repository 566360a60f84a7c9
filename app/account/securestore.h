#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quenholt {

// A secure key-value store of the system (the keychain, the Secret Service). The real one is
// KeychainStore; tests put in stores that fail or never answer.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The value under `key`, or nothing when there is no entry. Fails with Failure on a store error.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Fails with Failure on a store error.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    // Deleting an entry that is not there succeeds. Fails with Failure on a store error.
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

} // namespace quenholt
