#include "platform/gamefolder.h"

#include "common/failure.h"
#include "common/log.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quenholt {

namespace {

// An empty file made in the chosen folder and deleted again at once.
const char* const writeTestName = ".quenholt-write-test";

std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromNative(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

[[noreturn]] void fail(const std::string& what, const QString& path, const std::error_code& error)
{
    throw FileSystemError(what + " " + path.toStdString() + ": " + error.message());
}

// From the last "." on; a name whose only "." is its first character has none.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot);
}

// Absolute (against the working folder) and normalised: no ".", "..", repeated or trailing "/".
QString normalised(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

// Equal or inside, comparing whole path components, case-sensitively.
bool isSameOrInside(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// All four are normalised absolute paths.
bool isInsideLauncher(const QString& target, const QString& launcher, const QString& home, const QString& defaultFolder)
{
    if (isSameOrInside(target, launcher))
        return true;
    return isSameOrInside(target, home) && !isSameOrInside(target, defaultFolder);
}

// Whether the folder exists and holds any entry, hidden ones included.
bool hasEntries(const QString& folder)
{
    const std::filesystem::path path = nativePath(folder);
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error)
        fail("could not look at", folder, error);
    if (!exists)
        return false;
    std::filesystem::directory_iterator entries(path, error);
    if (error)
        fail("could not list", folder, error);
    return entries != std::filesystem::directory_iterator();
}

void createFolder(const QString& folder)
{
    std::error_code error;
    std::filesystem::create_directories(nativePath(folder), error);
    if (error)
        fail("could not create", folder, error);
}

// The path with every symbolic link resolved; fails when that cannot be done.
QString realPathOf(const QString& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(nativePath(path), error);
    if (error)
        fail("could not resolve", path, error);
    return fromNative(real);
}

void writeTest(const QString& folder)
{
    const QString file = folder + QLatin1Char('/') + QLatin1String(writeTestName);
    QFile probe(file);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError("could not write in " + folder.toStdString() + ": " + probe.errorString().toStdString());
    probe.close();
    if (!QFile::remove(file))
        throw FileSystemError("could not delete " + file.toStdString());
}

// The folder with its symbolic links resolved, or the path itself when it cannot be resolved (for
// instance when it does not exist).
QString resolved(const QString& path)
{
    try {
        return realPathOf(path);
    } catch (const FileSystemError& caught) {
        logCaught(platformLog, "resolving a folder's path", caught);
        return path;
    }
}

// The checks made on disk, in their order, on normalised absolute paths: the first problem, or none
// when the folder passed them all. Runs on a worker thread; a file-system failure is notWritable.
std::optional<FolderProblem> checkOnDisk(const QString& target, const QString& launcher, const QString& home,
                                         const QString& defaultFolder)
{
    try {
        if (hasEntries(target))
            return FolderProblem::notEmpty;
        createFolder(target);

        // The folder now exists, so a symbolic link on its way can be seen through: a new folder
        // reached through a link into the data folder is caught here.
        const QString realTarget = realPathOf(target);
        const QString realHome = resolved(home);
        const QString realDefault =
            QDir::cleanPath(realHome + QLatin1Char('/') + QDir(home).relativeFilePath(defaultFolder));
        const QString realLauncher = resolved(launcher);
        if (isInsideLauncher(realTarget, realLauncher, realHome, realDefault))
            return FolderProblem::insideLauncher;

        writeTest(target);
        return std::nullopt;
    } catch (const FileSystemError& caught) {
        logCaught(platformLog, "checking a game folder", caught);
        return FolderProblem::notWritable;
    }
}

} // namespace

std::string toText(FolderProblem problem)
{
    switch (problem) {
    case FolderProblem::notEmpty:
        return "FolderProblem.notEmpty";
    case FolderProblem::insideLauncher:
        return "FolderProblem.insideLauncher";
    case FolderProblem::notWritable:
        return "FolderProblem.notWritable";
    case FolderProblem::unsupported:
        return "FolderProblem.unsupported";
    }
    throw std::logic_error("unknown FolderProblem");
}

bool isUsablePath(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList components = path.split(QLatin1Char('/'));
    for (const QString& component : components) {
        if (extensionOf(component).compare(QLatin1String(".app"), Qt::CaseInsensitive) == 0)
            return false;
    }
    if (path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//")))
        return false;
    return true;
}

QCoro::Task<std::optional<FolderProblem>> checkGameFolder(QString folder, QString defaultFolder, QString home,
                                                          QString launcherFolder, ProtectFolder protect)
{
    if (!isUsablePath(folder))
        co_return FolderProblem::unsupported;

    const QString target = normalised(folder);
    const QString launcherPath = normalised(launcherFolder);
    const QString homePath = normalised(home);
    const QString defaultPath = normalised(defaultFolder);
    if (isInsideLauncher(target, launcherPath, homePath, defaultPath))
        co_return FolderProblem::insideLauncher;

    // Named before the co_await: g++ 12 miscompiles a lambda made inside a co_await expression.
    auto onDisk = [target, launcherPath, homePath, defaultPath] {
        return checkOnDisk(target, launcherPath, homePath, defaultPath);
    };
    const QFuture<std::optional<FolderProblem>> job = QtConcurrent::run(std::move(onDisk));
    const std::optional<FolderProblem> problem = co_await job;
    if (problem)
        co_return problem;

    const bool isPrivate = co_await protect(target);
    if (!isPrivate)
        co_return FolderProblem::notWritable;
    co_return std::nullopt;
}

} // namespace quenholt
