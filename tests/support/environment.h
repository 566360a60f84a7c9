#pragma once

// Test helpers around what a test's process hands to the parts it runs: environment variables, and
// child processes that are ended when the test is done with them.

#include <QByteArray>
#include <QProcess>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace quenholt::test {

// For as long as it lives, the process's environment holds each variable with its value (unset where
// the value is empty), whatever the machine's environment says; then it is as it was.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<const char*, QByteArray>>& variables)
    {
        for (const auto& [name, value] : variables) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// Ends a child process started by a test: asked to end (SIGTERM), killed when it does not within ten
// seconds.
inline void endChild(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(10'000);
    }
}

} // namespace quenholt::test
