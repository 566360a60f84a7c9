// quenholt-publish: the studio's release tool.
//
//   quenholt-publish keygen --out FILE
//   quenholt-publish release --key KEYFILE --from FOLDER --to ROOT --version V --executable PATH
//                            [--previous ROOT] [--channel game] [--platform <this system>]
//
// With --previous (a release root, often the same as --to), files that the latest release there has
// at the same path with other content get binary deltas against it, where a delta saves at least a
// tenth of the file, and patches of other kinds (zstd with the old file as its reference, a
// suffix-array difference) where one is smaller than the delta, the file and its compressed form.
// Every file gets a compressed form (one zstd frame) where that saves at least 3%. --no-encodings
// publishes deltas only, as a launcher that knows nothing else expects.
//   quenholt-publish verify --root ROOT --key PUBLICKEYTEXT [--channel game] [--platform <this system>]
//   quenholt-publish launcher-release --key KEYFILE --bundle ".../Quenholt Launcher.app" --version V
//                                     --to ROOT [--minimum V] [--bundle-id ID]

#include "common/failure.h"
#include "platform/launcherplatform.h"
#include "publish/launcherrelease.h"
#include "publish/publisherror.h"
#include "publish/release.h"
#include "publish/rootcheck.h"
#include "publish/signingkey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <unistd.h>

using namespace quenholt;
using namespace quenholt::publish;

namespace {

// Runs one publishing command per call and turns its outcome into an exit status. main parses the
// whole command line once, then picks the command by its single positional argument. The command
// checks with haveAll that it got its own options and no others, copies them into an options
// struct and calls the library function that does the work. TerminalProgress feeds that function a
// callback which redraws a line on standard error, and the line is cleared before results are
// printed. A Failure thrown during a command ends up in main, which prints it and returns
// exitProblem.
constexpr int exitProblem = 1;
// For a command line refused here, before a command has begun its work. exitProblem is for work
// that was tried: a Failure, or a release that did not pass verify.
constexpr int exitUsage = 2;

// Writes UTF-8 whatever the locale. The flush keeps lines on standard output and standard error in
// the order they were written, even when standard output is a pipe and would otherwise be
// buffered.
void printLine(FILE* stream, const QString& line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A one-line progress display on a terminal's standard error, redrawn at most ten times a second;
// nothing at all when standard error is not a terminal.
class TerminalProgress {
public:
    TerminalProgress()
        : m_enabled(::isatty(STDERR_FILENO) == 1)
    {
        m_sinceDrawn.start();
    }
    // When a command throws, unwinding destroys the display before main's handler runs, so the
    // error message starts on an empty line instead of behind a half-drawn percentage.
    ~TerminalProgress() { clear(); }

    ProgressFn callback()
    {
        // An empty function, not one that does nothing: StepProgress tests for it and then hands
        // out an empty counter too, so no progress is counted or formatted.
        if (!m_enabled)
            return {};
        // The callback holds a pointer to this object, so the display must outlive the call it is
        // passed to. The commands declare it as a local before that call.
        return [this](const Progress& progress) { draw(progress); };
    }

    void clear()
    {
        if (m_drawn) {
            // Back to the start of the line, then erase to its end. The progress line has no
            // newline, so without this the next output would be appended to it.
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            m_drawn = false;
        }
    }

private:
    void draw(const Progress& progress)
    {
        const bool finished = progress.done >= progress.total;
        // The first report after construction or clear() and a report that completes a step skip
        // the time limit. With reports at 0, 40 and 120 ms the second is dropped; a completing one
        // at 130 ms is still drawn, so a step doesn't appear stuck below 100%.
        if (m_drawn && !finished && m_sinceDrawn.elapsed() < 100)
            return;
        m_sinceDrawn.restart();
        // An empty step has a total of 0 and counts as complete, which also avoids dividing by
        // zero. Multiplying before dividing keeps the fraction: 1 of 4 bytes gives 100 / 4 = 25,
        // where 1 / 4 first would give 0. The result is rounded down, so 100 appears only once
        // every byte is done.
        const int percent = progress.total > 0 ? int(progress.done * 100 / progress.total) : 100;
        std::fprintf(stderr, "\r\033[K%s: %d%% (%.1f of %.1f MB)", qPrintable(progress.step), percent,
                     double(progress.done) / 1e6, double(progress.total) / 1e6);
        std::fflush(stderr);
        m_drawn = true;
    }

    bool m_enabled;
    // True while a progress line stands on the terminal; clear() does nothing otherwise.
    bool m_drawn = false;
    QElapsedTimer m_sinceDrawn;
};

// A value name that isn't empty is what makes Qt expect a value after the option. --no-encodings
// is a plain switch, so it is built directly instead of through this helper.
QCommandLineOption option(const char* name, const char* description, const char* valueName)
{
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                              QString::fromLatin1(valueName));
}

// The command takes the options `allowed`, and those of `required` must all be given: reports the first
// fault.
bool haveAll(const QCommandLineParser& parser, const QStringList& required, const QStringList& allowed = {})
{
    for (const QString& name : parser.optionNames()) {
        // The parser knows the options of every command, so "keygen --root x" gets through parsing
        // and is only refused here.
        if (!required.contains(name) && !allowed.contains(name)) {
            printLine(stderr, QStringLiteral("quenholt-publish: this command takes no --%1").arg(name));
            return false;
        }
    }
    for (const QString& name : required) {
        // An empty value, as a script passes for an unset variable (--key ""), counts as not
        // given. Optional ones aren't checked for this here.
        if (!parser.isSet(name) || parser.value(name).isEmpty()) {
            printLine(stderr, QStringLiteral("quenholt-publish: --%1 is required").arg(name));
            return false;
        }
    }
    return true;
}

int keygen(const QCommandLineParser& parser)
{
    if (!haveAll(parser, {QStringLiteral("out")}))
        return exitUsage;
    const QString path = parser.value(QStringLiteral("out"));
    const SigningKey key = SigningKey::generate();
    // The key is stored before its public half is printed: if writing throws, no public key is
    // shown for a private key that was not saved.
    key.writeNew(path);
    // Only the key itself goes to standard output and the explanation goes to standard error, so a
    // script can capture the key by redirection.
    printLine(stdout, key.publicKeyText());
    printLine(stderr, QStringLiteral("Wrote the private key to %1 (readable by its owner only). The line above is "
                                     "the public key to build the launcher with.")
                          .arg(path));
    return 0;
}

int release(const QCommandLineParser& parser)
{
    if (!haveAll(parser,
                 {QStringLiteral("key"), QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("version"),
                  QStringLiteral("executable")},
                 {QStringLiteral("previous"), QStringLiteral("channel"), QStringLiteral("platform"),
                  QStringLiteral("no-encodings")}))
        return exitUsage;
    ReleaseOptions options;
    options.encodings = !parser.isSet(QStringLiteral("no-encodings"));
    options.keyFile = parser.value(QStringLiteral("key"));
    options.from = parser.value(QStringLiteral("from"));
    options.to = parser.value(QStringLiteral("to"));
    options.version = parser.value(QStringLiteral("version"));
    options.executable = parser.value(QStringLiteral("executable"));
    if (parser.isSet(QStringLiteral("previous"))) {
        options.previous = parser.value(QStringLiteral("previous"));
        // publishRelease takes an empty previous root to mean that there is none, so an empty
        // value let through here would silently publish without deltas.
        if (options.previous.isEmpty()) {
            printLine(stderr, QStringLiteral("quenholt-publish: --previous needs a release root"));
            return exitUsage;
        }
    }
    // Copied only when given, so that the default in ReleaseOptions stands otherwise. An
    // explicitly empty channel or platform is refused later by publishRelease, as a Failure.
    if (parser.isSet(QStringLiteral("channel")))
        options.channel = parser.value(QStringLiteral("channel"));
    if (parser.isSet(QStringLiteral("platform")))
        options.platform = parser.value(QStringLiteral("platform"));
    TerminalProgress display;
    const ReleaseSummary summary = publishRelease(options, display.callback());
    display.clear();
    // Set when the version was already signed, latest.json named a version and no blob had to be
    // written or repaired. The latest version can differ from the one asked for: running 1.0 again
    // after 1.1 leaves the pointer at 1.1.
    if (summary.unchanged) {
        printLine(stdout, QStringLiteral("version %1 is already published with this content; nothing was changed "
                                         "(latest.json names %2)")
                              .arg(options.version, summary.latestVersion));
    } else {
        printLine(stdout, QStringLiteral("published version %1: %2 files (%3 bytes), %4 with a delta (%5 bytes of "
                                         "deltas), %6 encodings (%7 bytes); %8 new blobs, %9 already there, %10 "
                                         "repaired; latest.json names %11")
                              .arg(options.version)
                              .arg(summary.files)
                              .arg(summary.bytes)
                              .arg(summary.deltas)
                              .arg(summary.deltaBytes)
                              .arg(summary.encodings)
                              .arg(summary.encodingBytes)
                              .arg(summary.blobsWritten)
                              .arg(summary.blobsPresent)
                              .arg(summary.blobsRepaired)
                              .arg(summary.latestVersion));
    }
    // What was made for each file that got anything, and what a player fetches.
    for (const FileChoice& choice : summary.choices) {
        QStringList made;
        for (const auto& [kind, size] : choice.made)
            made.append(QStringLiteral("%1 %2").arg(kind).arg(size));
        // True when something other than the plain compressed form was made, which needs the older
        // file. With zstd and one other kind, 2 > 1 holds and the update is reported as well; with
        // zstd alone, 1 > 1 does not, and only the install is.
        const bool againstPrevious = choice.made.size() > std::size_t(choice.made.count(QStringLiteral("zstd")));
        const QString fetched =
            againstPrevious ? QStringLiteral("an update fetches %1, an install %2").arg(choice.offered, choice.fresh)
                            : QStringLiteral("an install fetches %1").arg(choice.fresh);
        printLine(stdout, QStringLiteral("  %1 (%2 bytes): %3; %4")
                              .arg(choice.path)
                              .arg(choice.size)
                              .arg(made.join(QStringLiteral(", ")), fetched));
    }
    return 0;
}

int verify(const QCommandLineParser& parser)
{
    if (!haveAll(parser, {QStringLiteral("root"), QStringLiteral("key")},
                 {QStringLiteral("channel"), QStringLiteral("platform")}))
        return exitUsage;
    CheckOptions options;
    options.root = parser.value(QStringLiteral("root"));
    // Here --key is the public key's text itself, whereas for release it names the private key
    // file.
    options.key = parser.value(QStringLiteral("key"));
    if (parser.isSet(QStringLiteral("channel")))
        options.channel = parser.value(QStringLiteral("channel"));
    if (parser.isSet(QStringLiteral("platform")))
        options.platform = parser.value(QStringLiteral("platform"));
    TerminalProgress display;
    const CheckReport report = checkRelease(options, display.callback());
    display.clear();
    if (report.ok()) {
        printLine(stdout, report.summary());
        return 0;
    }
    // Problems are this command's result, so they go to standard output, one per line. A check
    // that can't be carried out and throws is reported by main on standard error, with the same
    // exit status.
    for (const QString& problem : report.problems)
        printLine(stdout, problem);
    return exitProblem;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quenholt-publish"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes release-signing keys, publishes a folder as a signed release, and checks a published release root."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("keygen, release, verify or launcher-release"));
    // Every command's options are known to the parser; each command then takes only its own.
    parser.addOptions({
        option("out", "keygen: the new private key file (must not exist yet)", "file"),
        option("key", "release: the private key file; verify: the public key text", "key"),
        option("from", "release: the folder whose files make the release", "folder"),
        option("to", "release: the release root to write into", "root"),
        option("root", "verify: the release root to check", "root"),
        option("version", "release: the version to publish", "version"),
        option("previous",
               "release: a release root (the same as --to, or another) whose latest release the new one gets binary "
               "deltas against; its manifest must verify with --key",
               "root"),
        QCommandLineOption(QStringLiteral("no-encodings"),
                           QStringLiteral("release: deltas only, no compressed files nor patches of other kinds")),
        option("executable", "release: the path of the game's executable inside the folder", "path"),
        option("channel", "release, verify: the release channel (default: game)", "channel"),
        option("platform", "release, verify: the platform (default: this system's)", "platform"),
        option("bundle",
               "launcher-release: the \"Quenholt Launcher.app\" folder to sign, pack and publish (with --key, --to "
               "and --version as for release)",
               "folder"),
        option("minimum", "launcher-release: the oldest launcher version still allowed to run (default: --version)",
               "version"),
        option("bundle-id", "launcher-release: the bundle identifier the bundle must carry (default: the launcher's)",
               "id"),
    });
    // Qt prints a message and ends the process by itself for --help, an unknown option or a
    // missing value, so the code below sees only options that parsed.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    // A stray extra word is refused as well as a missing command, so a mistyped option value isn't
    // silently ignored.
    if (positional.size() != 1) {
        printLine(stderr, parser.helpText());
        return exitUsage;
    }
    const QString& command = positional.first();
    try {
        if (command == u"keygen")
            return keygen(parser);
        if (command == u"release")
            return release(parser);
        if (command == u"verify")
            return verify(parser);
        if (command == u"launcher-release") {
            // Checked before launcherReleaseOptionsFrom reads the parser, so the required values
            // are known to be present and not empty by then.
            if (!haveAll(
                    parser,
                    {QStringLiteral("key"), QStringLiteral("bundle"), QStringLiteral("to"), QStringLiteral("version")},
                    {QStringLiteral("minimum"), QStringLiteral("bundle-id")}))
                return exitUsage;
            const LauncherReleaseOptions options = launcherReleaseOptionsFrom(parser);
            TerminalProgress display;
            const LauncherReleaseSummary summary = publishLauncherRelease(options, display.callback());
            display.clear();
            printLine(stdout, launcherReleaseReport(options, summary));
            return 0;
        }
    } catch (const Failure& failure) {
        printLine(stderr, QStringLiteral("quenholt-publish: ") + QString::fromStdString(failure.what()));
        return exitProblem;
    }
    // Every known command returns inside the try block, so only an unrecognised name gets this
    // far.
    printLine(stderr,
              QStringLiteral("quenholt-publish: unknown command \"%1\" (keygen, release, verify or launcher-release)")
                  .arg(command));
    return exitUsage;
}
