#pragma once

// Runs a plain function on a background thread and resumes the caller on its own thread with the
// result, or with the function's exception rethrown.
//
// It takes a plain function and its arguments rather than a closure: g++ 12
// destroys a closure (or any braced temporary) made inside a co_await expression twice, which
// corrupts the heap as soon as the closure holds a QString or a QByteArray. Here no closure exists:
// the arguments are copied into the coroutine's frame and from there into the job.

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quenholt {

namespace detail {

// The hand-over between the caller and the job goes through Qt's thread pool and the job's future,
// whose locks ThreadSanitizer cannot see in a Qt not built for it: in a build under it, the job is
// said to start after what the caller did before, and the caller to resume after what the job did.
struct HandOver {
#if defined(__SANITIZE_THREAD__)
    void give() { __tsan_release(this); }
    void take() { __tsan_acquire(this); }
#else
    void give() {}
    void take() {}
#endif
};

template <typename Result> struct JobOutcome {
    std::optional<Result> value;
    std::exception_ptr error;
};
template <> struct JobOutcome<void> {
    std::exception_ptr error;
};

// The arguments by reference to the job's own copies: nothing of them is read before take().
template <typename Result, typename Work, typename... Args>
JobOutcome<Result> runCaught(HandOver* handOver, Work work, const Args&... args)
{
    handOver->take();
    JobOutcome<Result> outcome;
    try {
        if constexpr (std::is_void_v<Result>)
            work(args...);
        else
            outcome.value.emplace(work(args...));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    handOver->give();
    return outcome;
}

} // namespace detail

template <typename Result, typename... Params, typename... Args>
QCoro::Task<Result> inBackground(Result (*work)(Params...), Args... args)
{
    // In this coroutine's frame, which lasts until the job has ended.
    detail::HandOver handOver;
    handOver.give();
    auto future = QtConcurrent::run(&detail::runCaught<Result, Result (*)(Params...), Args...>, &handOver, work,
                                    std::move(args)...);
    detail::JobOutcome<Result> outcome = co_await future;
    handOver.take();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace quenholt
