// The encodings beside the delta (a whole file as a zstd frame, a zstd patch, a sadiff, an lzma patch) on real
// release pairs and on large synthetic ones: their sizes beside what the generic tools make of the
// same pairs (zstd -19 and --ultra -22 with --long --patch-from, bsdiff, xdelta3 -9 with a source
// window as large as the old file), the time to make ours, and the speed of applying ours as the
// installer applies them (the encoding read from a spool, the old file mapped, the new one written
// and hashed; an install flushes all it wrote at once at its end), in MB/s of output.
//
//   quenholt-encodingbench [--pairs pairs.tsv]... [--files folder] [--large-mib N] [--rounds N]
//                          [--only pair] [--quick] [--no-large-tools]
//
// --pairs (again for more tables; default: the shared table beside the checkout) names the pairs,
// whose files come from bench/fetch-pairs (default folder: build/bench-pairs). --large-mib sets the
// size of the two synthetic pairs (default 256; 0 leaves them out): an asset pack of random bytes with
// a few edits, and a text of the same size with edits all over. --rounds: apply runs per encoding
// (default 3; the median is printed). --quick leaves out the patch at level 22 where our level for
// the file is lower. --no-large-tools does not run the tools on the synthetic pairs (bsdiff takes
// about 17 times the old file's size in memory there). Run it from a Release build.

#include "common/sha256.h"
#include "installer/deltaspool.h"
#include "installer/encodings.h"
#include "publish/encoders.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

using namespace quenholt;
using namespace quenholt::bench;

namespace {

// The settings main passes down to each pair. rounds is at least 1, since main clamps it, so
// measureApply has a value to take the median of. largeTools is read only in main, where it
// becomes the tools argument of measurePair for the synthetic pairs; fetched pairs run the tools
// regardless.
struct Options {
    int rounds = 3;
    bool quick = false;
    bool largeTools = true;
};

// Comparing the count with the full size makes a short write a failure, not just the -1 of an
// error. Opening with WriteOnly truncates what was there.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double secondsSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

QString sizeText(qint64 bytes)
{
    return bytes < 0 ? QStringLiteral("-") : QString::number(bytes);
}

// Takes a copy so that sorting leaves the caller's order alone. For an even count it picks the
// upper of the two middle values, without averaging: four values give index 2, the third smallest.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using Kind = PatchEncoding::Kind;

// One encoding made by us. name is printed and is also the key by which printSummary finds the
// size through bytesOf, so a changed label must change in both places.
struct Encoding {
    const char* name;
    Kind kind;
    int level;
    QByteArray bytes;
    double seconds = 0;
};

// The two medians are taken separately, so they may come from different rounds.
struct ApplySpeed {
    double wall = 0; // MB/s of output, median
    double cpu = 0;
};

// Applies `encoding` `rounds` times as the installer does; the median speeds. Nothing when a round
// does not rebuild the file.
std::optional<ApplySpeed> measureApply(const Encoding& encoding, const QTemporaryDir& dir, qint64 size,
                                       const QString& sha256, int rounds)
{
    const QString source = dir.filePath(QStringLiteral("old"));
    const QString target = dir.filePath(QStringLiteral("rebuilt"));
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int round = 0; round < rounds; ++round) {
        // The spool is filled before the timer starts, so only reading it counts towards the
        // apply. Each round gets a new spool and reader.
        DeltaSpool spool(dir.path());
        spool.append(encoding.bytes);
        DeltaSpool::Reader input(spool);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = cpuNanoseconds();
        const bool kept = applyEncoding(encoding.kind, source, input, size, sha256, target);
        const qint64 wall = timer.nsecsElapsed();
        const qint64 cpu = cpuNanoseconds() - cpuBefore;
        // Removed after both clocks were read, so the deletion is not measured, and before the
        // check of kept, so a failed round leaves no file behind either.
        QFile::remove(target);
        if (!kept)
            return std::nullopt;
        // size is that of the new file, not of the patch, so a small patch and a large one for the
        // same file compare directly.
        walls.push_back(megabytesPerSecond(size, wall));
        cpus.push_back(megabytesPerSecond(size, cpu));
    }
    return ApplySpeed{median(walls), median(cpus)};
}

// The -1 carries through to the summary: sizeText prints it as a dash and ratio turns it into NaN,
// which is then left out of the medians.
struct ToolRun {
    const char* name;
    qint64 bytes = -1; // -1: not run, or failed
    double seconds = 0;
};

// The tool's output size for the pair in `dir` (files "old" and "new").
ToolRun runReference(const char* name, const QString& program, const QStringList& arguments, const QString& output)
{
    // The tools share one output path, so a file left there by an earlier run must not be measured
    // as the result of this one.
    QFile::remove(output);
    QElapsedTimer timer;
    timer.start();
    ToolRun run{name};
    if (runTool(program, arguments)) {
        run.bytes = QFile(output).size();
        run.seconds = secondsSince(timer);
    }
    QFile::remove(output);
    return run;
}

// Expects "old" and "new" to be in dir already. The tools run one after another, and the names
// given here are the keys printSummary looks up.
std::vector<ToolRun> runReferences(const QTemporaryDir& dir, qint64 oldSize)
{
    const QString old = dir.filePath(QStringLiteral("old"));
    const QString fresh = dir.filePath(QStringLiteral("new"));
    const QString out = dir.filePath(QStringLiteral("tool-output"));
    const QString patchFrom = QStringLiteral("--patch-from=") + old;
    std::vector<ToolRun> runs;
    runs.push_back(runReference("zstd -19 --long --patch-from", QStringLiteral("zstd"),
                                {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-19"),
                                 QStringLiteral("--long"), patchFrom, fresh, QStringLiteral("-o"), out},
                                out));
    runs.push_back(
        runReference("zstd --ultra -22 --long --patch-from", QStringLiteral("zstd"),
                     {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("--ultra"), QStringLiteral("-22"),
                      QStringLiteral("--long"), patchFrom, fresh, QStringLiteral("-o"), out},
                     out));
    runs.push_back(runReference("bsdiff", QStringLiteral("bsdiff"), {old, fresh, out}, out));
    // A source window that holds the whole old file; with and without its secondary compression.
    const QString window = QString::number(std::max<qint64>(oldSize, 1 << 20));
    ToolRun plain = runReference("xdelta3 -9", QStringLiteral("xdelta3"),
                                 {QStringLiteral("-e"), QStringLiteral("-f"), QStringLiteral("-9"),
                                  QStringLiteral("-B"), window, QStringLiteral("-s"), old, fresh, out},
                                 out);
    const ToolRun secondary =
        runReference("xdelta3 -9", QStringLiteral("xdelta3"),
                     {QStringLiteral("-e"), QStringLiteral("-f"), QStringLiteral("-9"), QStringLiteral("-S"),
                      QStringLiteral("djw"), QStringLiteral("-B"), window, QStringLiteral("-s"), old, fresh, out},
                     out);
    // Only the smaller of the two runs is reported, with its own time, under the one name. The
    // test for -1 comes first because a failed run would otherwise win as the smallest: with plain
    // at 900 and secondary at -1, plain stays.
    if (secondary.bytes >= 0 && (plain.bytes < 0 || secondary.bytes < plain.bytes))
        plain = secondary;
    runs.push_back(plain);
    return runs;
}

// What printSummary needs of one pair. ours lacks the encodings that were skipped or came out
// empty, so a position in it does not tell the kind; speeds follows the same positions. Both stay
// empty if the temporary folder could not be written.
struct PairResult {
    QString name;
    qint64 size = 0;
    std::vector<Encoding> ours;
    std::vector<ToolRun> tools;
    std::vector<std::optional<ApplySpeed>> speeds; // of ours[i]
};

// Compares the text of the names, not the pointers. The -1 covers an encoding that was not made,
// such as the patch at level 22 under --quick.
qint64 bytesOf(const std::vector<Encoding>& ours, const char* name)
{
    for (const Encoding& encoding : ours)
        if (qstrcmp(encoding.name, name) == 0)
            return encoding.bytes.size();
    return -1;
}

// A run that failed holds -1 itself, so the caller sees no difference between failed and not run.
qint64 bytesOf(const std::vector<ToolRun>& tools, const char* name)
{
    for (const ToolRun& run : tools)
        if (qstrcmp(run.name, name) == 0)
            return run.bytes;
    return -1;
}

// Encodes from the bytes in memory, runs the tools on the files in a temporary folder, then
// applies our encodings against "old" in that folder. The folder goes away on return, so nothing
// in the result may point into it.
PairResult measurePair(const QString& name, const QByteArray& old, const QByteArray& fresh, const Options& options,
                       bool tools)
{
    PairResult result{name, fresh.size(), {}, {}, {}};
    std::printf("\n== %s: old %lld bytes, new %lld bytes\n", qPrintable(name), qlonglong(old.size()),
                qlonglong(fresh.size()));
    // Flushed before the slow steps so that progress shows even when the output goes to a pipe or
    // a file.
    std::fflush(stdout);
    QTemporaryDir dir;
    if (!dir.isValid() || !writeFile(dir.filePath(QStringLiteral("old")), old) ||
        !writeFile(dir.filePath(QStringLiteral("new")), fresh)) {
        std::printf("   cannot write the pair to a temporary folder\n");
        return result;
    }
    // Chosen from the new file's size. The whole-file frame and the sadiff use it; the zstd
    // patches are made at fixed levels so that they match the levels the zstd tool is run with.
    const int level = publish::zstdLevelFor(fresh.size());
    // Times make() alone and prints the outcome. An empty result is printed as 0 bytes but kept
    // out of ours, so it is neither applied nor counted in the summary.
    auto encode = [&](const char* label, Kind kind, int at, const std::function<QByteArray()>& make) {
        QElapsedTimer timer;
        timer.start();
        Encoding encoding{label, kind, at, make()};
        encoding.seconds = secondsSince(timer);
        if (!encoding.bytes.isEmpty())
            result.ours.push_back(encoding);
        std::printf("   %-26s level %2d  %12lld bytes  made in %7.2f s\n", label, at, qlonglong(encoding.bytes.size()),
                    encoding.seconds);
        std::fflush(stdout);
    };
    encode("zstd", Kind::zstd, level, [&] { return publish::zstdCompress(fresh, level); });
    encode("zstd-patch -19", Kind::zstdPatch, 19, [&] { return publish::zstdPatch(old, fresh, 19); });
    if (!options.quick || level == 22)
        encode("zstd-patch -22", Kind::zstdPatch, 22, [&] { return publish::zstdPatch(old, fresh, 22); });
    encode("sadiff", Kind::saDiff, level, [&] { return publish::saDiff(old, fresh, level); });
    // The 0 only fills the printed level column: publishedLzmaPatch is given no level.
    encode("lzma-patch", Kind::lzmaPatch, 0, [&] { return publish::publishedLzmaPatch(old, fresh); });

    if (tools) {
        result.tools = runReferences(dir, old.size());
        for (const ToolRun& run : result.tools)
            std::printf("   %-36s %12s bytes  made in %7.2f s\n", run.name, qPrintable(sizeText(run.bytes)),
                        run.seconds);
    }

    // Hashed once, outside the timed part, from the new bytes in memory; applyEncoding gets it as
    // the expected hash in each round.
    const QString sha256 = toHex(Sha256::of(fresh));
    for (const Encoding& encoding : result.ours) {
        const auto speed = measureApply(encoding, dir, fresh.size(), sha256, options.rounds);
        // Pushed even when the apply failed, so that speeds[i] keeps belonging to ours[i].
        result.speeds.push_back(speed);
        if (speed)
            std::printf("   apply %-20s %8.0f MB/s wall  %8.0f MB/s CPU\n", encoding.name, speed->wall, speed->cpu);
        else
            std::printf("   apply %-20s FAILED: the file was not rebuilt\n", encoding.name);
    }
    std::fflush(stdout);
    return result;
}

// Below 1 means ours is smaller: 80 against 100 gives 0.8. A missing size (-1) or an empty one (0)
// gives NaN, which also rules out a division by zero.
double ratio(qint64 ours, qint64 theirs)
{
    return ours <= 0 || theirs <= 0 ? std::numeric_limits<double>::quiet_NaN() : double(ours) / double(theirs);
}

// Prints one row per pair while collecting the ratios, then their spread over the pairs, the apply
// speeds of the large files and the peak memory.
void printSummary(const std::vector<PairResult>& results)
{
    std::printf("\n%-30s %11s %10s %10s %10s %10s %10s | %10s %10s %10s %10s | %6s %6s %6s %6s %6s\n", "pair", "new",
                "zstd", "patch-19", "patch-22", "sadiff", "lzma", "zstd-19", "zstd-22", "bsdiff", "xdelta3", "p19/z",
                "p22/z", "sa/bs", "lz/z", "best");
    std::vector<double> patch19;
    std::vector<double> patch22;
    std::vector<double> versusBsdiff;
    std::vector<double> lzmaVersusZstd;
    std::vector<double> best;
    for (const PairResult& r : results) {
        const qint64 zstd = bytesOf(r.ours, "zstd");
        const qint64 p19 = bytesOf(r.ours, "zstd-patch -19");
        const qint64 p22 = bytesOf(r.ours, "zstd-patch -22");
        const qint64 sa = bytesOf(r.ours, "sadiff");
        const qint64 lz = bytesOf(r.ours, "lzma-patch");
        const qint64 t19 = bytesOf(r.tools, "zstd -19 --long --patch-from");
        const qint64 t22 = bytesOf(r.tools, "zstd --ultra -22 --long --patch-from");
        const qint64 bs = bytesOf(r.tools, "bsdiff");
        const qint64 xd = bytesOf(r.tools, "xdelta3 -9");
        // The maximum marks that no size was found yet. Sizes of -1 and 0 are skipped, since
        // std::min would otherwise pick them as the best.
        qint64 oursBest = std::numeric_limits<qint64>::max();
        for (const qint64 v : {zstd, p19, p22, sa, lz})
            if (v > 0)
                oursBest = std::min(oursBest, v);
        qint64 toolsBest = std::numeric_limits<qint64>::max();
        for (const qint64 v : {t19, t22, bs, xd})
            if (v > 0)
                toolsBest = std::min(toolsBest, v);
        const double r19 = ratio(p19, t19);
        const double r22 = ratio(p22, t22);
        const double rbs = ratio(sa, bs);
        // Measures against the smaller of the two zstd patches that exist: 500 and -1 give 500, -1
        // and 450 give 450. With neither, t22 is passed on and ratio yields NaN.
        const double rlz = ratio(lz, t19 > 0 && (t22 <= 0 || t19 < t22) ? t19 : t22);
        // The marker must be caught here: it is a positive number, so ratio would take it for a
        // real size and return almost 0.
        const double rbest =
            toolsBest == std::numeric_limits<qint64>::max() ? std::nan("") : ratio(oursBest, toolsBest);
        // Pointers, so that the values land in the vectors above and not in copies. NaN is kept
        // out because it has no place in the order std::sort relies on, and so the printed pair
        // count covers only pairs with both sizes.
        for (auto [value, into] :
             {std::pair{r19, &patch19}, {r22, &patch22}, {rbs, &versusBsdiff}, {rlz, &lzmaVersusZstd}, {rbest, &best}})
            if (!std::isnan(value))
                into->push_back(value);
        std::printf("%-30s %11lld %10s %10s %10s %10s %10s | %10s %10s %10s %10s | %6.3f %6.3f %6.3f %6.3f %6.3f\n",
                    qPrintable(r.name.left(30)), qlonglong(r.size), qPrintable(sizeText(zstd)),
                    qPrintable(sizeText(p19)), qPrintable(sizeText(p22)), qPrintable(sizeText(sa)),
                    qPrintable(sizeText(lz)), qPrintable(sizeText(t19)), qPrintable(sizeText(t22)),
                    qPrintable(sizeText(bs)), qPrintable(sizeText(xd)), r19, r22, rbs, rlz, rbest);
    }
    // Worst is the largest value, as the ratios are ours over theirs: 0.8, 0.9 and 1.2 give median
    // 0.9, worst 1.2, best 0.8. The early return also protects the dereferences, since an empty
    // vector has no largest element.
    auto summary = [](const char* what, const std::vector<double>& values) {
        if (values.empty())
            return;
        std::printf("%-58s median %.3f, worst %.3f, best %.3f (%zu pairs)\n", what, median(values),
                    *std::max_element(values.begin(), values.end()), *std::min_element(values.begin(), values.end()),
                    values.size());
    };
    std::printf("\n");
    summary("zstd-patch -19 / zstd -19 --long --patch-from:", patch19);
    summary("zstd-patch -22 / zstd --ultra -22 --long --patch-from:", patch22);
    summary("sadiff / bsdiff:", versusBsdiff);
    summary("lzma-patch / the smaller zstd --patch-from:", lzmaVersusZstd);
    summary("smallest of ours / smallest of the tools:", best);

    std::printf("\napply speed, MB/s of output (wall; the goal: at least 300)\n");
    for (const PairResult& r : results) {
        // Files under 64 MiB (67,108,864 bytes) are left out of this list; measurePair has already
        // printed their speeds.
        if (r.size < (64 << 20))
            continue;
        for (std::size_t i = 0; i < r.ours.size() && i < r.speeds.size(); ++i)
            if (r.speeds[i])
                std::printf("   %-30s %-16s %8.0f\n", qPrintable(r.name.left(30)), r.ours[i].name, r.speeds[i]->wall);
    }
    // The high-water mark over the whole run, not per pair. RUSAGE_SELF leaves out child
    // processes, and Linux gives ru_maxrss in KiB, hence the division by 1024.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak resident memory of this process: %ld MB\n", usage.ru_maxrss / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString source = QStringLiteral(QUENHOLT_SOURCE_DIR);
    QStringList pairsPaths;
    QString filesPath = source + QLatin1String("/build/bench-pairs");
    QString only;
    int largeMebibytes = 256;
    Options options;
    QStringList arguments = app.arguments();
    // The flags without a value are taken out first, so that the loop below can step through the
    // rest as option and value: "--quick --rounds 5" leaves "--rounds" at index 1 and "5" at 2.
    options.quick = arguments.removeAll(QStringLiteral("--quick")) != 0;
    options.largeTools = arguments.removeAll(QStringLiteral("--no-large-tools")) == 0;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        if (option == QLatin1String("--pairs"))
            pairsPaths.append(arguments[i + 1]);
        else if (option == QLatin1String("--files"))
            filesPath = arguments[i + 1];
        else if (option == QLatin1String("--only"))
            only = arguments[i + 1];
        else if (option == QLatin1String("--large-mib"))
            largeMebibytes = std::max(0, arguments[i + 1].toInt());
        else if (option == QLatin1String("--rounds"))
            options.rounds = std::max(1, arguments[i + 1].toInt());
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }
    // The default table is used only when none was named; a --pairs replaces it and does not add
    // to it.
    if (pairsPaths.isEmpty())
        pairsPaths.append(source + QLatin1String("/../shared/bench/pairs.tsv"));

    // The first column of each row is the pair's name and its folder under filesPath. A name found
    // in several tables is measured once, at its first place, and --only must match it exactly.
    QStringList pairs;
    for (const QString& table : pairsPaths)
        for (const QStringList& row : readTable(table))
            if (!row.isEmpty() && !pairs.contains(row[0]) && (only.isEmpty() || row[0] == only))
                pairs.append(row[0]);

    // The results keep the encodings' bytes, not just their sizes, until the summary is printed,
    // so memory grows with the number of pairs.
    std::vector<PairResult> results;
    for (const QString& pair : pairs) {
        const auto old = readFile(filesPath + QLatin1String("/") + pair + QLatin1String("/old"));
        const auto fresh = readFile(filesPath + QLatin1String("/") + pair + QLatin1String("/new"));
        // A pair that cannot be read is reported and passed over, so a partly fetched set still
        // gives a summary.
        if (!old || !fresh) {
            std::printf("\n== %s: not fetched (run bench/fetch-pairs)\n", qPrintable(pair));
            continue;
        }
        results.push_back(measurePair(pair, *old, *fresh, options, true));
    }
    if (largeMebibytes > 0 && only.isEmpty()) {
        // The fixed seed repeats the same sequence of numbers in each run, which keeps results
        // comparable between runs.
        QRandomGenerator random(20240601);
        {
            // The inner scope frees both files of the pack before the text pair is built, so the
            // two large pairs are not in memory together.
            const FilePair pack = largePackPair(largeMebibytes, random);
            results.push_back(measurePair(QStringLiteral("synthetic %1 MiB pack").arg(largeMebibytes), pack.old,
                                          pack.fresh, options, options.largeTools));
        }
        // largePackPair takes MiB but this one takes bytes: 256 becomes 268,435,456. The cast
        // comes before the shift because 2048 << 20 no longer fits an int.
        const FilePair text = largeTextPair(qsizetype(largeMebibytes) << 20, random);
        results.push_back(measurePair(QStringLiteral("synthetic %1 MiB text").arg(largeMebibytes), text.old, text.fresh,
                                      options, options.largeTools));
    }
    printSummary(results);
    // The status is 0 even if pairs were missing or an apply failed; those show only in the
    // printed text. An unknown option ends with 2 before anything is measured.
    return 0;
}
