// Writes a game-like tree of files, the same for the same seed, for install and update benchmarks.
//
//   quenholt-gentree <folder> [--seed N] [--small-files N] [--light] [--next]
//
// The tree: small files of 512 B to 64 KiB (60% compressible text, 40% random), 400 of 64 KiB to
// 4 MiB, 40 of 4 to 40 MiB and 5 packs of 110, 180, 260, 420 and 250 MiB (random bytes stand in for
// compressed game assets); "bin/veldspire" is executable. --light leaves out the packs and keeps 100 of
// the medium and 4 of the large files (~200 MB), for runs through a slow link. --next writes the tree's next version
// instead: 100 files edited in place (1 to 4 overwrites of 16 B to 64 KiB each, always including the
// 260 MiB pack, too big for a delta, and the 250 MiB one, the biggest a delta rebuilds), 20 removed and 20 added.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    std::uint64_t size;
    bool text;
    std::uint64_t contentSeed;
};

// Fast reproducible bytes.
struct Xorshift {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

std::uint64_t logUniform(std::mt19937_64& rng, double low, double high)
{
    std::uniform_real_distribution<double> d(std::log(low), std::log(high));
    return static_cast<std::uint64_t>(std::exp(d(rng)));
}

void fill(std::vector<char>& buffer, std::size_t n, bool text, Xorshift& bytes)
{
    static const char* words[] = {"quest ", "ember ", "vault ", "river ", "smith ", "scout ",    "night ",
                                  "stone ", "guild ", "spire ", "ore ",   "ash ",   "lantern\n", "{\"hp\": 10}\n"};
    buffer.resize(n);
    std::size_t i = 0;
    if (text) {
        while (i < n) {
            const char* w = words[bytes.next() % (sizeof words / sizeof *words)];
            for (; *w && i < n; ++w)
                buffer[i++] = *w;
        }
        return;
    }
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = bytes.next();
        std::memcpy(buffer.data() + i, &v, 8);
    }
    for (; i < n; ++i)
        buffer[i] = static_cast<char>(bytes.next());
}

void writeFile(const fs::path& path, const Entry& entry)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Xorshift bytes{entry.contentSeed | 1};
    std::vector<char> buffer;
    constexpr std::uint64_t block = 1 << 20;
    for (std::uint64_t done = 0; done < entry.size; done += block) {
        const std::size_t n = static_cast<std::size_t>(std::min(block, entry.size - done));
        fill(buffer, n, entry.text, bytes);
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<Entry> layout(std::uint64_t seed, int smallFiles, bool light)
{
    std::mt19937_64 rng(seed);
    std::vector<Entry> entries;
    auto add = [&](std::string path, std::uint64_t size, bool text) {
        entries.push_back({std::move(path), size, text, rng()});
    };
    add("bin/veldspire", 3 << 20, false);
    for (int i = 0; i < smallFiles; ++i) {
        const bool text = (rng() % 10) < 6;
        add("assets/small/" + std::to_string(i % 40) + "/f" + std::to_string(i) + (text ? ".txt" : ".bin"),
            logUniform(rng, 512, 64 * 1024), text);
    }
    for (int i = 0; i < (light ? 100 : 400); ++i)
        add("assets/medium/m" + std::to_string(i) + ".dat", logUniform(rng, 64 * 1024, 4 << 20), false);
    for (int i = 0; i < (light ? 4 : 40); ++i)
        add("assets/large/l" + std::to_string(i) + ".dat", logUniform(rng, 4 << 20, 40 << 20), false);
    // The last one comes after the others so that their paths and content stay as they were.
    const std::uint64_t packs[] = {110, 180, 260, 420, 250};
    for (int i = 0; i < (light ? 0 : 5); ++i)
        add("packs/pack" + std::to_string(i) + ".pak", packs[i] << 20, false);
    return entries;
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a failure ends the benchmark with the exception's message
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--seed N] [--small-files N] [--light] [--next]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    std::uint64_t seed = 20261216;
    int smallFiles = 1555; // with the executable: 2,000 files
    bool next = false;
    bool light = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--small-files" && i + 1 < argc)
            smallFiles = std::atoi(argv[++i]);
        else if (arg == "--next")
            next = true;
        else if (arg == "--light")
            light = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    std::vector<Entry> entries = layout(seed, smallFiles, light);
    std::uint64_t total = 0;
    for (const Entry& e : entries) {
        writeFile(root / e.path, e);
        total += e.size;
    }
    fs::permissions(root / "bin/veldspire", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);

    if (next) {
        std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ULL);
        // 100 files edited in place, always including the 260 and 250 MiB packs.
        std::vector<std::size_t> order(entries.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::size_t> edited;
        for (const char* always : {"packs/pack2.pak", "packs/pack4.pak"}) {
            const auto pack = static_cast<std::size_t>(
                std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == always; }) -
                entries.begin());
            if (pack < entries.size())
                edited.push_back(pack);
        }
        for (std::size_t i : order)
            if (edited.size() < 100 && std::find(edited.begin(), edited.end(), i) == edited.end() &&
                entries[i].path != "bin/veldspire")
                edited.push_back(i);
        for (std::size_t i : edited) {
            const Entry& e = entries[i];
            std::fstream f(root / e.path, std::ios::binary | std::ios::in | std::ios::out);
            const int writes = 1 + static_cast<int>(rng() % 4);
            Xorshift bytes{rng() | 1};
            std::vector<char> buffer;
            for (int w = 0; w < writes; ++w) {
                const std::uint64_t length = std::min<std::uint64_t>(16 + rng() % (64 * 1024 - 15), e.size);
                const std::uint64_t at = e.size == length ? 0 : rng() % (e.size - length);
                fill(buffer, static_cast<std::size_t>(length), false, bytes);
                f.seekp(static_cast<std::streamoff>(at));
                f.write(buffer.data(), static_cast<std::streamsize>(length));
            }
        }
        // 20 removed (never the executable or a pack) and 20 added.
        int removed = 0;
        for (auto it = order.rbegin(); it != order.rend() && removed < 20; ++it) {
            const Entry& e = entries[*it];
            if (e.path == "bin/veldspire" || e.path.rfind("packs/", 0) == 0 ||
                std::find(edited.begin(), edited.end(), *it) != edited.end())
                continue;
            fs::remove(root / e.path);
            total -= e.size;
            ++removed;
        }
        for (int i = 0; i < 20; ++i) {
            Entry e{"assets/new/n" + std::to_string(i) + ".dat", logUniform(rng, 512, 4 << 20), (rng() % 2) == 0,
                    rng()};
            writeFile(root / e.path, e);
            total += e.size;
        }
    }
    std::printf("%s: %llu bytes\n", root.c_str(), static_cast<unsigned long long>(total));
    return 0;
}
