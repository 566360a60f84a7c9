#pragma once

// From the studio to the player's folder: the release tool run as the studio runs it, game-like
// content to publish, and the installer bringing a folder to the latest release as the game update
// does. A test that includes this defines QUENHOLT_PUBLISH, the release tool's path.

#include "installertesting.h"

#include <QDirIterator>
#include <QProcess>
#include <QStringList>

#include <map>

namespace quenholt::test {

struct PublisherRun {
    int exitCode = -1; // -1: it did not end in time, or crashed
    QByteArray out;
    QByteArray err;
};

inline PublisherRun runPublisher(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUENHOLT_PUBLISH), arguments);
    PublisherRun run;
    if (!process.waitForFinished(120'000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Every file under `root` but the installer's own index, by relative path.
inline std::map<QString, QByteArray> treeOf(const QString& root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative != QStringLiteral(".installed.json"))
            files.emplace(relative, readFile(path));
    }
    return files;
}

// Brings the patcher's folder to the latest release as the game update does: latest, plan, apply.
inline Outcome<Done> installLatest(Patcher& patcher)
{
    const auto latest = await(patcher.latest());
    if (!latest.ok())
        return Outcome<Done>{std::nullopt, latest.error};
    const auto plan = await(patcher.plan(*latest.value));
    if (!plan.ok())
        return Outcome<Done>{std::nullopt, plan.error};
    return await(patcher.apply(*plan.value, {}, {}, {}));
}

} // namespace quenholt::test
