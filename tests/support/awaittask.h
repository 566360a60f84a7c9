#pragma once

// Runs a coroutine to its end from a test, on the test's event loop. QCoro::waitFor never returns
// when the task throws, so the task is wrapped to hand its exception back as a value.

#include <QCoroTask>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace quenholt::test {

struct Done {
    bool operator==(const Done&) const = default;
};

template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool ok() const { return !error; }
    // The error as the given exception type; nothing when there is none or it is of another type.
    template <typename E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
    std::string errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown exception";
        }
    }
};

template <typename T> using ValueOf = std::conditional_t<std::is_void_v<T>, Done, T>;

namespace detail {
template <typename T> QCoro::Task<Outcome<ValueOf<T>>> capture(QCoro::Task<T> task)
{
    Outcome<ValueOf<T>> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value.emplace();
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

template <typename T> Outcome<ValueOf<T>> await(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::capture<T>(std::move(task)));
}

} // namespace quenholt::test
