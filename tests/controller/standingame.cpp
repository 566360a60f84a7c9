// A stand-in for the game: it writes where it was started, whether its standard streams are pipes,
// and its whole environment to the file that QUENHOLT_TEST_RECORD names, then ends. Entries are
// separated by NUL characters, so that any value survives.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

bool isPipe(int descriptor)
{
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

} // namespace

int main()
{
    const char* record = std::getenv("QUENHOLT_TEST_RECORD");
    if (!record)
        return 2;
    const std::string partial = std::string(record) + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out)
        return 3;
    char folder[4096] = {};
    if (!getcwd(folder, sizeof folder))
        return 4;
    std::fputs(folder, out);
    std::fputc('\0', out);
    std::fputs(isPipe(0) || isPipe(1) || isPipe(2) ? "pipes" : "no pipes", out);
    std::fputc('\0', out);
    for (char** entry = environ; *entry; ++entry) {
        std::fputs(*entry, out);
        std::fputc('\0', out);
    }
    if (std::fclose(out) != 0)
        return 5;
    // The whole record appears at once.
    return std::rename(partial.c_str(), record) == 0 ? 0 : 6;
}
