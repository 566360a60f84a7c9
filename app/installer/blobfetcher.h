#pragma once

// Whole-file downloads on libcurl. One transfer thread runs every download of a fetcher on one multi
// handle, so that downloads share connections (kept connections, HTTP/2 streams where the server
// offers them) and the system's proxy settings, TLS trust store (with the authorities the
// environment adds, see common/trust.h) and TCP behaviour are libcurl's. The body goes from the
// socket into the partial file and through SHA-256 on that thread as it arrives: each byte is
// copied once and never read back. The caller's thread only hears of the progress.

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
        HttpHeaders headers;                       // sent as they are (a line break in one fails the request)
        std::chrono::milliseconds timeout{30'000}; // for the response, and for each gap in the body
        std::int64_t size = 0;                     // the body's expected length; more is not read
        QString partialPath;                       // created or emptied when the answer is 200
    };
    struct Result {
        std::optional<int> status; // nothing: no connection, no answer in time, a broken or stalled body
        std::int64_t received = 0; // bytes of the body read (one piece more than `size` at most), also when broken
        bool tooLong = false;      // the body went on past `size`; it was read no further
        QString sha256;            // of the bytes written, when the status is 200 and the body complete
        QString fileFailure;       // the partial file could not be created or written
        bool noSpace = false;      // that failure was a full disk (or a used-up quota)
        QString failure;           // without a status: why, when known (a libcurl call or its error), for the log
    };
    using Progress = std::function<void(std::int64_t received)>;

    struct Options {
        int connections = 1; // downloads running at once; more wait for a free one
        // A PEM file of the certificate authorities to trust instead of the system's file (tests only);
        // empty: SSL_CERT_FILE's or the system's (see common/trust.h).
        QString certificateAuthorities;
    };

    explicit BlobFetcher(int connections);
    explicit BlobFetcher(Options options);
    // Ends the downloads still running (as if the connection broke) and waits for the thread.
    ~BlobFetcher();
    BlobFetcher(const BlobFetcher&) = delete;
    BlobFetcher& operator=(const BlobFetcher&) = delete;

    // Runs `request` once a download slot is free. `progress` is called on the caller's thread with
    // the bytes received so far, at most once per turn of its event loop and every few milliseconds,
    // and with the last count before the result.
    QCoro::Task<Result> fetch(Request request, Progress progress);

    // Ends every download running or waiting as if its connection broke; later ones fail at once.
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quenholt
