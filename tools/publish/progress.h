#pragma once

#include <QString>

#include <functional>

namespace quenholt::publish {

// How far a long step has come, in bytes.
struct Progress {
    QString step; // what is being done, such as "hashing"
    qint64 done = 0;
    qint64 total = 0;
};

using ProgressFn = std::function<void(const Progress&)>;

} // namespace quenholt::publish
