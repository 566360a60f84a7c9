#pragma once

#include "account/securestore.h"
#include "common/failure.h"

#include <QMap>

namespace quenholt::test {

// A secure store in memory whose operations can be made to fail.
class MemoryStore final : public SecureStore {
public:
    QMap<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw Failure("the store is unavailable");
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<bool> write(QString key, QString value) override
    {
        if (failWrites)
            throw Failure("the store is unavailable");
        entries.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        if (failRemoves)
            throw Failure("the store is unavailable");
        entries.remove(key);
        co_return true;
    }
};

} // namespace quenholt::test
