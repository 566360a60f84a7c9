/*
 * Picks the tool runner for the system the launcher is built for and runs command-line tools. Each
 * macOS job builds an argument list and sends it through run() or startDetached() to the free
 * functions runProcess() and startDetachedProcess(). A tool that can't be started ends in
 * ToolStartError; one that ran and failed shows only in its exit code.
 */
#include "self_update/toolrunner.h"

#include "common/failure.h"
#include "self_update/linuxtoolrunner.h"

#include <QProcess>

#include <utility>

namespace quenholt {

namespace {

const QString ditto = QStringLiteral("/usr/bin/ditto");
const QString codesign = QStringLiteral("/usr/bin/codesign");
const QString plutil = QStringLiteral("/usr/bin/plutil");
const QString open = QStringLiteral("/usr/bin/open");

} // namespace

std::shared_ptr<ToolRunner> ToolRunner::forThisSystem(QString releaseKey)
{
#if defined(Q_OS_MACOS)
    // codesign is given no key, so this one matters only to the Linux runner.
    Q_UNUSED(releaseKey);
    return std::make_shared<MacToolRunner>();
#else
    return std::make_shared<LinuxToolRunner>(std::move(releaseKey));
#endif
}

QCoro::Task<ToolOutput> runProcess(QString program, QStringList arguments)
{
    // The program name is copied, not moved, because the error message below still needs it.
    const std::optional<ToolOutput> output = co_await runTool(program, std::move(arguments));
    if (!output)
        throw ToolStartError("Couldn't start " + program.toStdString());
    co_return ToolOutput(*output);
}

bool startDetachedProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The new process outlives the launcher, so it must not hold its terminal or pipes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

QCoro::Task<bool> MacToolRunner::unpack(QString archive, QString folder)
{
    const QStringList arguments = {QStringLiteral("-x"), QStringLiteral("-k"), toolPathArgument(archive),
                                   toolPathArgument(folder)};
    co_return co_await succeeds(ditto, arguments);
}

QCoro::Task<bool> MacToolRunner::verifySignature(QString bundle)
{
    const QStringList arguments = {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"),
                                   toolPathArgument(bundle)};
    co_return co_await succeeds(codesign, arguments);
}

QCoro::Task<std::optional<QString>> MacToolRunner::plistValue(QString file, QString key)
{
    // "-o -" sends the value to standard output; without it plutil would write the result over the
    // property list itself.
    const QStringList arguments = {QStringLiteral("-extract"), key,
                                   QStringLiteral("raw"),      QStringLiteral("-o"),
                                   QStringLiteral("-"),        toolPathArgument(file)};
    const ToolOutput output = co_await run(plutil, arguments);
    if (output.exitCode != 0)
        co_return std::nullopt;
    // The text is passed on untrimmed; SelfUpdater::plistValue strips the white space around it.
    co_return std::optional<QString>(output.output);
}

QCoro::Task<bool> MacToolRunner::copyBundle(QString from, QString to)
{
    const QStringList arguments = {toolPathArgument(from), toolPathArgument(to)};
    co_return co_await succeeds(ditto, arguments);
}

void MacToolRunner::openBundle(QString bundle)
{
    // -n starts a new instance while the old launcher is still running; without it, open would
    // only bring that one forward.
    if (!startDetached(open, {QStringLiteral("-n"), toolPathArgument(bundle)}))
        throw ToolStartError("Couldn't start " + open.toStdString());
}

QCoro::Task<ToolOutput> MacToolRunner::run(QString program, QStringList arguments)
{
    co_return co_await runProcess(std::move(program), std::move(arguments));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): by value like run(), so an override may keep them
bool MacToolRunner::startDetached(QString program, QStringList arguments)
{
    return startDetachedProcess(program, arguments);
}

QCoro::Task<bool> MacToolRunner::succeeds(QString program, QStringList arguments)
{
    // A non-zero code gives false, but a tool that never started throws from run().
    const ToolOutput output = co_await run(std::move(program), std::move(arguments));
    co_return output.exitCode == 0;
}

} // namespace quenholt
