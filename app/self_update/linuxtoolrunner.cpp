#include "self_update/linuxtoolrunner.h"

#include "common/failure.h"
#include "installer/backgroundjob.h"
#include "self_update/bundlecheck.h"
#include "self_update/propertylist.h"

#include <utility>

namespace quenholt {

namespace {

// The program inside every launcher bundle, whatever the bundle's own folder is called.
const QString bundleProgram = QStringLiteral("Contents/MacOS/Quenholt Launcher");

} // namespace

LinuxToolRunner::LinuxToolRunner(QString releaseKey, LinuxToolPrograms programs)
    : m_releaseKey(std::move(releaseKey))
    , m_programs(std::move(programs))
{
}

QCoro::Task<bool> LinuxToolRunner::unpack(QString archive, QString folder)
{
    // unzip would quietly strip "/" and "../" from such names and unpack them anyway: the archive is
    // refused before anything is written.
    const QStringList listArguments = {QStringLiteral("-Z1"), toolPathArgument(archive)};
    const ToolOutput listing = co_await runProcess(m_programs.unzip, listArguments);
    if (listing.exitCode != 0)
        co_return false;
    // One name a line. A name holding a line break shows as two lines; neither can be safe when the
    // whole name is not, since "/" and ".." never span a line break.
    for (const QString& name : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!isSafeArchiveName(name))
            co_return false;
    }

    // -n: an entry named twice is not written over the first.
    const QStringList unpackArguments = {QStringLiteral("-qq"), QStringLiteral("-n"), toolPathArgument(archive),
                                         QStringLiteral("-d"), toolPathArgument(folder)};
    const ToolOutput unpacked = co_await runProcess(m_programs.unzip, unpackArguments);
    if (unpacked.exitCode != 0)
        co_return false;
    // unzip makes links last, so nothing was written through one; where they point is checked now.
    auto checking = inBackground(&isSafeUnpackedTree, std::move(folder));
    co_return co_await std::move(checking);
}

QCoro::Task<bool> LinuxToolRunner::verifySignature(QString bundle)
{
    auto checking = inBackground(&codeResourcesHold, std::move(bundle), m_releaseKey);
    co_return co_await std::move(checking);
}

QCoro::Task<std::optional<QString>> LinuxToolRunner::plistValue(QString file, QString key)
{
    co_return propertyListFileValue(file, key);
}

QCoro::Task<bool> LinuxToolRunner::copyBundle(QString from, QString to)
{
    const QStringList arguments = {QStringLiteral("-a"), QStringLiteral("-T"), QStringLiteral("--"), from, to};
    const ToolOutput copied = co_await runProcess(m_programs.cp, arguments);
    co_return copied.exitCode == 0;
}

void LinuxToolRunner::openBundle(QString bundle)
{
    const QString program = bundle + QLatin1Char('/') + bundleProgram;
    if (!startDetachedProcess(program, {}))
        throw ToolStartError("Couldn't start " + program.toStdString());
}

} // namespace quenholt
