#pragma once

// Shared by the delta and encoding benchmarks: files and pairs tables, CPU clocks, reference tools run
// as child processes, and the large synthetic pairs.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <optional>

namespace quenholt::bench {

inline std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The rows of a tab-separated table, without its heading.
inline QList<QStringList> readTable(const QString& path)
{
    QList<QStringList> rows;
    const auto bytes = readFile(path);
    if (!bytes) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return rows;
    }
    const QList<QByteArray> lines = bytes->split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            rows.append(QString::fromUtf8(lines[i]).split(QLatin1Char('\t')));
    return rows;
}

inline qint64 cpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// CPU time of the children this process has waited for.
inline double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return nanoseconds <= 0 ? 0.0 : double(bytes) / 1e6 / (double(nanoseconds) / 1e9);
}

// Runs a tool and answers the CPU time it took in seconds; nothing when it fails. Its messages are
// dropped (some tools give advice on every run).
inline std::optional<double> runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const double before = childCpuSeconds();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return childCpuSeconds() - before;
}

struct FilePair {
    QByteArray old;
    QByteArray fresh;
};

// A large pair like a game's asset pack between two releases: random bytes (as compressed assets
// are) with a few overwrites, one insertion and one deletion.
inline FilePair largePackPair(int mebibytes, QRandomGenerator& random)
{
    FilePair pair;
    pair.old = QByteArray(qsizetype(mebibytes) << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(pair.old.data()), pair.old.size() / 4);
    pair.fresh = pair.old;
    for (int i = 0; i < 4; ++i) {
        const qsizetype length = 16 + random.bounded(64 * 1024);
        const qsizetype at = random.bounded(pair.fresh.size() - length);
        for (qsizetype j = 0; j < length; ++j)
            pair.fresh[at + j] = char(random.bounded(256));
    }
    pair.fresh.insert(pair.fresh.size() / 3, QByteArray(1000, 'i'));
    pair.fresh.remove(pair.fresh.size() / 2, 5000);
    return pair;
}

// A text of `size` bytes, and the same text edited all over: words changed, lines inserted and
// removed, a block moved.
inline FilePair largeTextPair(qsizetype size, QRandomGenerator& random)
{
    static const char* const words[] = {"const", "return", "function", "value",  "=",   "{",  "}",     "(",
                                        ")",     "if",     "else",     "index",  "+ 1", ";",  "let",   "for",
                                        "of",    "while",  "texture",  "sprite", "map", "id", "level", "quest"};
    FilePair pair;
    pair.old.reserve(size + 16);
    while (pair.old.size() < size) {
        pair.old += words[random.bounded(int(std::size(words)))];
        pair.old += random.bounded(10) == 0 ? '\n' : ' ';
    }
    pair.old.truncate(size);
    pair.fresh = pair.old;
    for (int i = 0; i < 2000; ++i) {
        const qsizetype at = random.bounded(pair.fresh.size() - 64);
        switch (random.bounded(3)) {
        case 0:
            pair.fresh.replace(at, 5, words[random.bounded(int(std::size(words)))]);
            break;
        case 1:
            pair.fresh.insert(at, QByteArray("\nnew line ") + QByteArray::number(i));
            break;
        default:
            pair.fresh.remove(at, 1 + random.bounded(40));
        }
    }
    const qsizetype moved = size / 100;
    const QByteArray block = pair.fresh.mid(size / 3, moved);
    pair.fresh.remove(size / 3, moved);
    pair.fresh.insert(2 * size / 3, block);
    return pair;
}

} // namespace quenholt::bench
