#pragma once

// First come, first served turns for asynchronous tasks on one thread: a task awaits take(), runs,
// and ends its turn with end() (a Turn does that on every path). The next waiter is resumed from
// the event loop, never from inside end().

#include <coroutine>
#include <deque>
#include <memory>

namespace quenholt {

class TurnQueue {
public:
    struct Awaiter {
        TurnQueue* queue;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    // co_await take() ends when the caller's turn has come.
    Awaiter take() { return Awaiter{this}; }
    // Ends the current turn.
    void end();

    // Ends a turn when it goes out of scope.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<TurnQueue> queue)
            : m_queue(std::move(queue))
        {
        }
        ~Turn() { m_queue->end(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        std::shared_ptr<TurnQueue> m_queue;
    };

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace quenholt
