// Binary deltas on real release pairs: the size of our deltas against the reference table and, when
// they are installed, two general-purpose delta tools run beside ours on the same files; the speed of
// making and applying ours; and the speed on a large synthetic pair.
//
//   quenholt-deltabench [--pairs pairs.tsv] [--reference pairs-reference.tsv] [--files folder]
//                       [--large-mib N] [--write-reference new-reference.tsv] [--search-only | --ceiling]
//
// --search-only runs only our search (and the apply): the plain search's figure is then the reference
// table's, and the two tools and the large synthetic pair are left out (while tuning the search).
// --ceiling measures, instead of our search, the fastest that any generator of this format could be
// while its delta stays at most the reference table's plain-search size: for every block size of the
// ladder, the commands of a plain scan and then libdeflate's levels from 0 (stored) up until one is
// small enough; the fastest such pair, in CPU time, as if the right block size and level were known in
// advance (no estimating, no checking). The median of that over the pairs bounds what a search can reach.
// --write-reference writes the figures of this run for the pairs in the reference table's layout
// (gzip -9 of the new file, the two tools, the plain search's best): the reference of a new pairs table.
//
// The files come from bench/fetch-pairs (default folder: build/bench-pairs). Run it from a Release
// build: cmake --preset release && cmake --build --preset release --target quenholt-deltabench

#include "installer/delta.h"
#include "publish/deltagen.h"

#include "benchsupport.h"

#include <libdeflate.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <vector>

using namespace quenholt;
using namespace quenholt::publish;
using namespace quenholt::bench;

namespace {

// The plain search: one fixed block size, the commands at zlib's highest level.
constexpr std::array<std::uint32_t, 7> powersOfTwo = {512, 1024, 2048, 4096, 8192, 16384, 32768};

struct Reference {
    qint64 xdelta3 = 0;
    qint64 zstd = 0;
    qint64 blockCopyBest = 0;
    QString blockSize;
};

// What one pair gave, for the summary and the reference table.
struct PairResult {
    QString name;
    qint64 newBytes = 0;
    qint64 ours = 0;
    std::uint32_t oursBlock = 0;
    qint64 plainBest = 0;
    std::uint32_t plainBlock = 0;
    double searchMegabytesPerSecond = 0; // the median run's
    qint64 gzip9 = 0;
    qint64 xdelta3 = 0;
    qint64 zstd = 0;
};

struct ToolResult {
    qint64 size = 0;
    double encodeSeconds = 0;
    double decodeSeconds = 0;
    bool rebuilt = false;
};

// One external tool's delta for old -> new, made and applied in `work`.
std::optional<ToolResult> toolDelta(const QString& tool, const QString& work, const QString& oldPath,
                                    const QString& newPath, const QByteArray& fresh)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return std::nullopt;
    const QString delta = work + QLatin1String("/") + tool + QLatin1String(".delta");
    const QString rebuilt = work + QLatin1String("/") + tool + QLatin1String(".rebuilt");
    QStringList encode, decode;
    if (tool == QLatin1String("xdelta3")) {
        encode = {"-e", "-9", "-S", "djw", "-f", "-s", oldPath, newPath, delta};
        decode = {"-d", "-f", "-s", oldPath, delta, rebuilt};
    } else {
        encode = {"-19", "-q", "-f", "--patch-from=" + oldPath, newPath, "-o", delta};
        decode = {"-d", "-q", "-f", "--patch-from=" + oldPath, delta, "-o", rebuilt};
    }
    const auto encodeSeconds = runTool(program, encode);
    if (!encodeSeconds)
        return std::nullopt;
    const auto decodeSeconds = runTool(program, decode);
    ToolResult result;
    result.size = QFile(delta).size();
    result.encodeSeconds = *encodeSeconds;
    result.decodeSeconds = decodeSeconds.value_or(0);
    result.rebuilt = decodeSeconds && readFile(rebuilt) == fresh;
    return result;
}

// Makes and applies our deltas for one pair and prints the figures.
// Times are CPU time of this (single-threaded) process, so that other work on the machine does not
// count; "MB/s" is megabytes of the new file per CPU second.
PairResult measurePair(const QString& name, const QByteArray& old, const QByteArray& fresh,
                       const std::optional<Reference>& reference, bool searchOnly = false)
{
    std::printf("\n== %s: old %lld bytes, new %lld bytes\n", qPrintable(name), qlonglong(old.size()),
                qlonglong(fresh.size()));

    // Each power of two in full, as a plain generator would try them.
    if (!searchOnly)
        std::printf("  %-8s %12s %12s %12s %12s %12s %10s\n", "block", "delta bytes", "inflated", "match ms",
                    "zlib-9 ms", "total ms", "MB/s");
    qsizetype plainBest = -1;
    std::uint32_t plainBlock = 0;
    qint64 plainNanoseconds = 0;
    if (searchOnly && reference) {
        plainBest = reference->blockCopyBest;
        plainBlock = reference->blockSize.toUInt();
    }
    for (const std::uint32_t blockSize : searchOnly ? std::span<const std::uint32_t>() : std::span(powersOfTwo)) {
        const qint64 start = cpuNanoseconds();
        const QByteArray commands = deltaCommands(old, fresh, blockSize);
        const qint64 matched = cpuNanoseconds();
        const QByteArray delta = compressDelta(commands);
        const qint64 end = cpuNanoseconds();
        plainNanoseconds += end - start;
        std::printf("  %-8u %12lld %12lld %12.1f %12.1f %12.1f %10.1f\n", blockSize, qlonglong(delta.size()),
                    qlonglong(commands.size()), double(matched - start) / 1e6, double(end - matched) / 1e6,
                    double(end - start) / 1e6, megabytesPerSecond(fresh.size(), end - start));
        if (plainBest < 0 || delta.size() < plainBest) {
            plainBest = delta.size();
            plainBlock = blockSize;
        }
    }
    if (!searchOnly)
        std::printf("  all %zu powers of two: best %lld bytes (block %u) in %.0f ms, %.1f MB/s\n", powersOfTwo.size(),
                    qlonglong(plainBest), plainBlock, double(plainNanoseconds) / 1e6,
                    megabytesPerSecond(fresh.size(), plainNanoseconds));

    // What the publisher does: the search over the whole ladder. Timed five times: the median is the
    // speed a publisher making many deltas in one run sees; the first run also pays for the memory this
    // process takes from the system for the first time, as a publisher's first delta does.
    std::vector<qint64> searchRuns;
    DeltaChoice chosen;
    for (int run = 0; run < 5; ++run) {
        const qint64 searchStart = cpuNanoseconds();
        DeltaChoice made = searchDelta(old, fresh);
        searchRuns.push_back(cpuNanoseconds() - searchStart);
        if (run > 0 && (made.bytes != chosen.bytes || made.blockSize != chosen.blockSize))
            std::printf("  THE SEARCH GAVE ANOTHER DELTA ON RUN %d\n", run + 1);
        chosen = std::move(made);
    }
    const qint64 firstSearchNanoseconds = searchRuns.front();
    std::sort(searchRuns.begin(), searchRuns.end());
    const qint64 searchNanoseconds = searchRuns[searchRuns.size() / 2];

    // Applying: the best of three runs.
    qint64 applyNanoseconds = std::numeric_limits<qint64>::max();
    bool rebuilt = true;
    for (int run = 0; run < 3; ++run) {
        const qint64 start = cpuNanoseconds();
        const QByteArray result = Delta::apply(old, chosen.bytes, fresh.size());
        applyNanoseconds = std::min(applyNanoseconds, cpuNanoseconds() - start);
        rebuilt = rebuilt && result == fresh;
    }

    std::printf("  ours (search): %lld bytes (block %u), %s; made in %.0f ms, %.1f MB/s (median of %zu runs; the "
                "first %.0f ms, %.1f MB/s); applied at %.0f MB/s\n",
                qlonglong(chosen.bytes.size()), chosen.blockSize,
                rebuilt ? "rebuilds the file" : "DOES NOT REBUILD THE FILE", double(searchNanoseconds) / 1e6,
                megabytesPerSecond(fresh.size(), searchNanoseconds), searchRuns.size(),
                double(firstSearchNanoseconds) / 1e6, megabytesPerSecond(fresh.size(), firstSearchNanoseconds),
                megabytesPerSecond(fresh.size(), applyNanoseconds));
    if (reference)
        std::printf("  reference block-copy best: %lld bytes (block %s): ours is %.3f× that (%s)\n",
                    qlonglong(reference->blockCopyBest), qPrintable(reference->blockSize),
                    double(chosen.bytes.size()) / double(reference->blockCopyBest),
                    chosen.bytes.size() <= reference->blockCopyBest ? "goal met" : "GOAL MISSED");
    if (!searchOnly)
        std::printf("  plain search's best here (blocks %u to %u): %lld bytes (block %u): ours is %.3f× that (%s)\n",
                    powersOfTwo.front(), powersOfTwo.back(), qlonglong(plainBest), plainBlock,
                    double(chosen.bytes.size()) / double(plainBest),
                    chosen.bytes.size() <= plainBest ? "goal met" : "GOAL MISSED");
    PairResult result;
    result.name = name;
    result.newBytes = fresh.size();
    result.ours = chosen.bytes.size();
    result.oursBlock = chosen.blockSize;
    result.plainBest = plainBest;
    result.plainBlock = plainBlock;
    result.searchMegabytesPerSecond = megabytesPerSecond(fresh.size(), searchNanoseconds);
    return result;
}

// What the fastest generator with perfect foresight makes of one pair (--ceiling): see the top of the file.
PairResult measureCeiling(const QString& name, const QByteArray& old, const QByteArray& fresh, qint64 bound)
{
    std::printf("\n== %s: old %lld bytes, new %lld bytes; at most %lld bytes\n", qPrintable(name),
                qlonglong(old.size()), qlonglong(fresh.size()), qlonglong(bound));
    struct Compressor {
        libdeflate_compressor* compressor = nullptr;
        ~Compressor() { libdeflate_free_compressor(compressor); }
    };
    std::array<Compressor, 13> compressors;
    for (int level = 0; level <= 12; ++level)
        compressors[std::size_t(level)].compressor = libdeflate_alloc_compressor(level);
    qint64 fastest = std::numeric_limits<qint64>::max();
    PairResult result;
    result.name = name;
    result.newBytes = fresh.size();
    result.plainBest = bound;
    int fastestLevel = -1;
    for (const std::uint32_t blockSize : deltaBlockLadder) {
        // Of two runs each, the faster: the first also takes its memory from the system.
        qint64 matchNanoseconds = std::numeric_limits<qint64>::max();
        QByteArray commands;
        for (int run = 0; run < 2; ++run) {
            const qint64 start = cpuNanoseconds();
            commands = deltaCommands(old, fresh, blockSize);
            matchNanoseconds = std::min(matchNanoseconds, cpuNanoseconds() - start);
        }
        QByteArray out(qsizetype(libdeflate_zlib_compress_bound(nullptr, std::size_t(commands.size()))),
                       Qt::Uninitialized);
        for (int level = 0; level <= 12 && matchNanoseconds < fastest; ++level) {
            libdeflate_compressor* compressor = compressors[std::size_t(level)].compressor;
            qint64 nanoseconds = std::numeric_limits<qint64>::max();
            std::size_t written = 0;
            for (int run = 0; run < 2; ++run) {
                const qint64 start = cpuNanoseconds();
                written = libdeflate_zlib_compress(compressor, commands.constData(), std::size_t(commands.size()),
                                                   out.data(), std::size_t(out.size()));
                nanoseconds = std::min(nanoseconds, cpuNanoseconds() - start);
            }
            if (written == 0 || qint64(written) > bound)
                continue; // not small enough: a higher level
            if (matchNanoseconds + nanoseconds < fastest) {
                fastest = matchNanoseconds + nanoseconds;
                result.ours = qint64(written);
                result.oursBlock = blockSize;
                fastestLevel = level;
            }
            break; // higher levels are only slower
        }
    }
    if (fastestLevel < 0) {
        std::printf("  no block size and level is that small\n");
        return result;
    }
    result.searchMegabytesPerSecond = megabytesPerSecond(fresh.size(), fastest);
    std::printf("  fastest: block %u at level %d, %lld bytes, in %.1f ms: %.1f MB/s\n", result.oursBlock, fastestLevel,
                qlonglong(result.ours), double(fastest) / 1e6, result.searchMegabytesPerSecond);
    return result;
}

void measureTools(const QString& oldPath, const QString& newPath, const QByteArray& fresh, PairResult& pair,
                  const std::optional<Reference>& reference)
{
    const qint64 ours = pair.ours;
    QTemporaryDir work;
    for (const char* tool : {"xdelta3", "zstd"}) {
        const auto result = toolDelta(QString::fromLatin1(tool), work.path(), oldPath, newPath, fresh);
        if (!result) {
            std::printf("  %-8s not run (not installed or failed)\n", tool);
            continue;
        }
        const qint64 referenceSize =
            reference ? (QLatin1String(tool) == QLatin1String("xdelta3") ? reference->xdelta3 : reference->zstd) : 0;
        std::printf("  %-8s %lld bytes (reference table: %lld), made in %.0f CPU ms (%.1f MB/s), applied in %.0f "
                    "CPU ms (%.0f MB/s), %s; ours is %.2f× its size\n",
                    tool, qlonglong(result->size), qlonglong(referenceSize), result->encodeSeconds * 1e3,
                    double(fresh.size()) / 1e6 / result->encodeSeconds, result->decodeSeconds * 1e3,
                    result->decodeSeconds > 0 ? double(fresh.size()) / 1e6 / result->decodeSeconds : 0.0,
                    result->rebuilt ? "rebuilds the file" : "DOES NOT REBUILD THE FILE",
                    double(ours) / double(std::max<qint64>(result->size, 1)));
        (QLatin1String(tool) == QLatin1String("xdelta3") ? pair.xdelta3 : pair.zstd) = result->size;
    }
}

// The size of `gzip -9` of a file; 0 when gzip is not there.
qint64 gzipSize(const QString& path)
{
    const QString gzip = QStandardPaths::findExecutable(QStringLiteral("gzip"));
    if (gzip.isEmpty())
        return 0;
    QProcess process;
    process.start(gzip, {QStringLiteral("-9"), QStringLiteral("-c"), path});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return 0;
    return process.readAllStandardOutput().size();
}

void printSummary(const std::vector<PairResult>& results)
{
    std::printf("\n%-28s %12s %12s %8s %12s %8s %10s %10s\n", "pair", "new bytes", "ours", "block", "plain best",
                "block", "ours/best", "gen MB/s");
    std::vector<double> speeds;
    for (const PairResult& r : results) {
        std::printf("%-28s %12lld %12lld %8u %12lld %8u %10.3f %10.1f\n", qPrintable(r.name), qlonglong(r.newBytes),
                    qlonglong(r.ours), r.oursBlock, qlonglong(r.plainBest), r.plainBlock,
                    double(r.ours) / double(r.plainBest), r.searchMegabytesPerSecond);
        speeds.push_back(r.searchMegabytesPerSecond);
    }
    if (speeds.empty())
        return;
    std::sort(speeds.begin(), speeds.end());
    const std::size_t middle = speeds.size() / 2;
    const double median = speeds.size() % 2 ? speeds[middle] : (speeds[middle - 1] + speeds[middle]) / 2;
    std::printf("generation speed, median over these %zu: %.1f MB/s per core\n", speeds.size(), median);
}

bool writeReference(const QString& path, const std::vector<PairResult>& results)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "pair\tnew_bytes\tgzip9\txdelta3_9\tzstd_patch_from_19\tblock_copy_delta_best\tbest_block_size\n";
    for (const PairResult& r : results)
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                    .arg(r.name)
                    .arg(r.newBytes)
                    .arg(r.gzip9)
                    .arg(r.xdelta3)
                    .arg(r.zstd)
                    .arg(r.plainBest)
                    .arg(r.plainBlock)
                    .toUtf8();
    return file.write(text) == text.size();
}

// A large pair like a game's asset pack between two releases, and one of all new bytes.
std::vector<PairResult> measureLargePair(int mebibytes)
{
    QRandomGenerator random(20240601);
    const bench::FilePair pack = bench::largePackPair(mebibytes, random);
    const QByteArray& old = pack.old;
    const QByteArray& fresh = pack.fresh;
    std::vector<PairResult> results;
    results.push_back(
        measurePair(QStringLiteral("synthetic %1 MiB pack with small edits").arg(mebibytes), old, fresh, std::nullopt));

    // All new: every byte goes through the rolling checksum and into literals.
    QByteArray unrelated(qsizetype(mebibytes / 4) << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(unrelated.data()), unrelated.size() / 4);
    results.push_back(measurePair(QStringLiteral("synthetic %1 MiB of new random bytes").arg(mebibytes / 4),
                                  old.left(unrelated.size()), unrelated, std::nullopt));
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString source = QStringLiteral(QUENHOLT_SOURCE_DIR);
    QString pairsPath = source + QLatin1String("/../shared/bench/pairs.tsv");
    QString referencePath = source + QLatin1String("/../shared/bench/pairs-reference.tsv");
    QString filesPath = source + QLatin1String("/build/bench-pairs");
    int largeMebibytes = 256;
    QString writeReferencePath;
    QStringList arguments = app.arguments();
    const bool searchOnly = arguments.removeAll(QStringLiteral("--search-only")) != 0;
    const bool ceiling = arguments.removeAll(QStringLiteral("--ceiling")) != 0;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        if (option == QLatin1String("--pairs"))
            pairsPath = arguments[i + 1];
        else if (option == QLatin1String("--reference"))
            referencePath = arguments[i + 1];
        else if (option == QLatin1String("--files"))
            filesPath = arguments[i + 1];
        else if (option == QLatin1String("--write-reference"))
            writeReferencePath = arguments[i + 1];
        else if (option == QLatin1String("--large-mib"))
            largeMebibytes = arguments[i + 1].toInt() <= 0 ? 0 : std::max(4, arguments[i + 1].toInt());
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }

    QHash<QString, Reference> references;
    for (const QStringList& row : readTable(referencePath))
        if (row.size() >= 7)
            references.insert(row[0], Reference{row[3].toLongLong(), row[4].toLongLong(), row[5].toLongLong(), row[6]});

    QStringList pairs;
    for (const QStringList& row : readTable(pairsPath))
        if (!row.isEmpty() && !pairs.contains(row[0]))
            pairs.append(row[0]);

    std::vector<PairResult> results;
    for (const QString& pair : pairs) {
        const QString oldPath = filesPath + QLatin1String("/") + pair + QLatin1String("/old");
        const QString newPath = filesPath + QLatin1String("/") + pair + QLatin1String("/new");
        const auto old = readFile(oldPath);
        const auto fresh = readFile(newPath);
        if (!old || !fresh) {
            std::printf("\n== %s: not fetched (run bench/fetch-pairs)\n", qPrintable(pair));
            continue;
        }
        const std::optional<Reference> reference =
            references.contains(pair) ? std::optional(references.value(pair)) : std::nullopt;
        if (ceiling) {
            if (reference) {
                results.push_back(measureCeiling(pair, *old, *fresh, reference->blockCopyBest));
                results.back().plainBlock = reference->blockSize.toUInt();
            } else
                std::printf("\n== %s: not in the reference table\n", qPrintable(pair));
            continue;
        }
        PairResult result = measurePair(pair, *old, *fresh, reference, searchOnly);
        if (searchOnly) {
            results.push_back(result);
            continue;
        }
        measureTools(oldPath, newPath, *fresh, result, reference);
        if (!writeReferencePath.isEmpty())
            result.gzip9 = gzipSize(newPath);
        results.push_back(result);
    }
    if (!writeReferencePath.isEmpty() && !writeReference(writeReferencePath, results)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(writeReferencePath));
        return 1;
    }

    if (largeMebibytes > 0 && !searchOnly && !ceiling)
        for (PairResult& result : measureLargePair(largeMebibytes))
            results.push_back(std::move(result));
    printSummary(results);
    return 0;
}
