#include "publishedgame.h"

#include "controller/controllertesting.h"

namespace quenholt::test {

struct PublishedGame::Parts {
    ControllerFixture fixture;
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
};

PublishedGame::PublishedGame()
    : m(std::make_unique<Parts>())
{
    m->fixture.publish(QStringLiteral("1.0"), {{QStringLiteral("bin/game"), QByteArray("#!/bin/sh\n"), true}},
                       QStringLiteral("bin/game"));
}

PublishedGame::~PublishedGame() = default;

ControllerParts PublishedGame::parts() const
{
    ControllerParts parts = m->fixture.parts();
    parts.processes = m->starter;
    return parts;
}

std::size_t PublishedGame::gamesStarted() const
{
    return m->starter->started.size();
}

} // namespace quenholt::test
