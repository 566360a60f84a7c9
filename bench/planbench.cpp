// Measures the update check (`plan`) on a game-like tree, side by side with its floors:
//   - unchanged tree with its installed index, against statting the same files (find -printf);
//   - cold check (no index, every file hashed), against `openssl dgst -sha256` over the same files.
//
//   quenholt-planbench <tree folder> [--rounds N]
//   quenholt-planbench <tree folder> --unchanged-only N    (only the unchanged check, N times: for a profiler)
//
// Make the tree with quenholt-gentree first. The index is written by this program; the tree's files
// are not changed. Run in a Release build.

#include "common/sha256.h"
#include "installer/filestatus.h"
#include "installer/patcher.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace quenholt;

namespace {

struct TreeFile {
    QString path;
    QString absolute;
    qint64 size;
    bool executable;
};

std::vector<TreeFile> listTree(const QString& root)
{
    std::vector<TreeFile> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString absolute = it.next();
        const QString path = QDir(root).relativeFilePath(absolute);
        if (path == QLatin1String(".installed.json"))
            continue;
        const QFileInfo info(absolute);
        files.push_back({path, absolute, info.size(), bool(info.permissions() & QFileDevice::ExeOwner)});
    }
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    return files;
}

Manifest manifestOf(const std::vector<TreeFile>& files)
{
    Manifest manifest;
    manifest.platform = QStringLiteral("linux");
    manifest.version = QStringLiteral("bench");
    manifest.executable = QStringLiteral("bin/veldspire");
    for (const TreeFile& f : files)
        manifest.files.push_back(PatchFile{f.path, f.size, Sha256::hexOfFile(f.absolute), std::nullopt, f.executable});
    return manifest;
}

// The installed index as the installer writes it after a complete update.
void writeIndex(const QString& root, const Manifest& manifest)
{
    Json files = Json::object();
    for (const PatchFile& f : manifest.files) {
        const FileStatus status = fileStatus(QDir(root).filePath(f.path));
        Json member = Json::object();
        member["sha256"] = f.sha256.toStdString();
        member["modified"] = status.modifiedMs;
        files[f.path.toStdString()] = member;
    }
    QFile out(QDir(root).filePath(QStringLiteral(".installed.json")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the index");
    Json index = Json::object();
    index["version"] = manifest.version.toStdString();
    index["files"] = files;
    out.write(toJsonBytes(index));
}

double timeCommand(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
    return timer.nsecsElapsed() / 1e9;
}

double timePlan(const QString& root, const Manifest& manifest, std::size_t expectFiles)
{
    Patcher patcher(QUrl(QStringLiteral("http://127.0.0.1:1/linux/")), nullptr, root,
                    []() -> QCoro::Task<QString> { co_return QString(); });
    QElapsedTimer timer;
    timer.start();
    const UpdatePlan plan = QCoro::waitFor(patcher.plan(manifest));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (plan.files.size() != expectFiles)
        qFatal("the plan found %zu files to fetch, expected %zu", plan.files.size(), expectFiles);
    patcher.close();
    return seconds;
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a failure ends the benchmark with the exception's message
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <tree folder> [--rounds N]\n", argv[0]);
        return 2;
    }
    const QString root = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    int rounds = 5;
    if (argc >= 4 && QByteArray(argv[2]) == "--rounds")
        rounds = std::max(1, atoi(argv[3]));

    const auto files = listTree(root);
    qint64 bytes = 0;
    for (const auto& f : files)
        bytes += f.size;
    std::printf("tree: %zu files, %.2f GB\n", files.size(), bytes / 1e9);
    const Manifest manifest = manifestOf(files); // also brings the tree into the page cache

    if (argc >= 4 && QByteArray(argv[2]) == "--unchanged-only") {
        writeIndex(root, manifest);
        double best = 1e9;
        for (int i = 0, n = std::max(1, atoi(argv[3])); i < n; ++i)
            best = std::min(best, timePlan(root, manifest, 0));
        std::printf("unchanged check: plan %.1f ms (best of %d)\n", best * 1e3, std::max(1, atoi(argv[3])));
        QFile::remove(QDir(root).filePath(QStringLiteral(".installed.json")));
        return 0;
    }

    // Lists for the reference tools: the same files, once each.
    QStringList paths;
    for (const auto& f : files)
        paths << f.absolute;

    double bestStat = 1e9, bestUnchanged = 1e9, bestOpenssl = 1e9, bestCold = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(QDir(root).filePath(QStringLiteral(".installed.json")));
        bestCold = std::min(bestCold, timePlan(root, manifest, 0));
        bestOpenssl =
            std::min(bestOpenssl, timeCommand(QStringLiteral("openssl"),
                                              QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + paths));
        writeIndex(root, manifest);
        bestUnchanged = std::min(bestUnchanged, timePlan(root, manifest, 0));
        bestStat = std::min(
            bestStat, timeCommand(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"),
                                                           QStringLiteral("-printf"), QStringLiteral("%s %T@ %m\\n")}));
    }
    std::printf("unchanged check: plan %.1f ms, find -printf %.1f ms: %.2fx the stat floor (goal <= 1.5x)\n",
                bestUnchanged * 1e3, bestStat * 1e3, bestUnchanged / bestStat);
    std::printf("cold check: plan %.0f MB/s, openssl dgst %.0f MB/s: %.2fx openssl's throughput (goal >= 0.85x)\n",
                bytes / bestCold / 1e6, bytes / bestOpenssl / 1e6, bestOpenssl / bestCold);
    QFile::remove(QDir(root).filePath(QStringLiteral(".installed.json")));
    return 0;
}
