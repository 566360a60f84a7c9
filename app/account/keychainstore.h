#pragma once

#include "account/securestore.h"

namespace quenholt {

// The system's keychain through QtKeychain (the Secret Service on Linux). The insecure fallback of
// the library is never used: when no secure store answers, every call fails.
class KeychainStore final : public SecureStore {
public:
    // `account` is the launcher's keychain account name (a reverse-domain name).
    explicit KeychainStore(QString account);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QString m_account;
};

} // namespace quenholt
