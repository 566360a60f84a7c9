// quenholt-devserver: the game web service for local development.
//
//   quenholt-devserver [--host H] [--port P] [--demo] [--data DIR]
//
// Serves on 127.0.0.1 unless told otherwise, until SIGINT or SIGTERM.

#include "devserver/devserver.h"

#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <pthread.h>

namespace {

using namespace quenholt::devserver;

constexpr int defaultPort = 8765;

void printUsage(std::ostream& out)
{
    out << "Usage: quenholt-devserver [--host H] [--port P] [--demo] [--data DIR]\n"
           "  --host H    address to listen on (default 127.0.0.1)\n"
           "  --port P    port to listen on (default 8765; 0 picks a free one)\n"
           "  --demo      make a demo account with characters and friends\n"
           "  --data DIR  folder for the service's files (made when missing); releases are served\n"
           "              from DIR/releases/<system> and DIR/releases/launcher/<system>\n";
}

std::optional<int> parsePort(std::string_view text)
{
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    options.port = defaultPort;
    options.recordRequests = false;              // nobody reads them here, and they hold passwords
    options.keepAlive = std::chrono::seconds(2); // clients keep their connections, as with a real service
    std::optional<std::filesystem::path> dataFolder;

    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        } else if (argument == "--demo") {
            options.demo = true;
        } else if (argument == "--host" && hasValue) {
            options.host = argv[++i];
        } else if (argument == "--port" && hasValue) {
            const auto port = parsePort(argv[++i]);
            if (!port) {
                std::cerr << "quenholt-devserver: the port must be a number from 0 to 65535\n";
                return 2;
            }
            options.port = *port;
        } else if (argument == "--data" && hasValue) {
            dataFolder = std::filesystem::path(argv[++i]);
        } else {
            std::cerr << "quenholt-devserver: unknown or incomplete argument: " << argument << "\n";
            printUsage(std::cerr);
            return 2;
        }
    }

    if (dataFolder) {
        std::error_code error;
        std::filesystem::create_directories(*dataFolder, error);
        if (error || !std::filesystem::is_directory(*dataFolder)) {
            std::cerr << "quenholt-devserver: can't make the data folder " << *dataFolder << ": " << error.message()
                      << "\n";
            return 1;
        }
        // The publisher's release roots: the game's and the launcher's, for this system.
        const std::filesystem::path releases = *dataFolder / "releases";
        for (const auto& root : {releases / options.systemName, releases / "launcher" / options.systemName}) {
            std::filesystem::create_directories(root, error);
            if (error) {
                std::cerr << "quenholt-devserver: can't make the release folder " << root << ": " << error.message()
                          << "\n";
                return 1;
            }
        }
        options.gameReleaseRoot = (releases / options.systemName).string();
        options.launcherReleaseRoot = (releases / "launcher" / options.systemName).string();
    }

    // Block the stop signals in every thread (the server's threads inherit this mask) and wait
    // for them here, so that stopping runs as ordinary code rather than in a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    static std::mutex reporting;
    options.report = [](const std::string& line) {
        std::lock_guard lock(reporting);
        std::cout << line << std::endl;
    };
    try {
        DevServer server(options);
        server.start();
        std::cout << "Serving on " << server.baseUrl() << std::endl;
        if (const auto demo = server.demoAccount()) {
            // The development service's own throw-away demo account, made afresh on every start.
            std::cout << "Demo account: " << demo->email << "\n"
                      << "Password:     " << demo->password << std::endl;
        }
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "Stopping." << std::endl;
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "quenholt-devserver: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
