#pragma once

// The outcome of one piece of asynchronous work that several coroutines wait for. Whoever needs the
// work while it runs waits for this same outcome instead of starting the work again.

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace quenholt {

class OutcomeSignal : public QObject {
    Q_OBJECT
signals:
    void settled();
};

template <typename T> class SharedOutcome {
public:
    SharedOutcome() = default;
    SharedOutcome(const SharedOutcome&) = delete;
    SharedOutcome& operator=(const SharedOutcome&) = delete;
    // Waiters are woken through queued calls to the signal object: it goes only once those are done.
    ~SharedOutcome() { m_signal.release()->deleteLater(); }

    // The outcome of `work` (already running), settled when it ends, whichever way.
    static std::shared_ptr<SharedOutcome> of(QCoro::Task<T> work)
    {
        auto outcome = std::make_shared<SharedOutcome>();
        // Runs on by itself; it holds the outcome until it has settled it.
        auto running = settleWith(std::move(work), outcome);
        return outcome;
    }

    bool isSettled() const { return m_settled; }

    // Later calls change nothing: the first outcome is the one every waiter gets.
    void settle(T value)
    {
        if (m_settled)
            return;
        m_value.emplace(std::move(value));
        finish();
    }
    void fail(std::exception_ptr error)
    {
        if (m_settled)
            return;
        m_error = std::move(error);
        finish();
    }

    // The value (a copy for each waiter), or the work's exception thrown again. Waiters resume from
    // the event loop, never from inside settle().
    static QCoro::Task<T> wait(std::shared_ptr<SharedOutcome> outcome)
    {
        if (!outcome->m_settled) {
            auto settled = qCoro(outcome->m_signal.get(), &OutcomeSignal::settled);
            co_await std::move(settled);
        }
        if (outcome->m_error)
            std::rethrow_exception(outcome->m_error);
        co_return T(*outcome->m_value);
    }

private:
    static QCoro::Task<void> settleWith(QCoro::Task<T> work, std::shared_ptr<SharedOutcome> outcome)
    {
        try {
            T value = co_await std::move(work);
            outcome->settle(std::move(value));
        } catch (...) {
            outcome->fail(std::current_exception());
        }
    }

    void finish()
    {
        m_settled = true;
        emit m_signal->settled();
    }

    std::unique_ptr<OutcomeSignal> m_signal = std::make_unique<OutcomeSignal>();
    std::optional<T> m_value;
    std::exception_ptr m_error;
    bool m_settled = false;
};

} // namespace quenholt
