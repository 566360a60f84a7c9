#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

// The local time; replaced in tests that must jump ahead by an hour.
using Clock = std::function<QDateTime()>;
Clock systemClock();

// Wakes its caller once a given time has passed. The real one uses Qt's timers; tests use one they
// fire by hand.
class Sleeper {
public:
    // A wake-up asked for. Destroying it calls the wake-up off: its callback is then never called, and
    // nothing of it (no timer) is left.
    class Wake {
    public:
        virtual ~Wake() = default;
    };

    virtual ~Sleeper() = default;
    // Calls `wake` once, when `duration` has passed, unless the returned Wake is destroyed before.
    virtual std::unique_ptr<Wake> wakeAfter(std::chrono::milliseconds duration, std::function<void()> wake) = 0;
};

class TimerSleeper final : public Sleeper {
public:
    std::unique_ptr<Wake> wakeAfter(std::chrono::milliseconds duration, std::function<void()> wake) override;
};

// A shared real sleeper for code that has no reason to take another.
std::shared_ptr<Sleeper> realSleeper();

namespace detail {

class RaceSignal : public QObject {
    Q_OBJECT
signals:
    void settled();
};

template <typename T> struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    QPointer<RaceSignal> signal = new RaceSignal;
    std::unique_ptr<Sleeper::Wake> limit; // the limit's wake-up, while the task runs
    ~RaceState()
    {
        if (signal)
            signal->deleteLater();
    }
    // The task has ended first: its limit is called off, so that no timer outlives it.
    void settleByTask()
    {
        limit.reset();
        settle();
    }
    // The limit has come first. Its wake-up is not destroyed from inside its own callback; it goes with
    // the state.
    void settleByLimit() { settle(); }

private:
    void settle()
    {
        if (settled)
            return;
        settled = true;
        if (signal)
            emit signal->settled();
    }
};

template <typename T> QCoro::Task<void> runRacer(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state)
{
    try {
        T value = co_await std::move(task);
        if (!state->settled)
            state->value.emplace(std::move(value));
    } catch (...) {
        if (!state->settled)
            state->error = std::current_exception();
    }
    state->settleByTask();
}

} // namespace detail

// Waits for `task`, but at most `limit` as measured by `sleeper`. Gives nothing when the limit came
// first; the task then runs on and its outcome is dropped. Exceptions of the task reach the caller.
// When the task ends first, its limit is called off at once.
template <typename T>
QCoro::Task<std::optional<T>> withLimit(QCoro::Task<T> task, std::shared_ptr<Sleeper> sleeper,
                                        std::chrono::milliseconds limit)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    QPointer<detail::RaceSignal> signal = state->signal;
    // The task's racer holds the state until the task ends; whichever settles it first wakes this
    // coroutine.
    auto racer = detail::runRacer<T>(std::move(task), state);
    if (!state->settled) {
        // The state owns the wake-up, and the wake-up goes before the state: a plain pointer is enough.
        state->limit = sleeper->wakeAfter(limit, [raw = state.get()] { raw->settleByLimit(); });
        if (!state->settled)
            co_await qCoro(signal.data(), &detail::RaceSignal::settled);
    }
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

} // namespace quenholt
