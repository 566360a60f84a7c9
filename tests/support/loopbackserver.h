#pragma once

// An HTTP server on 127.0.0.1 with an ephemeral port, serving from a thread of its own. Handlers are
// added to `server` by the test; the destructor stops the server and waits for its thread.

#include <httplib.h>

#include <QString>
#include <QUrl>

#include <thread>

namespace quenholt::test {

class LoopbackServer {
public:
    httplib::Server server;

    LoopbackServer()
    {
        port = server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { server.listen_after_bind(); });
        // stop() does nothing until the server loop runs.
        while (!server.is_running())
            std::this_thread::yield();
    }
    ~LoopbackServer() { stop(); }
    // Stops the server and waits for its handlers to end; later calls do nothing.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        server.stop();
        m_thread.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:<port>/" followed by `path`.
    QUrl url(const QString& path = {}) const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port) + path); }

    int port = 0;

private:
    std::thread m_thread;
};

} // namespace quenholt::test
