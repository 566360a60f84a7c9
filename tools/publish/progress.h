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

// Reports one step: once at its start, then whenever the counter it hands out is told of more bytes.
class StepProgress {
public:
    StepProgress(const ProgressFn& report, QString step, qint64 total)
        : m_report(report)
        , m_progress{std::move(step), 0, total}
    {
        if (m_report)
            m_report(m_progress);
    }
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    // Told how many more bytes are done; empty when nobody is told of progress.
    std::function<void(qint64)> counter()
    {
        if (!m_report)
            return {};
        return [this](qint64 bytes) {
            m_progress.done += bytes;
            m_report(m_progress);
        };
    }

private:
    const ProgressFn& m_report;
    Progress m_progress;
};

} // namespace quenholt::publish
