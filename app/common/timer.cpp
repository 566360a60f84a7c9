/*
 * Supplies the real clock and the real sleeper, whose waits run on Qt timers and so need a running
 * event loop.
 */
#include "common/timer.h"

#include <QCoroTimer>

namespace quenholt {

Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

QCoro::Task<void> TimerSleeper::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

std::shared_ptr<Sleeper> realSleeper()
{
    static const auto sleeper = std::make_shared<TimerSleeper>();
    return sleeper;
}

} // namespace quenholt
