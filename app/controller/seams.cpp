#include "controller/seams.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

namespace quenholt {

namespace {

class RealStopwatch final : public Stopwatch {
public:
    void start() override
    {
        if (!m_running.isValid())
            m_running.start();
    }
    void stop() override
    {
        if (!m_running.isValid())
            return;
        m_before += std::chrono::microseconds(m_running.nsecsElapsed() / 1000);
        m_running.invalidate();
    }
    void reset() override
    {
        m_before = std::chrono::microseconds(0);
        if (m_running.isValid())
            m_running.restart();
    }
    std::chrono::microseconds elapsed() const override
    {
        if (!m_running.isValid())
            return m_before;
        return m_before + std::chrono::microseconds(m_running.nsecsElapsed() / 1000);
    }

private:
    std::chrono::microseconds m_before{0}; // the time run before the last start
    QElapsedTimer m_running;               // valid while it runs
};

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(std::chrono::milliseconds period, std::function<void()> tick)
    {
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class SystemTime final : public TimeSource {
public:
    std::unique_ptr<Stopwatch> stopwatch() override { return std::make_unique<RealStopwatch>(); }
    std::unique_ptr<RepeatingTimer> every(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        return std::make_unique<QtRepeatingTimer>(period, std::move(tick));
    }
};

class SystemProcessStarter final : public ProcessStarter {
public:
    ProcessStart startDetached(const GameStart& start) override
    {
        QProcess process;
        process.setProgram(start.program);
        process.setArguments({});
        process.setWorkingDirectory(start.workingFolder);
        process.setProcessEnvironment(start.environment);
        // No pipes: the game neither reads from nor writes to the launcher.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 id = 0;
        if (!process.startDetached(&id))
            return ProcessStart{.processId = std::nullopt, .problem = process.errorString()};
        return ProcessStart{.processId = id, .problem = QString()};
    }
};

} // namespace

std::shared_ptr<TimeSource> realTime()
{
    static const auto time = std::make_shared<SystemTime>();
    return time;
}

std::shared_ptr<ProcessStarter> realProcessStarter()
{
    static const auto starter = std::make_shared<SystemProcessStarter>();
    return starter;
}

} // namespace quenholt
