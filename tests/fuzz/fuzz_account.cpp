// The account service's answers, through the real account client over loopback: a server in this
// process answers every request with the input. The first byte picks the request and the answer's
// status; the rest is the body. Refusals, malformed answers and the like are ordinary failures.

#include "fuzzing.h"

#include "account/authclient.h"
#include "support/awaittask.h"
#include "support/memorystore.h"

#include <httplib.h>

#include <QNetworkAccessManager>

#include <array>
#include <mutex>
#include <string>
#include <thread>

using namespace quenholt;

namespace {

class AnswerServer {
public:
    AnswerServer()
    {
        const auto answer = [this](const httplib::Request&, httplib::Response& response) {
            const std::lock_guard lock(m_mutex);
            response.status = m_status;
            response.set_content(m_body, "application/json");
        };
        // Answers leave at once rather than wait for the client's delayed acknowledgement.
        m_server.set_tcp_nodelay(true);
        m_server.Get(".*", answer);
        m_server.Post(".*", answer);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() does nothing until the server loop runs.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~AnswerServer()
    {
        m_server.stop();
        m_thread.join();
    }
    void set(int status, std::string body)
    {
        const std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
};

struct Setup {
    AnswerServer server;
    QNetworkAccessManager http;
    std::shared_ptr<test::MemoryStore> store = std::make_shared<test::MemoryStore>();

    Setup() { fuzz::ensureApplication(); }
};

template <typename T> void run(QCoro::Task<T> task)
{
    const auto outcome = test::await(std::move(task));
    if (!outcome.error)
        return;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const Failure&) {
        // A refusal, a malformed answer, nothing to be had: ordinary.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup* setup = new Setup; // lives as long as the process: its server thread must not be torn down at exit
    if (size < 1)
        return 0;
    static constexpr std::array<int, 5> statuses{200, 200, 400, 401, 429};
    const int request = data[0] % 9;
    setup->server.set(statuses[(data[0] / 9) % statuses.size()],
                      std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    setup->store->entries.clear();
    AuthClient client(setup->server.address(), std::make_shared<SecureTokens>(setup->store), &setup->http);
    switch (request) {
    case 0:
        run(client.logIn(QStringLiteral("player@veldspire.test"), QStringLiteral("correct horse battery")));
        break;
    case 1:
        run(client.friends());
        break;
    case 2:
        run(client.characters());
        break;
    case 3:
        run(client.email());
        break;
    case 4:
        run(client.myInvite());
        break;
    case 5:
        run(client.inviteRequired());
        break;
    case 6:
        run(client.world());
        break;
    case 7:
        run(client.gameData());
        break;
    default:
        run(client.gameSession());
        break;
    }
    return 0;
}
