#include "controller/worldpart.h"

#include "common/failure.h"
#include "common/log.h"
#include "controller/log.h"
#include "controller/setfield.h"

#include <QPointer>

namespace quenholt {

WorldPart::WorldPart(std::shared_ptr<TimeSource> time, SessionSource session, Hooks hooks, Redraw redraw,
                     QObject* parent)
    : QObject(parent)
    , m_time(std::move(time))
    , m_session(std::move(session))
    , m_hooks(std::move(hooks))
    , m_redraw(std::move(redraw))
{
}

void WorldPart::setWorld(std::optional<WorldStatus> value)
{
    if (setField(m_world, std::move(value)))
        emit worldChanged();
}

void WorldPart::watch()
{
    if (m_timer)
        return;
    refresh();
    QPointer<WorldPart> self(this);
    m_timer = m_time->every(period, [self] {
        if (!self)
            return;
        self->refresh();
        if (self)
            self->m_hooks.onTick();
    });
}

QCoro::Task<void> WorldPart::refresh()
{
    QPointer<WorldPart> self(this);
    const std::uint64_t asked = ++m_asked;
    std::optional<WorldStatus> world;
    if (const auto session = m_session()) {
        try {
            auto request = session->client->world();
            world = co_await std::move(request);
        } catch (const Failure& caught) {
            logCaught(controllerLog, "refreshing the world line", caught);
            co_return; // an answer of the wrong shape: the line shown stays
        }
    }
    // An answer that comes after a later refresh was started is dropped: answers can arrive out of
    // order (a slow one to the previous tick after the next tick's), and the latest question decides.
    if (!self || asked != m_asked)
        co_return;
    setWorld(std::move(world));
    m_redraw();
    auto after = m_hooks.afterAnswer();
    co_await std::move(after);
}

} // namespace quenholt
