// The release roots: folders written by the publisher, served as they lie on disk. The game's files
// need a valid access token; the launcher's own files need none. Files are streamed from disk in
// pieces, so that a blob of any size never sits in memory. Tests can have a file's body broken on
// the way (see DevServer::breakBody).

#include "serviceimpl.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenholt::devserver {

namespace {

constexpr std::size_t pieceSize = 256 * 1024;

struct ReleaseFile {
    bool game = false;    // under the game's root (else the launcher's)
    std::string relative; // the path inside the root
};

std::optional<ReleaseFile> releaseFileOf(const std::string& path, const std::string& systemName)
{
    if (systemName.empty())
        return std::nullopt;
    const std::string launcherPrefix = "launcher/" + systemName + "/";
    const std::string gamePrefix = systemName + "/";
    if (path.starts_with(launcherPrefix))
        return ReleaseFile{false, path.substr(launcherPrefix.size())};
    if (path.starts_with(gamePrefix))
        return ReleaseFile{true, path.substr(gamePrefix.size())};
    return std::nullopt;
}

void answerJson(httplib::Response& response, int status, const char* code)
{
    response.status = status;
    response.set_content(Json{{"code", code}}.dump(), "application/json");
}

// Every segment a plain name: no "", ".", ".." or NUL (the request path arrives percent-decoded).
bool isPlainRelativePath(const std::string& relative)
{
    if (relative.empty() || relative.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('/', start);
        const std::string_view segment =
            std::string_view(relative).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The file's real path when it lies inside the root once every link is resolved.
std::optional<std::filesystem::path> fileInRoot(const std::string& root, const std::string& relative)
{
    if (root.empty() || !isPlainRelativePath(relative))
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error)
        return std::nullopt;
    const std::filesystem::path file = std::filesystem::canonical(base / relative, error);
    if (error)
        return std::nullopt;
    auto [inBase, inFile] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (inBase != base.end() || inFile == file.end())
        return std::nullopt;
    return file;
}

std::string contentTypeOf(const std::string& relative)
{
    if (relative.ends_with(".json"))
        return "application/json";
    if (relative.ends_with(".sig"))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// An open file, closed when the last piece of the answer that reads it is gone.
struct OpenFile {
    int descriptor = -1;
    std::size_t size = 0;           // as opened
    std::optional<BodyFault> fault; // how its body is broken on the way, if at all
    std::vector<char> buffer;
    ~OpenFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

// The length announced for the file's body.
std::size_t bodyLength(const OpenFile& file)
{
    return file.size + (file.fault && file.fault->kind == BodyFault::Kind::extraByte ? 1 : 0);
}

// Sends the next piece of the body from `offset`, at most `length` bytes; false ends the answer there
// and closes the connection. `rest(time)` waits, and is false when the service stops first.
template <typename Rest>
bool sendPiece(OpenFile& file, std::size_t offset, std::size_t length, httplib::DataSink& sink, Rest rest)
{
    using Kind = BodyFault::Kind;
    std::size_t most = std::min(length, pieceSize);
    const auto& fault = file.fault;
    const std::size_t at = fault ? std::size_t(fault->at) : 0;
    if (fault) {
        switch (fault->kind) {
        case Kind::stall:
            if (offset == at && !rest(fault->pause))
                return false;
            if (offset < at)
                most = std::min(most, at - offset);
            break;
        case Kind::trickle:
            if (offset > 0 && !rest(fault->pause))
                return false;
            most = std::min(most, fault->pieceSize);
            break;
        case Kind::endEarly:
            if (offset >= at)
                return false;
            most = std::min(most, at - offset);
            break;
        case Kind::extraByte:
            if (offset == file.size) {
                const char extra = 0;
                return sink.write(&extra, 1);
            }
            break;
        case Kind::flipByte:
            break;
        }
    }
    if (offset >= file.size)
        return false;
    if (file.buffer.empty())
        file.buffer.resize(pieceSize);
    const ssize_t n = ::pread(file.descriptor, file.buffer.data(), std::min(most, file.size - offset), off_t(offset));
    if (n <= 0)
        return false;
    if (fault && fault->kind == Kind::flipByte && at >= offset && at - offset < std::size_t(n))
        file.buffer[at - offset] = char(file.buffer[at - offset] ^ 0xFF);
    return sink.write(file.buffer.data(), std::size_t(n));
}

} // namespace

bool DevServer::Impl::isReleasePath(const std::string& path) const
{
    return releaseFileOf(path, options.systemName).has_value();
}

bool DevServer::Impl::serveRelease(const httplib::Request& request, const std::string& path,
                                   httplib::Response& response, std::optional<BodyFault> nthFault)
{
    const auto release = releaseFileOf(path, options.systemName);
    if (!release || (request.method != "GET" && request.method != "HEAD"))
        return false;

    std::string root;
    {
        std::lock_guard lock(mutex);
        if (release->game && !caller(request)) {
            answerJson(response, 401, "invalid_token");
            return true;
        }
        root = release->game ? gameReleaseRoot : launcherReleaseRoot;
    }

    const auto file = fileInRoot(root, release->relative);
    auto open = std::make_shared<OpenFile>();
    if (file)
        open->descriptor = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (open->descriptor < 0 || ::fstat(open->descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        answerJson(response, 404, "not_found");
        return true;
    }

    waitWhileHeld(path); // a held path's answer waits here, the file already found
    response.status = 200;
    open->size = std::size_t(status.st_size);
    open->fault = nthFault;
    if (!open->fault) {
        std::lock_guard lock(mutex);
        open->fault = takeBodyFault(path);
    }
    const std::size_t length = bodyLength(*open);
    if (length == 0) { // the library wants a provider to have something to give
        response.set_content(std::string(), contentTypeOf(release->relative).c_str());
        return true;
    }
    // The length is that of the file as opened; a file changed while it is sent ends the answer short.
    // The provider may outlive this call but not the service: stop() waits for every answer.
    response.set_content_provider(length, contentTypeOf(release->relative),
                                  [this, open](std::size_t offset, std::size_t most, httplib::DataSink& sink) {
                                      return sendPiece(
                                          *open, offset, most, sink,
                                          [this](std::chrono::milliseconds time) { return waitUnlessStopped(time); });
                                  });
    return true;
}

void DevServer::setReleaseRoots(const std::string& gameRoot, const std::string& launcherRoot)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->gameReleaseRoot = gameRoot;
    m_impl->launcherReleaseRoot = launcherRoot;
}

} // namespace quenholt::devserver
