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

// Completes a wait after a given time. The real one uses Qt's timers; tests use one they fire by hand.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

class TimerSleeper final : public Sleeper {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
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
    ~RaceState()
    {
        if (signal)
            signal->deleteLater();
    }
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
    state->settle();
}

template <typename T>
QCoro::Task<void> runLimit(std::shared_ptr<Sleeper> sleeper, std::chrono::milliseconds limit,
                           std::shared_ptr<RaceState<T>> state)
{
    co_await sleeper->sleep(limit);
    state->settle();
}

} // namespace detail

// Waits for `task`, but at most `limit` as measured by `sleeper`. Gives nothing when the limit came
// first; the task then runs on and its outcome is dropped. Exceptions of the task reach the caller.
template <typename T>
QCoro::Task<std::optional<T>> withLimit(QCoro::Task<T> task, std::shared_ptr<Sleeper> sleeper,
                                        std::chrono::milliseconds limit)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    QPointer<detail::RaceSignal> signal = state->signal;
    // Both racers hold the state; whichever settles first wakes this coroutine.
    auto racer = detail::runRacer<T>(std::move(task), state);
    if (!state->settled) {
        auto timer = detail::runLimit<T>(sleeper, limit, state);
        if (!state->settled)
            co_await qCoro(signal.data(), &detail::RaceSignal::settled);
    }
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

} // namespace quenholt
