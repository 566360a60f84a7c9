#pragma once

#include <functional>
#include <utility>

namespace quenholt {

// Runs an action when the scope ends, however it ends: a flow's way out, past every co_return.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action)
        : m_action(std::move(action))
    {
    }
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> m_action;
};

} // namespace quenholt
