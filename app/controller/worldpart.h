#pragma once

// The game world's status line. It is asked for at start-up and every 30 seconds after; each answer
// that is still the latest one asked for is shown, and then `afterAnswer` runs (the friends refresh).

#include "account/records.h"
#include "controller/accountsession.h"
#include "controller/seams.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

class WorldPart : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasWorld READ hasWorld NOTIFY worldChanged)
    Q_PROPERTY(QString worldName READ worldName NOTIFY worldChanged)
    // Reals in QML (no 64-bit integer there); C++ reads the 64-bit counts.
    Q_PROPERTY(double worldOnline READ worldOnline NOTIFY worldChanged)
    Q_PROPERTY(double worldCapacity READ worldCapacity NOTIFY worldChanged)

public:
    static constexpr std::chrono::milliseconds period{30'000};

    struct Hooks {
        // Runs after each world answer that is shown.
        std::function<QCoro::Task<void>()> afterAnswer;
        // Runs on each tick of the timer, after the world is asked for.
        std::function<void()> onTick;
    };

    WorldPart(std::shared_ptr<TimeSource> time, SessionSource session, Hooks hooks, Redraw redraw, QObject* parent);

    const std::optional<WorldStatus>& world() const { return m_world; }
    bool hasWorld() const { return m_world.has_value(); }
    QString worldName() const { return m_world ? m_world->name : QString(); }
    qint64 worldOnline() const { return m_world ? m_world->online : 0; }
    qint64 worldCapacity() const { return m_world ? m_world->capacity : 0; }

    void setWorld(std::optional<WorldStatus> value);

    // Asks now and starts the timer; once only.
    void watch();
    QCoro::Task<void> refresh();

signals:
    void worldChanged();

private:
    std::shared_ptr<TimeSource> m_time;
    SessionSource m_session;
    Hooks m_hooks;
    Redraw m_redraw;
    std::optional<WorldStatus> m_world;
    std::uint64_t m_asked = 0; // refreshes started: only the latest one's answer is shown
    std::unique_ptr<RepeatingTimer> m_timer;
};

} // namespace quenholt
