// Measures a fresh install and an update of a game-like tree through the development service, side
// by side with curl fetching the same blobs from the same service:
//
//   quenholt-installbench <tree> [--next <next tree>] [--rounds N] [--default-allocator]
//                         [--link open=MS,latency=MS,cap=MB] [--nginx]
//
// In one run it makes a signing key and publishes <tree> as version 1 into a temporary data folder
// (quenholt-publish), starts quenholt-devserver on 127.0.0.1 as a child process serving that folder,
// and signs in to its demo account. Then, alternately, it installs the release into an empty folder
// with the installer (6 downloads at once, every file's hash checked) and, with curl, fetches the
// release pointer, the manifest and its signature and then the manifest's blobs with
// `curl --parallel --parallel-max 6` into another empty folder: once each to warm up,
// then N times each (default 5); it prints the medians. Our CPU time and peak memory are this
// process's own (the service runs in its own process); curl's are those of the curl process. curl's
// time is also given with a flush of its folder after it (syncfs, as `sync -f`): the installer
// flushes the files before it writes its index, curl alone leaves them in the page cache. The bytes
// the installer received (compressed forms where the release has them) are compared with the raw
// files (what curl fetches) and with `zstd -19` of each file (the real tool; raw where that saves
// under 3%; the sizes are cached by content hash under ~/.cache/quenholt-installbench).
//
// With --next (a copy of the tree changed by `quenholt-gentree --next`), it then publishes that tree
// as version 2 with deltas and encodings against version 1 (--previous), updates the installed folder
// and checks that the folder then holds exactly the next tree; it prints what came by each way. Then
// the same two versions are published with deltas only (--no-encodings) into a second root with its
// own service, installed and updated the same way, for the bytes and the publish time beside it.
//
// With --link, both sides fetch the release through an impaired link on loopback in front of the
// service (tests/support/impairedlink.h): connections that take `open` ms to be accepted (further ones
// wait in the kernel's retransmissions meanwhile), `latency` ms added to each direction, and a cap of
// `cap` MB/s on what reaches the client (all connections together). With a cap the summary also
// compares ours with the physical limit: the release's bytes at the cap.
//
// With --nginx, Debian's nginx also serves the same data folder with the studio's recipe
// (deploy/nginx/quenholt.conf) over HTTPS and HTTP/2, with a certificate of a throw-away authority
// (trusted through SSL_CERT_FILE and CURL_CA_BUNDLE), in front of the same service, which then only
// checks the token of each file: every round also installs through nginx (ours and curl's), and the
// summary compares that with the install from the service directly.
//
// The allocator is tuned for streaming as the launcher tunes it at start (tuneAllocatorForStreaming);
// --default-allocator leaves glibc's defaults, to see what that tuning is worth.
//
// Make the trees with quenholt-gentree first. Everything this program writes lies in a temporary
// folder (under $TMPDIR, else /tmp) that is removed at the end. Run in a Release build.

#include "common/allocator.h"
#include "common/http.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/url.h"
#include "installer/deltafile.h"
#include "installer/deltaspool.h"
#include "installer/patcher.h"
#include "platform/launcherplatform.h"
#include "support/environment.h"
#include "support/impairedlink.h"
#include "support/nginx.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace quenholt;

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

struct ProcessUse {
    double cpu = 0;
    long minorFaults = 0;
};

ProcessUse useOfThisProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return ProcessUse{seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
}

// Starts a new peak of this process's resident memory from what is resident now.
void resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (!file.open(QIODevice::WriteOnly) || file.write("5") != 1)
        fail(QStringLiteral("cannot reset the peak memory through /proc/self/clear_refs"));
}

// A "Name:   value kB" line of a process's status file, in kB; nothing once the process is gone.
std::optional<long> statusKb(const QString& statusFile, const char* name)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return std::nullopt;
}

long peakMemoryKbOfThisProcess()
{
    const auto kb = statusKb(QStringLiteral("/proc/self/status"), "VmHWM");
    if (!kb)
        fail(QStringLiteral("no VmHWM in /proc/self/status"));
    return *kb;
}

// Samples this process's resident memory every few milliseconds while it lives, to split the peak
// into anonymous memory (the heap, buffers) and file pages (a mapped old file, the executable).
class ResidentSampler {
public:
    struct Sample {
        long rssKb = 0;
        long anonKb = 0;
        long fileKb = 0;
    };
    ResidentSampler()
        : m_thread([this] {
            const QString status = QStringLiteral("/proc/self/status");
            while (!m_stop.load()) {
                Sample now{statusKb(status, "VmRSS").value_or(0), statusKb(status, "RssAnon").value_or(0),
                           statusKb(status, "RssFile").value_or(0)};
                if (now.rssKb > m_atPeak.rssKb)
                    m_atPeak = now;
                m_mostAnonKb = std::max(m_mostAnonKb, now.anonKb);
                m_mostFileKb = std::max(m_mostFileKb, now.fileKb);
                usleep(2'000);
            }
        })
    {
    }
    ~ResidentSampler() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Read after stop().
    Sample atPeak() const { return m_atPeak; }
    long mostAnonKb() const { return m_mostAnonKb; }
    long mostFileKb() const { return m_mostFileKb; }

private:
    std::atomic<bool> m_stop{false};
    Sample m_atPeak;
    long m_mostAnonKb = 0;
    long m_mostFileKb = 0;
    std::thread m_thread; // last: starts once the rest is set
};

// What the service process has used so far: CPU seconds, and bytes it read through read calls (the
// release files it served; socket traffic is not counted there).
struct ServiceUse {
    double cpu = 0;
    qint64 readBytes = 0;
};

ServiceUse serviceUse(qint64 pid)
{
    ServiceUse use;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis, from the third on: utime is the 14th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            use.cpu = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (io.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                use.readBytes = line.mid(6).trimmed().toLongLong();
        }
    }
    return use;
}

// What nginx's master and worker processes have used so far, in CPU seconds (the workers are the
// master's children).
double cpuOfNginx(const test::Nginx& nginx)
{
    const qint64 master = nginx.pid();
    double cpu = serviceUse(master).cpu;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                cpu += serviceUse(child.trimmed().toLongLong()).cpu;
        }
    }
    return cpu;
}

// A tree's regular files by their path relative to the root.
struct TreeFile {
    qint64 size = 0;
    QString sha256;
    bool executable = false;
};
using Tree = std::map<QString, TreeFile>;

// Every file under `root` with its content hash, but the installer's own index.
Tree hashTree(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString absolute = it.next();
        const QString path = QDir(root).relativeFilePath(absolute);
        if (path == QLatin1String(".installed.json"))
            continue;
        const QFileInfo info(absolute);
        tree[path] =
            TreeFile{info.size(), Sha256::hexOfFile(absolute), bool(info.permissions() & QFileDevice::ExeOwner)};
    }
    return tree;
}

qint64 bytesOf(const Tree& tree)
{
    qint64 total = 0;
    for (const auto& [path, file] : tree)
        total += file.size;
    return total;
}

// The bytes `zstd -19` writes for one file (the real tool, on its own), or nothing when it fails.
std::optional<qint64> zstdSizeOf(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    const char* argv[] = {"zstd", "-19", "-q", "-c", "--", file.constData(), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "zstd", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    qint64 size = 0;
    char buffer[1 << 16];
    for (ssize_t n; started == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR)
            break;
        size += std::max<ssize_t>(n, 0);
    }
    ::close(out[0]);
    int status = 0;
    if (started != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return size;
}

// The reference for what an install has to move: each file as `zstd -19` compresses it, or raw
// where that saves under 3% (as our publisher keeps a compressed form only from 3% on). The sizes are
// kept by content hash in $XDG_CACHE_HOME (else ~/.cache)/quenholt-installbench/zstd19.tsv, since
// compressing a large tree at -19 takes minutes; files run in parallel over the cores.
qint64 zstdReferenceBytes(const QString& root, const Tree& tree)
{
    QString cacheFolder = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cacheFolder.isEmpty())
        cacheFolder = QDir::homePath() + QStringLiteral("/.cache");
    cacheFolder += QStringLiteral("/quenholt-installbench");
    const QString cachePath = cacheFolder + QStringLiteral("/zstd19.tsv");
    std::map<QString, qint64> cache;
    QFile cacheFile(cachePath);
    if (cacheFile.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cacheFile.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2)
                cache[QString::fromLatin1(fields[0])] = fields[1].toLongLong();
        }
        cacheFile.close();
    }
    std::vector<std::pair<QString, QString>> missing; // hash, path
    for (const auto& [path, file] : tree) {
        if (!cache.count(file.sha256))
            missing.emplace_back(file.sha256, QDir(root).filePath(path));
    }
    // Biggest first, so that the packs do not end up last on one core.
    std::sort(missing.begin(), missing.end(),
              [](const auto& a, const auto& b) { return QFileInfo(a.second).size() > QFileInfo(b.second).size(); });
    std::vector<std::optional<qint64>> sizes(missing.size());
    std::atomic<std::size_t> nextIndex{0};
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        workers.emplace_back([&] {
            for (std::size_t k; (k = nextIndex++) < missing.size();)
                sizes[k] = zstdSizeOf(missing[k].second);
        });
    for (std::thread& worker : workers)
        worker.join();
    QByteArray added;
    for (std::size_t k = 0; k < missing.size(); ++k) {
        if (!sizes[k])
            fail(QStringLiteral("zstd -19 failed on %1 (is zstd installed?)").arg(missing[k].second));
        cache[missing[k].first] = *sizes[k];
        added += missing[k].first.toLatin1() + '\t' + QByteArray::number(*sizes[k]) + '\n';
    }
    if (!added.isEmpty() && QDir().mkpath(cacheFolder) && cacheFile.open(QIODevice::Append))
        cacheFile.write(added);
    qint64 total = 0;
    for (const auto& [path, file] : tree) {
        const qint64 compressed = cache.at(file.sha256);
        total += compressed * 100 <= file.size * 97 ? compressed : file.size;
    }
    return total;
}

// Fails with the first difference between the folder and the expected tree.
void requireSameTree(const QString& folder, const Tree& expected, const char* what)
{
    const Tree found = hashTree(folder);
    for (const auto& [path, file] : expected) {
        const auto it = found.find(path);
        if (it == found.end())
            fail(QStringLiteral("%1: %2 is missing").arg(QLatin1String(what), path));
        if (it->second.size != file.size || it->second.sha256 != file.sha256)
            fail(QStringLiteral("%1: %2 has other content").arg(QLatin1String(what), path));
        if (it->second.executable != file.executable)
            fail(QStringLiteral("%1: %2 has another executable bit").arg(QLatin1String(what), path));
    }
    for (const auto& [path, file] : found) {
        if (!expected.count(path))
            fail(QStringLiteral("%1: %2 should not be there").arg(QLatin1String(what), path));
    }
}

void emptyFolder(const QString& folder)
{
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively())
        fail(QStringLiteral("cannot empty %1").arg(folder));
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("cannot make %1").arg(folder));
    // The previous run's writes reach the disk now rather than during the next measurement.
    ::sync();
}

// Runs a program to its end; its standard output, or a failure with its standard error.
QByteArray runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3")
                 .arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError())));
    return process.readAllStandardOutput();
}

// The development service as a child process with a release root in its data folder.
class Service {
public:
    explicit Service(const QString& dataFolder)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUENHOLT_DEVSERVER),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                         QStringLiteral("--data"), dataFolder});
        if (!m_process.waitForStarted())
            fail(QStringLiteral("cannot start %1").arg(QStringLiteral(QUENHOLT_DEVSERVER)));
        // "Serving on <address>", then the demo account's e-mail address and password.
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains("Password:") || !out.endsWith('\n')) {
            if (waited.elapsed() > 60'000 || m_process.state() != QProcess::Running)
                fail(QStringLiteral("the development service did not start: %1").arg(QString::fromUtf8(out)));
            m_process.waitForReadyRead(1000);
            out += m_process.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n')) {
            const auto value = [&line](const char* prefix) {
                return QString::fromUtf8(line.mid(int(strlen(prefix))).trimmed());
            };
            if (line.startsWith("Serving on "))
                address = QUrl(value("Serving on "));
            else if (line.startsWith("Demo account:"))
                m_email = value("Demo account:");
            else if (line.startsWith("Password:"))
                m_password = value("Password:");
        }
        if (!address.isValid() || m_email.isEmpty() || m_password.isEmpty())
            fail(QStringLiteral("unexpected start of the development service: %1").arg(QString::fromUtf8(out)));
    }
    ~Service()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }

    qint64 pid() const { return m_process.processId(); }
    QUrl releaseRoot() const { return resolveAddress(address, gameReleaseRoot()); }

    // A fresh access token of the demo account (tokens last a quarter of an hour: one per run).
    QString signIn()
    {
        const Json body = Json{{"email", m_email.toStdString()}, {"password", m_password.toStdString()}};
        const HttpResponse reply =
            QCoro::waitFor(httpPost(&m_http, resolveAddress(address, QStringLiteral("auth/login")), toJsonBytes(body),
                                    {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}}));
        if (reply.status != 200)
            fail(QStringLiteral("cannot sign in: HTTP %1").arg(reply.status));
        return toQString(parseJson(reply.body).at("accessToken").get<std::string>());
    }

    QUrl address;

private:
    QProcess m_process;
    QNetworkAccessManager m_http;
    QString m_email;
    QString m_password;
};

QCoro::Task<QString> yieldToken(QString token)
{
    co_return token;
}

struct Measure {
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
    qint64 bytes = 0;       // received, as the installer's progress reports it (curl: the files' sizes)
    ServiceUse service;     // what the service used meanwhile
    double frontCpu = 0;    // what nginx's processes used meanwhile (when in front)
    std::size_t files = 0;  // the plan's files (curl: the transfers)
    std::size_t deltas = 0; // of which built from deltas
    qint64 planned = 0;     // the bytes the plan expected to fetch
    double planWall = 0;
    double tail = 0;      // from the last file's bytes being in to the end (its check, the index)
    long minorFaults = 0; // page faults that found the page in memory (fresh allocations among them)
    double syncWall = 0;  // curl: the flush of its folder after it ended, included in wall
    std::optional<ResidentSampler::Sample> sampledPeak; // ours, when sampled: the split at the peak
    long mostAnonKb = 0;
    long mostFileKb = 0;
};

ServiceUse operator-(const ServiceUse& a, const ServiceUse& b)
{
    return ServiceUse{a.cpu - b.cpu, a.readBytes - b.readBytes};
}

struct InstallRun {
    Manifest manifest;
    UpdatePlan plan;
    std::int64_t done = 0;
    double planEnded = 0;
    double lastBytesIn = 0;
};

QCoro::Task<void> installLatest(Patcher* patcher, InstallRun* run, const QElapsedTimer* timer)
{
    auto fetching = patcher->latest();
    Manifest manifest = co_await std::move(fetching);
    run->manifest = manifest;
    auto planning = patcher->plan(std::move(manifest));
    UpdatePlan plan = co_await std::move(planning);
    run->plan = plan;
    run->planEnded = timer->nsecsElapsed() / 1e9;
    const Patcher::ProgressFn progress = [run](std::int64_t done, std::int64_t) { run->done = done; };
    const Patcher::CheckingFn checking = [run, timer] { run->lastBytesIn = timer->nsecsElapsed() / 1e9; };
    auto applying = patcher->apply(std::move(plan), checking, {}, progress);
    co_await std::move(applying);
}

// The installer brings `folder` to the latest release: latest, plan and apply, timed together.
Measure installWithPatcher(Service& service, const QUrl& releaseRoot, const QString& folder, const QString& publicKey,
                           Manifest* latest = nullptr, const test::Nginx* front = nullptr,
                           UpdatePlan* planned = nullptr, bool sampleMemory = false)
{
    const QString token = service.signIn();
    PatcherOptions options;
    options.downloadsAtOnce = 6;
    options.releaseKey = publicKey;
    Patcher patcher(
        releaseRoot, nullptr, folder, [token] { return yieldToken(token); }, options);

    InstallRun run;
    resetPeakMemory();
    const ServiceUse serviceBefore = serviceUse(service.pid());
    const double frontBefore = front ? cpuOfNginx(*front) : 0;
    const ProcessUse before = useOfThisProcess();
    std::optional<ResidentSampler> sampler;
    if (sampleMemory)
        sampler.emplace();
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(installLatest(&patcher, &run, &timer));
    Measure m;
    m.wall = timer.nsecsElapsed() / 1e9;
    if (sampler) {
        sampler->stop();
        m.sampledPeak = sampler->atPeak();
        m.mostAnonKb = sampler->mostAnonKb();
        m.mostFileKb = sampler->mostFileKb();
    }
    const ProcessUse after = useOfThisProcess();
    m.cpu = after.cpu - before.cpu;
    m.minorFaults = after.minorFaults - before.minorFaults;
    m.peakKb = peakMemoryKbOfThisProcess();
    m.service = serviceUse(service.pid()) - serviceBefore;
    m.frontCpu = front ? cpuOfNginx(*front) - frontBefore : 0;
    patcher.close();
    m.bytes = run.done;
    m.files = run.plan.files.size();
    m.deltas = std::size_t(run.plan.deltaSources.size());
    m.planned = run.plan.downloadBytes();
    m.planWall = run.planEnded;
    m.tail = m.wall - run.lastBytesIn;
    if (latest)
        *latest = run.manifest;
    if (planned)
        *planned = run.plan;
    return m;
}

// The biggest file of `manifest` with a delta, rebuilt three times as the installer rebuilds it (the
// old file from `oldRoot` read by offset, the delta from a spool as downloaded, the result written
// to `target`, hashed and flushed), alone: its output bytes per second of wall and CPU time, and the
// memory it added to what was resident before.
void measureApply(const Manifest& manifest, const Tree& oldTree, const QString& oldRoot, const QString& releaseRoot,
                  const QString& target)
{
    const PatchFile* biggest = nullptr;
    for (const PatchFile& file : manifest.files) {
        if (file.delta && (!biggest || file.size > biggest->size))
            biggest = &file;
    }
    if (!biggest)
        return;
    const auto old = std::find_if(oldTree.begin(), oldTree.end(),
                                  [&](const auto& entry) { return entry.second.sha256 == biggest->delta->from; });
    if (old == oldTree.end())
        fail(QStringLiteral("no file of the old tree is the delta's source for %1").arg(biggest->path));
    QFile blob(releaseRoot + QStringLiteral("/blobs/") + biggest->delta->sha256);
    if (!blob.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the delta of %1").arg(biggest->path));
    DeltaSpool delta(QFileInfo(target).path());
    while (!blob.atEnd())
        delta.append(blob.read(1 << 20));
    const double mb = double(biggest->size) / 1e6;
    std::printf("apply: %s, %.1f MB from a delta of %lld bytes, 3 runs:\n", qPrintable(biggest->path), mb,
                qlonglong(delta.size()));
    for (int run = 1; run <= 3; ++run) {
        ::sync();
        const long residentKb = statusKb(QStringLiteral("/proc/self/status"), "VmRSS").value_or(0);
        resetPeakMemory();
        const ProcessUse before = useOfThisProcess();
        QElapsedTimer timer;
        timer.start();
        DeltaSpool::Reader input(delta);
        if (!rebuildFile(QDir(oldRoot).filePath(old->first), input, biggest->size, biggest->sha256, target))
            fail(QStringLiteral("the delta of %1 does not rebuild it").arg(biggest->path));
        const double wall = timer.nsecsElapsed() / 1e9;
        const double cpu = useOfThisProcess().cpu - before.cpu;
        std::printf("  %d: %.2f s, %.0f MB/s of output (cpu %.2f s, %.0f MB/s); %.1f MB above the %.1f MB resident "
                    "before\n",
                    run, wall, mb / wall, cpu, mb / cpu, (peakMemoryKbOfThisProcess() - residentKb) / 1024.0,
                    residentKb / 1024.0);
    }
    QFile::remove(target);
}

// One curl process run to its end on a config file; what it used. With `parallel`, at most six
// transfers at once.
struct CurlUse {
    double cpu = 0;
    long peakKb = 0;
    long minorFaults = 0;
};

CurlUse runCurl(const QString& configPath, bool parallel)
{
    const QByteArray config = QFile::encodeName(configPath);
    std::vector<const char*> argv{"curl", "--no-progress-meter", "--fail", "--config", config.constData()};
    if (parallel)
        argv.insert(argv.end(), {"--parallel", "--parallel-max", "6"});
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        fail(QStringLiteral("cannot start curl"));
    // curl's own peak memory, read while it runs: the maximum that wait4 reports for a child also
    // holds the memory of the process that started it.
    CurlUse use;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended != 0)
            fail(QStringLiteral("cannot wait for curl"));
        use.peakKb = std::max(use.peakKb, statusKb(QStringLiteral("/proc/%1/status").arg(pid), "VmHWM").value_or(0));
        usleep(5'000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("curl failed"));
    use.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    use.minorFaults = usage.ru_minflt;
    return use;
}

// Writes a curl config file that fetches each (address, output) pair with the access token. The token
// goes in a file of the owner's rather than on a command line.
void writeCurlConfig(const QString& configPath, const QString& token, const QList<std::pair<QUrl, QString>>& transfers)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1").arg(configPath));
    config.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text = "header = \"Authorization: Bearer " + token.toUtf8() + "\"\n";
    for (const auto& [address, output] : transfers)
        text += "url = \"" + address.toEncoded() + "\"\noutput = \"" + QFile::encodeName(output) + "\"\n";
    if (config.write(text) != text.size())
        fail(QStringLiteral("cannot write %1").arg(configPath));
}

// curl does what an install must: it fetches the release pointer, the manifest and its signature one
// after the other (a client learns the files from them), then every blob of `manifest` into
// `folder` with at most six transfers at once.
Measure fetchWithCurl(Service& service, const QUrl& releaseRoot, const Manifest& manifest, const QString& folder,
                      const QString& configPath, const test::Nginx* front = nullptr)
{
    const QString token = service.signIn();
    const QString manifestPath = QStringLiteral("manifests/") + manifest.version + QStringLiteral(".json");
    QList<std::pair<QUrl, QString>> release;
    for (const QString& path : {QStringLiteral("latest.json"), manifestPath, manifestPath + QStringLiteral(".sig")})
        release.append({resolveAddress(releaseRoot, path), QDir(folder).filePath(QFileInfo(path).fileName())});
    QList<std::pair<QUrl, QString>> blobs;
    for (const PatchFile& file : manifest.files)
        blobs.append(
            {resolveAddress(releaseRoot, QStringLiteral("blobs/") + file.sha256), QDir(folder).filePath(file.sha256)});
    const QString releaseConfig = configPath + QStringLiteral(".release");
    writeCurlConfig(releaseConfig, token, release);
    writeCurlConfig(configPath, token, blobs);

    const ServiceUse serviceBefore = serviceUse(service.pid());
    const double frontBefore = front ? cpuOfNginx(*front) : 0;
    QElapsedTimer timer;
    timer.start();
    const CurlUse first = runCurl(releaseConfig, false);
    const CurlUse second = runCurl(configPath, true);
    // What a durable install needs on top: the files on the disk (the launcher flushes them before it
    // writes its index), as `sync -f` on the folder does.
    const double curlEnded = timer.nsecsElapsed() / 1e9;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 || ::syncfs(folderFd) != 0)
        fail(QStringLiteral("cannot flush %1").arg(folder));
    ::close(folderFd);
    Measure m;
    m.wall = timer.nsecsElapsed() / 1e9;
    m.syncWall = m.wall - curlEnded;
    m.cpu = first.cpu + second.cpu;
    m.peakKb = std::max(first.peakKb, second.peakKb);
    m.minorFaults = first.minorFaults + second.minorFaults;
    m.service = serviceUse(service.pid()) - serviceBefore;
    m.frontCpu = front ? cpuOfNginx(*front) - frontBefore : 0;
    m.files = manifest.files.size();
    for (const PatchFile& file : manifest.files) {
        if (QFileInfo(QDir(folder).filePath(file.sha256)).size() != file.size)
            fail(QStringLiteral("curl's copy of %1 has the wrong size").arg(file.path));
        m.bytes += file.size;
    }
    return m;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printRun(const char* who, const char* round, const Measure& m)
{
    std::printf("  %-5s %-6s %6.2f s %5.0f MB/s  cpu %5.2f s  peak %5.1f MB  %4ldk faults  service cpu %4.2f s", who,
                round, m.wall, m.bytes / m.wall / 1e6, m.cpu, m.peakKb / 1024.0, m.minorFaults / 1000, m.service.cpu);
    if (m.planWall > 0)
        std::printf("  latest and plan %.2f s", m.planWall);
    if (m.tail > 0)
        std::printf("  after the last byte %.2f s", m.tail);
    if (m.syncWall > 0)
        std::printf("  of which sync %.2f s", m.syncWall);
    std::printf("\n");
    std::fflush(stdout);
}

// Publishes `from` as `version` into `root` with the benchmark's key; the wall time it took.
double publishRelease(const QString& keyFile, const QString& from, const QString& root, const char* version,
                      const QStringList& extra)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray published =
        runProgram(QStringLiteral(QUENHOLT_PUBLISH),
                   QStringList{QStringLiteral("release"), QStringLiteral("--key"), keyFile, QStringLiteral("--from"),
                               from, QStringLiteral("--to"), root, QStringLiteral("--version"), QLatin1String(version),
                               QStringLiteral("--executable"), QStringLiteral("bin/veldspire")} +
                       extra);
    const double wall = timer.nsecsElapsed() / 1e9;
    // Its first line sums the release up; the lines after it go through each file.
    std::printf("publish %s %s (%.1f s): %s\n", version, qPrintable(extra.join(u' ')), wall,
                published.left(published.indexOf('\n')).constData());
    return wall;
}

// What an update fetched by each way (the first the plan tries for each file; a fallback would make
// the bytes received differ from their sum), its time and memory.
void printUpdate(const char* what, const Measure& u, const UpdatePlan& plan, std::size_t changedFiles,
                 qint64 changedBytes)
{
    std::map<QString, std::pair<std::size_t, qint64>> byWay;
    qint64 sum = 0;
    for (const PatchFile& file : plan.files) {
        const FileWay way = plan.waysFor(file).front();
        const QString name = way.kind == FileWay::Kind::whole   ? QStringLiteral("whole")
                             : way.kind == FileWay::Kind::delta ? QStringLiteral("delta")
                                                                : PatchEncoding::nameOf(way.encoding->kind);
        ++byWay[name].first;
        byWay[name].second += way.size;
        sum += way.size;
        if (file.size >= (100 << 20))
            std::printf("%s: %s (%.1f MB) by %s, %.3f MB\n", what, qPrintable(file.path), file.size / 1e6,
                        qPrintable(name), way.size / 1e6);
    }
    std::printf("%s: %zu files to fetch;", what, plan.files.size());
    for (const auto& [name, counted] : byWay)
        std::printf(" %s %zu files %.3f MB;", qPrintable(name), counted.first, counted.second / 1e6);
    std::printf(" sum %.3f MB; received %.3f MB (%s); the service read %.1f MB of release files; changed files "
                "whole: %zu files, %.1f MB\n",
                sum / 1e6, u.bytes / 1e6, sum == u.bytes ? "the same" : "NOT the same: a way fell back",
                u.service.readBytes / 1e6, changedFiles, changedBytes / 1e6);
    std::printf("%s: %.2f s (of which latest and plan %.2f s), cpu %.2f s, %ldk faults, service cpu %.2f s\n", what,
                u.wall, u.planWall, u.cpu, u.minorFaults / 1000, u.service.cpu);
    std::printf("%s: peak resident %.1f MB (goal <= 120 MB)", what, u.peakKb / 1024.0);
    if (u.sampledPeak)
        std::printf("; sampled every 2 ms: at the highest sample %.1f MB = %.1f MB anonymous + %.1f MB file pages "
                    "(mapped files: the old file a patch reads, the program); at most %.1f MB anonymous, %.1f MB "
                    "file pages",
                    u.sampledPeak->rssKb / 1024.0, u.sampledPeak->anonKb / 1024.0, u.sampledPeak->fileKb / 1024.0,
                    u.mostAnonKb / 1024.0, u.mostFileKb / 1024.0);
    std::printf("\n");
    std::fflush(stdout);
}

struct Arguments {
    QString tree;
    QString next;
    int rounds = 5;
    std::optional<test::ImpairedLinkSettings> link;
    QString linkText;
    bool nginx = false;
};

// "open=1000,latency=20,cap=20": the link's settings (milliseconds, milliseconds, MB/s).
test::ImpairedLinkSettings parseLink(const QString& text)
{
    test::ImpairedLinkSettings link;
    for (const QString& item : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(u'=');
        bool ok = false;
        const long long value = pair.size() == 2 ? pair[1].toLongLong(&ok) : 0;
        if (!ok || value < 0)
            fail(QStringLiteral("cannot read the link setting %1").arg(item));
        if (pair[0] == u"open")
            link.openDelay = std::chrono::milliseconds(value);
        else if (pair[0] == u"latency")
            link.latency = std::chrono::milliseconds(value);
        else if (pair[0] == u"cap")
            link.toClientBytesPerSecond = value * 1'000'000;
        else
            fail(QStringLiteral("unknown link setting %1").arg(pair[0]));
    }
    return link;
}

Arguments parseArguments(const QStringList& args)
{
    Arguments a;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--next" && i + 1 < args.size())
            a.next = QFileInfo(args[++i]).absoluteFilePath();
        else if (args[i] == u"--rounds" && i + 1 < args.size())
            a.rounds = std::max(1, args[++i].toInt());
        else if (args[i] == u"--default-allocator")
            continue; // read in main()
        else if (args[i] == u"--nginx")
            a.nginx = true;
        else if (args[i] == u"--link" && i + 1 < args.size()) {
            a.linkText = args[++i];
            a.link = parseLink(a.linkText);
        } else if (a.tree.isEmpty() && !args[i].startsWith(u'-'))
            a.tree = QFileInfo(args[i]).absoluteFilePath();
        else
            fail(QStringLiteral("unknown argument %1").arg(args[i]));
    }
    if (a.tree.isEmpty())
        fail(QStringLiteral(
            "usage: quenholt-installbench <tree> [--next <next tree>] [--rounds N] [--default-allocator] "
            "[--link open=MS,latency=MS,cap=MB] [--nginx]"));
    if (a.nginx && a.link)
        fail(QStringLiteral("--nginx and --link are measured one at a time"));
    return a;
}

void run(const Arguments& args)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/quenholt-installbench-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot make a temporary folder"));
    const QString dataFolder = work.filePath(QStringLiteral("data"));
    const QString releaseRoot = dataFolder + QStringLiteral("/releases/") + QLatin1String(systemName);
    const QString keyFile = work.filePath(QStringLiteral("release.key"));
    const QString ours = work.filePath(QStringLiteral("installed"));
    const QString theirs = work.filePath(QStringLiteral("curl"));
    const QString curlConfig = work.filePath(QStringLiteral("curl.config"));
    std::printf("work folder: %s\n", qPrintable(work.path()));

    QElapsedTimer timer;
    timer.start();
    const Tree tree = hashTree(args.tree); // also brings the tree into the page cache
    const qint64 bytes = bytesOf(tree);
    std::printf("tree: %zu files, %.2f GB (hashed in %.1f s)\n", tree.size(), bytes / 1e9, timer.nsecsElapsed() / 1e9);
    timer.restart();
    const qint64 zstdBytes = zstdReferenceBytes(args.tree, tree);
    std::printf("zstd -19 of each file (raw where that saves under 3%%): %.1f MB (%.1f s, cached by content)\n",
                zstdBytes / 1e6, timer.nsecsElapsed() / 1e9);

    const QString publicKey =
        QString::fromLatin1(
            runProgram(QStringLiteral(QUENHOLT_PUBLISH), {QStringLiteral("keygen"), QStringLiteral("--out"), keyFile}))
            .trimmed();
    publishRelease(keyFile, args.tree, releaseRoot, "1", {});

    Service service(dataFolder);
    std::printf("service: %s (pid %lld)\n", qPrintable(service.address.toString()), service.pid());
    // Both sides fetch the release through the same link: the service's loopback or the impaired one.
    std::unique_ptr<test::ImpairedLink> link;
    QUrl root = service.releaseRoot();
    if (args.link) {
        link = std::make_unique<test::ImpairedLink>("127.0.0.1", quint16(service.address.port()), *args.link);
        QUrl relayed = service.address;
        relayed.setPort(link->port());
        root = resolveAddress(relayed, gameReleaseRoot());
        std::printf("link: %s, through 127.0.0.1:%u\n", qPrintable(args.linkText), unsigned(link->port()));
    }

    // Through nginx, when asked: the same data folder served by nginx with the recipe, in front of
    // the same service. Our installer trusts its authority as it trusts any that SSL_CERT_FILE names,
    // curl as it trusts any in CURL_CA_BUNDLE.
    test::ThrowawayAuthority authority;
    test::Nginx nginx;
    std::optional<test::ScopedEnvironment> trust;
    QUrl nginxRoot;
    if (args.nginx) {
        if (test::Nginx::program().isEmpty())
            fail(QStringLiteral("--nginx: nginx is not installed (scripts/setup installs it)"));
        if (!authority.make())
            fail(authority.error());
        if (!nginx.start({QStringLiteral(QUENHOLT_NGINX_RECIPE), dataFolder + QStringLiteral("/releases"),
                          quint16(service.address.port()), 0},
                         authority))
            fail(nginx.error());
        trust.emplace(std::vector<std::pair<const char*, QByteArray>>{
            {"SSL_CERT_FILE", QFile::encodeName(authority.authorityFile())},
            {"CURL_CA_BUNDLE", QFile::encodeName(authority.authorityFile())}});
        nginxRoot = resolveAddress(nginx.baseUrl(), gameReleaseRoot());
        std::printf("nginx: %s (pid %lld), recipe %s\n", qPrintable(nginx.baseUrl().toString()), nginx.pid(),
                    QUENHOLT_NGINX_RECIPE);
    }

    // Warm-up: each side once, each result checked.
    std::printf("fresh install, %d rounds after one warm-up each (6 at once on both sides):\n", args.rounds);
    Manifest manifest;
    emptyFolder(ours);
    const Measure warmOurs = installWithPatcher(service, root, ours, publicKey, &manifest);
    printRun("ours", "warm", warmOurs);
    // The install fetches each file the way with the fewest bytes (its compressed form, where there is one).
    const qint64 wire = warmOurs.planned;
    if (warmOurs.bytes != wire || warmOurs.files != tree.size())
        fail(QStringLiteral("the install fetched %1 bytes in %2 files; the plan has %3 in %4")
                 .arg(warmOurs.bytes)
                 .arg(warmOurs.files)
                 .arg(wire)
                 .arg(tree.size()));
    requireSameTree(ours, tree, "fresh install");
    emptyFolder(theirs);
    printRun("curl", "warm", fetchWithCurl(service, root, manifest, theirs, curlConfig));
    if (args.nginx) {
        emptyFolder(ours);
        const Measure warmNginx = installWithPatcher(service, nginxRoot, ours, publicKey, nullptr, &nginx);
        printRun("ours", "nginx", warmNginx);
        requireSameTree(ours, tree, "fresh install through nginx");
        emptyFolder(theirs);
        printRun("curl", "nginx", fetchWithCurl(service, nginxRoot, manifest, theirs, curlConfig, &nginx));
    }

    std::vector<double> ourWall, ourCpu, curlWall, curlSyncWall, curlCpu, ourServiceCpu, curlServiceCpu;
    std::vector<double> ourServiceRead;
    std::vector<double> ourNginxWall, ourNginxCpu, curlNginxWall, ourNginxServiceCpu, ourNginxFrontCpu,
        curlNginxFrontCpu;
    long ourPeakKb = 0, curlPeakKb = 0;
    for (int round = 1; round <= args.rounds; ++round) {
        const QByteArray name = QByteArray::number(round);
        emptyFolder(ours);
        const Measure o = installWithPatcher(service, root, ours, publicKey);
        printRun("ours", name.constData(), o);
        if (o.bytes != wire)
            fail(QStringLiteral("the install fetched %1 bytes, not %2").arg(o.bytes).arg(wire));
        emptyFolder(theirs);
        const Measure c = fetchWithCurl(service, root, manifest, theirs, curlConfig);
        printRun("curl", name.constData(), c);
        ourWall.push_back(o.wall);
        ourCpu.push_back(o.cpu);
        ourServiceCpu.push_back(o.service.cpu);
        ourServiceRead.push_back(double(o.service.readBytes));
        ourPeakKb = std::max(ourPeakKb, o.peakKb);
        curlWall.push_back(c.wall - c.syncWall);
        curlSyncWall.push_back(c.wall);
        curlCpu.push_back(c.cpu);
        curlServiceCpu.push_back(c.service.cpu);
        curlPeakKb = std::max(curlPeakKb, c.peakKb);
        if (!args.nginx)
            continue;
        const QByteArray nginxName = name + " nginx";
        emptyFolder(ours);
        const Measure on = installWithPatcher(service, nginxRoot, ours, publicKey, nullptr, &nginx);
        printRun("ours", nginxName.constData(), on);
        if (on.bytes != wire)
            fail(QStringLiteral("the install through nginx fetched %1 bytes, not %2").arg(on.bytes).arg(wire));
        emptyFolder(theirs);
        const Measure cn = fetchWithCurl(service, nginxRoot, manifest, theirs, curlConfig, &nginx);
        printRun("curl", nginxName.constData(), cn);
        ourNginxWall.push_back(on.wall);
        ourNginxCpu.push_back(on.cpu);
        ourNginxServiceCpu.push_back(on.service.cpu);
        ourNginxFrontCpu.push_back(on.frontCpu);
        curlNginxWall.push_back(cn.wall);
        curlNginxFrontCpu.push_back(cn.frontCpu);
        ourPeakKb = std::max(ourPeakKb, on.peakKb);
    }
    emptyFolder(theirs);

    const double gb = bytes / 1e9;
    std::printf("fresh install, bytes: %.1f MB received by the installer, %.1f MB of release files read by the "
                "service (median); the files %.1f MB raw (curl fetches them so), %.1f MB as zstd -19: ours %.4fx of "
                "zstd -19 (goal <= 1.0x), %.3fx of raw\n",
                wire / 1e6, median(ourServiceRead) / 1e6, bytes / 1e6, zstdBytes / 1e6, double(wire) / zstdBytes,
                double(wire) / bytes);
    std::printf("fresh install (medians of %d): ours %.2f s (%.0f MB/s of files), curl %.2f s (%.0f MB/s): %.2fx "
                "curl's wall time (goal <= %s); curl and then sync -f of its folder %.2f s: ours %.2fx of that "
                "(goal <= 1.0x)\n",
                args.rounds, median(ourWall), bytes / median(ourWall) / 1e6, median(curlWall),
                bytes / median(curlWall) / 1e6, median(ourWall) / median(curlWall), args.link ? "1.1x" : "1.0x",
                median(curlSyncWall), median(ourWall) / median(curlSyncWall));
    std::printf("CPU per GB: ours %.2f s, curl %.2f s (%.2fx); the service's: %.2f s with ours, %.2f s with curl\n",
                median(ourCpu) / gb, median(curlCpu) / gb, median(ourCpu) / median(curlCpu), median(ourServiceCpu) / gb,
                median(curlServiceCpu) / gb);
    std::printf("peak resident memory: ours %.1f MB (goal <= 120 MB), curl %.1f MB\n", ourPeakKb / 1024.0,
                curlPeakKb / 1024.0);
    if (args.link && args.link->toClientBytesPerSecond > 0) {
        const double limit = double(bytes) / double(args.link->toClientBytesPerSecond);
        std::printf("physical limit of the raw bytes at the cap: %.2f s; ours %.3fx of it (goal <= 1.0x: ours moves "
                    "%.1f MB, not %.1f MB), curl %.3fx, curl and sync %.3fx\n",
                    limit, median(ourWall) / limit, wire / 1e6, bytes / 1e6, median(curlWall) / limit,
                    median(curlSyncWall) / limit);
    }
    if (args.nginx) {
        std::printf("through nginx (HTTPS, HTTP/2; medians of %d): ours %.2f s (%.0f MB/s), %.2fx ours from the "
                    "service directly; curl %.2f s: ours %.2fx curl's\n",
                    args.rounds, median(ourNginxWall), bytes / median(ourNginxWall) / 1e6,
                    median(ourNginxWall) / median(ourWall), median(curlNginxWall),
                    median(ourNginxWall) / median(curlNginxWall));
        std::printf("through nginx, CPU per GB: ours %.2f s; nginx %.2f s with ours, %.2f s with curl; the service "
                    "(token checks only) %.2f s with ours\n",
                    median(ourNginxCpu) / gb, median(ourNginxFrontCpu) / gb, median(curlNginxFrontCpu) / gb,
                    median(ourNginxServiceCpu) / gb);
    }

    if (args.next.isEmpty())
        return;

    // The update: the next tree as version 2 with deltas and encodings against version 1, into the
    // same root; and beside it, the same two releases published with deltas only (--no-encodings)
    // into a second root, served by a second service, installed and updated the same way.
    const Tree next = hashTree(args.next);
    qint64 changedBytes = 0;
    std::size_t changedFiles = 0;
    for (const auto& [path, file] : next) {
        const auto before = tree.find(path);
        if (before == tree.end() || before->second.sha256 != file.sha256) {
            changedBytes += file.size;
            ++changedFiles;
        }
    }
    const double publishNext =
        publishRelease(keyFile, args.next, releaseRoot, "2", {QStringLiteral("--previous"), releaseRoot});

    ::sync();
    Manifest nextManifest;
    UpdatePlan nextPlan;
    const Measure u = installWithPatcher(service, root, ours, publicKey, &nextManifest, nullptr, &nextPlan, true);
    printUpdate("update", u, nextPlan, changedFiles, changedBytes);
    requireSameTree(ours, next, "update");
    std::printf("update: the installed folder equals the next tree\n");

    const QString deltaOnlyData = work.filePath(QStringLiteral("data-deltas-only"));
    const QString deltaOnlyRoot = deltaOnlyData + QStringLiteral("/releases/") + QLatin1String(systemName);
    const QString deltaOnlyFolder = work.filePath(QStringLiteral("installed-deltas-only"));
    const QStringList noEncodings{QStringLiteral("--no-encodings")};
    publishRelease(keyFile, args.tree, deltaOnlyRoot, "1", noEncodings);
    Service deltaOnlyService(deltaOnlyData);
    QUrl deltaOnlyUrl = deltaOnlyService.releaseRoot();
    std::unique_ptr<test::ImpairedLink> deltaOnlyLink;
    if (args.link) {
        deltaOnlyLink =
            std::make_unique<test::ImpairedLink>("127.0.0.1", quint16(deltaOnlyService.address.port()), *args.link);
        QUrl relayed = deltaOnlyService.address;
        relayed.setPort(deltaOnlyLink->port());
        deltaOnlyUrl = resolveAddress(relayed, gameReleaseRoot());
    }
    emptyFolder(deltaOnlyFolder);
    installWithPatcher(deltaOnlyService, deltaOnlyUrl, deltaOnlyFolder, publicKey);
    emptyFolder(theirs); // nothing to flush from curl's runs during the next publish's timing
    const double publishDeltaOnly = publishRelease(
        keyFile, args.next, deltaOnlyRoot, "2", noEncodings + QStringList{QStringLiteral("--previous"), deltaOnlyRoot});
    ::sync();
    UpdatePlan deltaOnlyPlan;
    const Measure d = installWithPatcher(deltaOnlyService, deltaOnlyUrl, deltaOnlyFolder, publicKey, nullptr, nullptr,
                                         &deltaOnlyPlan, true);
    printUpdate("update, deltas only", d, deltaOnlyPlan, changedFiles, changedBytes);
    requireSameTree(deltaOnlyFolder, next, "update with deltas only");
    std::printf("update: on the wire %.1f MB with encodings, %.1f MB with deltas only (%.3fx)\n", u.bytes / 1e6,
                d.bytes / 1e6, double(u.bytes) / double(d.bytes));
    std::printf("publish next: %.1f s with encodings, %.1f s with deltas only: %.2fx (goal <= 4x)\n", publishNext,
                publishDeltaOnly, publishNext / publishDeltaOnly);
    measureApply(nextManifest, tree, args.tree, releaseRoot, work.filePath(QStringLiteral("rebuilt")));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // As the launcher does at start.
    if (!app.arguments().contains(QStringLiteral("--default-allocator")))
        tuneAllocatorForStreaming();
    try {
        run(parseArguments(app.arguments()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenholt-installbench: %s\n", e.what());
        return 1;
    }
    return 0;
}
