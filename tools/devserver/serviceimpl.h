#pragma once

// The inside of DevServer, shared by its plumbing (devserver.cpp) and its routes (routes.cpp).

#include "accountbook.h"
#include "devserver.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace quenholt::devserver {

using Json = nlohmann::ordered_json;

// What a route answers.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

struct CannedRule {
    std::string path;
    CannedAnswer answer;
    int remaining = -1; // for a rule of the next requests: how many more (-1: all)
    int nth = 0;        // for a rule of the n-th request: n
    int counted = 0;    // requests to the path since an n-th rule was set
};

struct BodyFaultRule {
    std::string path;
    BodyFault fault;
    int remaining = -1; // for a rule of the next requests: how many more (-1: all)
    int nth = 0;        // for a rule of the n-th request: n
    int counted = 0;    // requests to the path since an n-th rule was set
};

struct RateWindow {
    ServiceTime start;
    int count = 0;
};

// The route that tells a web server in front of the service whether a request may have the game's
// release files (204, else 401): asked once for every release file it serves.
inline constexpr const char* releaseCheckPath = "auth/check-release";

// The path of a request as routes and canned answers name it: without the leading "/".
std::string routePath(const std::string& requestPath);

struct DevServer::Impl {
    using Handler = Reply (Impl::*)(const httplib::Request&);
    struct Route {
        std::string_view method;
        std::string_view path;
        Handler handler;
    };
    static const std::vector<Route> routes;

    explicit Impl(Options o);

    ServiceTime now() const { return ServiceClock::now() + clockOffset; } // with the lock held
    PasswordRecord passwordRecord(std::string_view password) const;
    void addAccount(const std::string& email, const std::string& password);
    void makeDemoAccount();

    void handle(const httplib::Request& request, httplib::Response& response);
    std::optional<CannedAnswer> takeCannedAnswer(const std::string& path); // with the lock held
    // Counts a request to `path` for the n-th rules; the fault of the rule it is the n-th request of.
    std::optional<BodyFault> countBodyFault(const std::string& path); // with the lock held
    // Uses up the fault of a rule of the next requests to `path`, if there is one.
    std::optional<BodyFault> takeBodyFault(const std::string& path); // with the lock held
    // Waits for `time`; false when the service stops first.
    bool waitUnlessStopped(std::chrono::milliseconds time);
    // Waits while the answers to `path` are held (see holdAnswers), or until the service stops.
    void waitWhileHeld(const std::string& path);
    bool isOverLimit(const std::string& address, ServiceTime at);

    // routes.cpp
    Reply route(const httplib::Request& request, const std::string& path);
    const Account* caller(const httplib::Request& request) const; // with the lock held
    Reply login(const httplib::Request& request);
    Reply registerAccount(const httplib::Request& request);
    Reply refresh(const httplib::Request& request);
    Reply logOut(const httplib::Request& request);
    Reply settings(const httplib::Request& request);
    Reply worlds(const httplib::Request& request);
    Reply me(const httplib::Request& request);
    Reply myInvite(const httplib::Request& request);
    Reply friends(const httplib::Request& request);
    Reply characters(const httplib::Request& request);
    Reply gameSession(const httplib::Request& request);
    Reply gameSessionCheck(const httplib::Request& request);
    Reply gameData(const httplib::Request& request);
    Reply releaseCheck(const httplib::Request& request);

    // releaseroutes.cpp: files of the release roots, streamed from disk.
    bool isReleasePath(const std::string& path) const;
    // Release files and their check are asked for by the thousand in one update: they are not counted
    // against the per-address limit that guards the account routes.
    bool isUnlimited(const std::string& path) const { return isReleasePath(path) || path == releaseCheckPath; }
    // `nthFault`: the fault of an n-th rule this request is the n-th of; else one of the next requests
    // is taken when the file is served.
    bool serveRelease(const httplib::Request& request, const std::string& path, httplib::Response& response,
                      std::optional<BodyFault> nthFault);

    const Options options;
    const Json gameDataDocument;
    std::string gameReleaseRoot = options.gameReleaseRoot;         // with the lock held
    std::string launcherReleaseRoot = options.launcherReleaseRoot; // with the lock held

    mutable std::mutex mutex;
    std::condition_variable stopping;        // ends stalled answers and bodies
    mutable std::condition_variable arrived; // a request was seen
    bool stopped = true;
    ServiceClock::duration clockOffset{};
    AccountBook book;
    bool inviteRequired;
    std::optional<DemoAccount> demo;
    PasswordRecord decoy; // checked when the email is unknown, so that both cases take as long
    std::vector<CannedRule> canned;
    std::vector<BodyFaultRule> bodyFaults;
    std::set<std::string> heldPaths;
    std::vector<SeenRequest> seen;
    std::unordered_map<std::string, RateWindow> rates;

    // Only the thread that calls start() and stop() touches these.
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<bool> listenerDone{false};
    int port = 0;
};

} // namespace quenholt::devserver
