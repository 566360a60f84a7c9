#include "platform/launchersettings.h"

#include "common/durablefile.h"
#include "common/failure.h"
#include "common/json.h"
#include "common/log.h"
#include "platform/gamefolder.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <string>

namespace quenholt {

namespace {

const char* const gameFolderKey = "gameFolder";
const char* const parallelDownloadsKey = "parallelDownloads";

// The whole file, or nothing when it cannot be read.
std::optional<QByteArray> readWhole(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Gives what went wrong, or nothing when the file was replaced. Runs on a worker thread.
std::optional<std::string> writeThenReplace(const QString& file, const QByteArray& bytes)
{
    const QString parent = QFileInfo(file).path();
    if (!QDir().mkpath(parent))
        return "could not create the folder " + parent.toStdString();
    // A crash or a power loss leaves the old settings or the new ones, never an empty file.
    try {
        replaceFileDurably(file, bytes);
    } catch (const FileSystemError& failure) {
        logCaught(platformLog, "writing the settings", failure);
        return std::string(failure.what());
    }
    return std::nullopt;
}

} // namespace

LauncherSettings LauncherSettings::load(const QString& file)
{
    LauncherSettings settings;
    const std::optional<QByteArray> bytes = readWhole(file);
    if (!bytes)
        return settings;
    Json document;
    try {
        document = parseJson(*bytes); // strict UTF-8
    } catch (const FormatError& caught) {
        logCaught(platformLog, "reading the settings", caught);
        return settings;
    }
    // Anything but an object counts as an object without members.
    if (const std::optional<std::string> folder = stringIfPresent(document, gameFolderKey)) {
        const QString path = QString::fromStdString(*folder);
        if (isUsablePath(path))
            settings.gameFolder = path;
    }
    settings.parallelDownloads = boolIfPresent(document, parallelDownloadsKey).value_or(true);
    return settings;
}

QCoro::Task<void> LauncherSettings::save(QString file) const
{
    // Made before the first suspension: the settings object need not outlive the call.
    Json document = Json::object();
    if (gameFolder)
        document[gameFolderKey] = gameFolder->toStdString();
    document[parallelDownloadsKey] = parallelDownloads;
    const QByteArray bytes = toJsonBytes(document);

    // Named before the co_await: g++ 12 miscompiles a lambda made inside a co_await expression.
    auto work = [file, bytes] { return writeThenReplace(file, bytes); };
    const QFuture<std::optional<std::string>> job = QtConcurrent::run(std::move(work));
    const std::optional<std::string> failure = co_await job;
    if (failure)
        throw FileSystemError(*failure);
}

LauncherSettings LauncherSettings::copyWith(const Changes& changes) const
{
    LauncherSettings result = *this;
    if (changes.defaultFolder)
        result.gameFolder.reset();
    else if (changes.gameFolder)
        result.gameFolder = changes.gameFolder;
    if (changes.parallelDownloads)
        result.parallelDownloads = *changes.parallelDownloads;
    return result;
}

QString LauncherSettings::folderOr(const QString& defaultFolder) const
{
    return gameFolder.value_or(defaultFolder);
}

} // namespace quenholt
