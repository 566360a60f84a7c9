/*
 * Builds wake-ups on Qt's single-shot timers, each owned by the object its caller holds, and
 * supplies the local time as a callable clock.
 */
#include "common/timer.h"

#include <QTimer>

namespace quenholt {

namespace {

// A single-shot Qt timer; destroying it stops it.
class TimerWake final : public Sleeper::Wake {
public:
    TimerWake(std::chrono::milliseconds duration, std::function<void()> wake)
    {
        m_timer.setSingleShot(true);
        // The timer is also the connection's context, so destroying it drops the callback too.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(wake));
        m_timer.start(duration);
    }

private:
    QTimer m_timer;
};

} // namespace

Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

std::unique_ptr<Sleeper::Wake> TimerSleeper::wakeAfter(std::chrono::milliseconds duration, std::function<void()> wake)
{
    return std::make_unique<TimerWake>(duration, std::move(wake));
}

std::shared_ptr<Sleeper> realSleeper()
{
    // Made on the first call; it keeps no state, so its callers can share it.
    static const auto sleeper = std::make_shared<TimerSleeper>();
    return sleeper;
}

} // namespace quenholt
