#include "installer/turnqueue.h"

#include <QTimer>

namespace quenholt {

bool TurnQueue::Awaiter::await_ready() noexcept
{
    if (queue->m_busy)
        return false;
    queue->m_busy = true;
    return true;
}

void TurnQueue::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    queue->m_waiting.push_back(handle);
}

void TurnQueue::end()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The turn passes straight to the next waiter (the queue stays busy), which runs on the next
    // pass of the event loop, not inside the task that is ending now.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
}

} // namespace quenholt
