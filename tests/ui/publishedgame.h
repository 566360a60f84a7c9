#pragma once

// The development service with a published game release and an account to sign in with
// ("player@veldspire.test", "correct horse battery"), and a game start that only records: what the
// real screen is driven against from sign-in to Play.

#include "controller/launchercontroller.h"

#include <cstddef>
#include <memory>

namespace quenholt::test {

class PublishedGame {
public:
    PublishedGame();
    ~PublishedGame();

    ControllerParts parts() const;
    std::size_t gamesStarted() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace quenholt::test
