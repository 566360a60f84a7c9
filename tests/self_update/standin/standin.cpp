// A stand-in for the launcher's program in tests of its bundle: it tells which build of it ran, with
// which build of the library in its bundle.
//
// It appends one line, its version, a tab, the library's version, a tab and the path it was started
// from, to the file named by its first argument, or else by QUENHOLT_STANDIN_RECORD (the self-updater
// starts the new bundle without arguments, so a test hands the file over through the environment).
// "--version" prints "<version> with part <library's version>". Exit code 0 when the line was
// written, 2 when there was nowhere to write it, 1 when writing failed.

#include "standinpart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#ifndef QUENHOLT_STANDIN_VERSION
#error "QUENHOLT_STANDIN_VERSION must be defined by the build"
#endif

namespace {

// Where this program was started from, as the system sees it.
std::string ownPath()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || std::size_t(length) >= path.size())
        return {};
    path.resize(std::size_t(length));
    return path;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s with part %s\n", QUENHOLT_STANDIN_VERSION, quenholtStandinPartVersion());
        return 0;
    }
    const char* record = argc > 1 ? argv[1] : std::getenv("QUENHOLT_STANDIN_RECORD");
    if (!record || !*record)
        return 2;
    std::FILE* out = std::fopen(record, "a");
    if (!out)
        return 1;
    const std::string line =
        std::string(QUENHOLT_STANDIN_VERSION) + '\t' + quenholtStandinPartVersion() + '\t' + ownPath() + '\n';
    const bool written = std::fputs(line.c_str(), out) >= 0;
    return std::fclose(out) == 0 && written ? 0 : 1;
}
