// The kill harness's hook, loaded into its child with LD_PRELOAD. It watches the file operations the
// child makes under one folder (the game folder, or the folder that holds the launcher bundle and the
// launcher's home), names each by what it does there, and can end the child's whole process group
// with SIGKILL right before or right after the n-th operation of a kind:
//
//   QUENHOLT_KILLHOOK_ROOT  the folder watched (absolute)
//   QUENHOLT_KILLHOOK_FD    a pipe where every operation is reported as "<kind> <n>"
//   QUENHOLT_KILLHOOK_AT    "<kind>:<n>:before" or "<kind>:<n>:after": the kill
//
// Kinds: fetch-write and delta-write (a write into a partial file of a file fetched whole or rebuilt
// from its delta), fetch-rename and delta-rename (a partial file renamed into place), part-unlink,
// index-open (".installed.json", or the temporary file that replaces it, opened for writing),
// index-write, index-rename (that temporary file renamed over the index), unlink (any
// other file deleted: stale files, bundles), rename (any other rename), exchange (two names swapped),
// rmdir. The child tells which final paths it rebuilds from deltas through quenholt_killhook_deltas().
//
// A kill lands in the middle of the child's own work, on whatever thread did the operation, exactly
// as a crash or a force quit would; the page cache keeps what was written, as it does then.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Kind {
    fetchWrite,
    deltaWrite,
    fetchRename,
    deltaRename,
    partUnlink,
    indexOpen,
    indexWrite,
    indexRename,
    unlinkOther,
    renameOther,
    exchange,
    removeFolder,
    kindCount
};
constexpr std::array<const char*, kindCount> kindNames{"fetch-write", "delta-write", "fetch-rename", "delta-rename",
                                                       "part-unlink", "index-open",  "index-write",  "index-rename",
                                                       "unlink",      "rename",      "exchange",     "rmdir"};

// What a tracked descriptor was opened for.
enum class Opened : char { none, fetchPart, deltaPart, index };
constexpr int trackedDescriptors = 4096;

struct Hook {
    bool active = false;
    std::string root; // ends with "/"
    int events = -1;
    int killKind = -1;
    long killAt = 0;
    bool killAfter = false;
    std::array<std::atomic<long>, kindCount> counts{};
    std::array<std::atomic<Opened>, trackedDescriptors> opened{};
    std::mutex deltaLock;
    std::set<std::string> deltaTargets;
};

Hook& hook()
{
    static Hook instance;
    return instance;
}

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// `path` made absolute against `dirfd` (or the working folder), without resolving links.
std::string absolute(int dirfd, const char* path)
{
    if (!path)
        return {};
    if (path[0] == '/')
        return path;
    char base[PATH_MAX] = {};
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return path;
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return path;
        base[n] = '\0';
    }
    return std::string(base) + "/" + path;
}

bool watched(const std::string& path)
{
    return hook().active && path.compare(0, hook().root.size(), hook().root) == 0;
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The installed index, or the temporary file it is written to before it replaces the index.
bool isIndex(const std::string& path)
{
    return path == hook().root + ".installed.json" || path == hook().root + ".installed.json.tmp";
}

bool isDeltaPart(const std::string& partPath)
{
    const std::string target = partPath.substr(0, partPath.size() - 5);
    std::lock_guard lock(hook().deltaLock);
    return hook().deltaTargets.count(target) > 0;
}

void endGroup()
{
    // The child leads its own process group (the harness made it so): the tools it runs die with it.
    if (getpgrp() == getpid())
        kill(0, SIGKILL);
    raise(SIGKILL);
}

// Counts one operation of `kind`; kills before it when told. Gives its number.
long before(Kind kind)
{
    Hook& h = hook();
    const long n = ++h.counts[kind];
    if (h.killKind == kind && h.killAt == n && !h.killAfter)
        endGroup();
    return n;
}

void after(Kind kind, long n)
{
    Hook& h = hook();
    if (h.events >= 0) {
        char line[48];
        const int length = std::snprintf(line, sizeof line, "%s %ld\n", kindNames[kind], n);
        static auto writeReal = real<ssize_t (*)(int, const void*, size_t)>("write");
        writeReal(h.events, line, size_t(length));
    }
    if (h.killKind == kind && h.killAt == n && h.killAfter)
        endGroup();
}

__attribute__((constructor)) void start()
{
    Hook& h = hook();
    const char* root = std::getenv("QUENHOLT_KILLHOOK_ROOT");
    if (!root || root[0] != '/')
        return;
    h.root = root;
    if (h.root.back() != '/')
        h.root += '/';
    if (const char* fd = std::getenv("QUENHOLT_KILLHOOK_FD")) {
        h.events = std::atoi(fd);
        fcntl(h.events, F_SETFD, FD_CLOEXEC); // the tools the child runs do not report
    }
    if (const char* at = std::getenv("QUENHOLT_KILLHOOK_AT")) {
        const std::string spec = at;
        const auto first = spec.find(':');
        const auto second = spec.rfind(':');
        if (first != std::string::npos && second > first) {
            const std::string name = spec.substr(0, first);
            for (int k = 0; k < kindCount; ++k) {
                if (name == kindNames[std::size_t(k)])
                    h.killKind = k;
            }
            h.killAt = std::atol(spec.substr(first + 1, second - first - 1).c_str());
            h.killAfter = spec.substr(second + 1) == "after";
        }
    }
    // Only this process is watched: the tools it starts neither load the hook nor report.
    unsetenv("LD_PRELOAD");
    unsetenv("QUENHOLT_KILLHOOK_ROOT");
    unsetenv("QUENHOLT_KILLHOOK_FD");
    unsetenv("QUENHOLT_KILLHOOK_AT");
    h.active = true;
}

void noteOpen(int fd, const std::string& path, int flags)
{
    if (fd < 0 || fd >= trackedDescriptors)
        return;
    Opened what = Opened::none;
    if ((flags & (O_WRONLY | O_RDWR)) && watched(path)) {
        if (endsWith(path, ".part"))
            what = isDeltaPart(path) ? Opened::deltaPart : Opened::fetchPart;
        else if (isIndex(path))
            what = Opened::index;
    }
    hook().opened[std::size_t(fd)] = what;
}

int openWith(int (*openReal)(int, const char*, int, ...), int dirfd, const char* path, int flags, mode_t mode)
{
    const std::string full = absolute(dirfd, path);
    const bool index = (flags & (O_WRONLY | O_RDWR)) && watched(full) && isIndex(full);
    const long n = index ? before(indexOpen) : 0;
    const int fd = openReal(dirfd, path, flags, mode);
    const int saved = errno;
    noteOpen(fd, full, flags);
    if (index)
        after(indexOpen, n);
    errno = saved;
    return fd;
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

int renameWith(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)
{
    static auto renameReal = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const std::string from = absolute(olddirfd, oldpath);
    const std::string to = absolute(newdirfd, newpath);
    if (!watched(from) && !watched(to))
        return renameReal(olddirfd, oldpath, newdirfd, newpath, flags);
    Kind kind = renameOther;
    if (flags & RENAME_EXCHANGE)
        kind = exchange;
    else if (endsWith(from, ".part"))
        kind = isDeltaPart(from) ? deltaRename : fetchRename;
    else if (isIndex(from))
        kind = indexRename;
    const long n = before(kind);
    const int result = renameReal(olddirfd, oldpath, newdirfd, newpath, flags);
    const int saved = errno;
    after(kind, n);
    errno = saved;
    return result;
}

int unlinkWith(int dirfd, const char* path, int flags)
{
    static auto unlinkReal = real<int (*)(int, const char*, int)>("unlinkat");
    const std::string full = absolute(dirfd, path);
    if (!watched(full))
        return unlinkReal(dirfd, path, flags);
    const Kind kind = (flags & AT_REMOVEDIR) ? removeFolder : endsWith(full, ".part") ? partUnlink : unlinkOther;
    const long n = before(kind);
    const int result = unlinkReal(dirfd, path, flags);
    const int saved = errno;
    after(kind, n);
    errno = saved;
    return result;
}

} // namespace

extern "C" {

// The final paths (absolute) that the child is about to rebuild from deltas.
__attribute__((visibility("default"))) void quenholt_killhook_deltas(const char* const* paths, size_t count)
{
    std::lock_guard lock(hook().deltaLock);
    hook().deltaTargets.clear();
    for (size_t i = 0; i < count; ++i)
        hook().deltaTargets.insert(paths[i]);
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static auto openatReal = real<int (*)(int, const char*, int, ...)>("openat");
    return openWith(openatReal, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static auto openatReal = real<int (*)(int, const char*, int, ...)>("openat64");
    return openWith(openatReal, AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static auto openatReal = real<int (*)(int, const char*, int, ...)>("openat");
    return openWith(openatReal, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static auto openatReal = real<int (*)(int, const char*, int, ...)>("openat64");
    return openWith(openatReal, dirfd, path, flags, mode);
}

int close(int fd)
{
    static auto closeReal = real<int (*)(int)>("close");
    if (fd >= 0 && fd < trackedDescriptors)
        hook().opened[std::size_t(fd)] = Opened::none;
    return closeReal(fd);
}

ssize_t write(int fd, const void* data, size_t length)
{
    static auto writeReal = real<ssize_t (*)(int, const void*, size_t)>("write");
    const Opened what = fd >= 0 && fd < trackedDescriptors ? hook().opened[std::size_t(fd)].load() : Opened::none;
    if (what == Opened::none)
        return writeReal(fd, data, length);
    const Kind kind = what == Opened::index ? indexWrite : what == Opened::deltaPart ? deltaWrite : fetchWrite;
    const long n = before(kind);
    const ssize_t written = writeReal(fd, data, length);
    const int saved = errno;
    after(kind, n);
    errno = saved;
    return written;
}

int rename(const char* from, const char* to)
{
    return renameWith(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat(int olddirfd, const char* from, int newdirfd, const char* to)
{
    return renameWith(olddirfd, from, newdirfd, to, 0);
}

int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags)
{
    return renameWith(olddirfd, from, newdirfd, to, flags);
}

int unlink(const char* path)
{
    return unlinkWith(AT_FDCWD, path, 0);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    return unlinkWith(dirfd, path, flags);
}

int rmdir(const char* path)
{
    return unlinkWith(AT_FDCWD, path, AT_REMOVEDIR);
}

int remove(const char* path)
{
    struct stat status {};
    const bool folder = lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
    return unlinkWith(AT_FDCWD, path, folder ? AT_REMOVEDIR : 0);
}

} // extern "C"
