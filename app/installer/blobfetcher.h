#pragma once

// Whole-file downloads on threads of their own. Each of a few connection threads keeps one
// connection to the release root open and runs one download at a time on it: it reads the body
// straight from the socket, writes it to the partial file and hashes it as it goes, so that a byte
// is copied once on its way from the socket to the disk and the caller's thread only hears of the
// progress. The caller's thread stays free for everything else.

#include "common/http.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

class BlobFetcher {
public:
    struct Request {
        QUrl address;                              // http or https
        HttpHeaders headers;                       // sent as they are (a value with a line break fails the request)
        std::chrono::milliseconds timeout{30'000}; // for the response, and for each gap in the body
        std::int64_t size = 0;                     // the body's expected length; more is not read
        QString partialPath;                       // created or emptied when the answer is 200
    };
    struct Result {
        std::optional<int> status; // nothing: no connection, no answer in time, a broken or stalled body
        std::int64_t received = 0; // bytes of the body read (one piece more than `size` at most)
        bool tooLong = false;      // the body went on past `size`; it was read no further
        QString sha256;            // of the bytes written, when the status is 200 and the body complete
        QString fileFailure;       // the partial file could not be created or written
    };
    using Progress = std::function<void(std::int64_t received)>;

    explicit BlobFetcher(int connections);
    // Ends the downloads still running (as if the connection broke) and waits for the threads.
    ~BlobFetcher();
    BlobFetcher(const BlobFetcher&) = delete;
    BlobFetcher& operator=(const BlobFetcher&) = delete;

    // Runs `request` on the next free connection. `progress` is called on the caller's thread with the
    // bytes received so far, at most once per turn of its event loop and always before the result.
    QCoro::Task<Result> fetch(Request request, Progress progress);

    // Ends every download running or waiting as if its connection broke; later ones fail at once.
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quenholt
