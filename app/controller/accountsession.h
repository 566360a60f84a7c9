#pragma once

#include "account/authclient.h"

#include <QNetworkAccessManager>

#include <functional>
#include <memory>

namespace quenholt {

// The account client and the HTTP client it talks through. Flows hold it while they wait, so that
// neither goes away under a request still running after disposal.
struct AccountSession {
    std::unique_ptr<QNetworkAccessManager> http;
    std::unique_ptr<AuthClient> client;
};

// The controller's account session as it is now: none before start-up has made it.
using SessionSource = std::function<std::shared_ptr<AccountSession>()>;

} // namespace quenholt
