#pragma once

// An HTTP server on loopback, in its own thread, that records every request it gets and answers it
// with the function it was made with.

#include "support/loopbackserver.h"

#include <httplib.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quenholt::test {

class RecordingServer {
public:
    struct Request {
        std::string method;
        std::string path; // without the leading "/"
        std::string authorization;
        std::string body;
    };
    using Answer = std::function<void(const httplib::Request& request, httplib::Response& response)>;

    explicit RecordingServer(Answer answer)
        : m_answer(std::move(answer))
    {
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back(
                    {request.method, request.path.substr(1), request.get_header_value("Authorization"), request.body});
            }
            m_answer(request, response);
        };
        m_loopback.server.Get(".*", handle);
        m_loopback.server.Post(".*", handle);
    }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return m_loopback.port; }
    // "http://127.0.0.1:<port>/" followed by `path`.
    QUrl url(const std::string& path = {}) const { return m_loopback.url(QString::fromStdString(path)); }
    std::vector<Request> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    Answer m_answer;
    mutable std::mutex m_mutex;
    std::vector<Request> m_seen;
    LoopbackServer m_loopback; // last: it stops before what its handlers use goes
};

} // namespace quenholt::test
