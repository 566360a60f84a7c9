#pragma once

// Launcher bundles as the studio makes them (a real folder layout, signed file by file, zipped) and
// launcher releases published with them on the development service.

#include "installer/releasefixture.h"

#include "buildconstants.h"
#include "self_update/bundlecheck.h"
#include "self_update/selfupdater.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>

namespace quenholt::test {

inline QString infoPlist(const QString& version)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>CFBundleIdentifier</key>\n\t<string>%1</string>\n"
                          "\t<key>CFBundleShortVersionString</key>\n\t<string>%2</string>\n"
                          "</dict>\n</plist>\n")
        .arg(QString::fromUtf8(build::bundleIdentifier), version);
}

// A launcher bundle whose program writes `started` into the file `record` when it runs, signed
// with `key` when one is given.
inline void writeBundle(const QString& bundle, const QString& version, const QString& record, const TestKey* key)
{
    const QString program = bundle + QStringLiteral("/Contents/MacOS/Quenholt Launcher");
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist(version).toUtf8());
    writeFile(program, "#!/bin/sh\necho started > '" + record.toUtf8() + "'\n");
    setOwnerExecutable(program, true);
    if (!key)
        return;
    Json files = Json::object();
    QDirIterator walk(bundle, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        files[QDir(bundle).relativeFilePath(path).toStdString()] = hexSha256(readFile(path)).toStdString();
    }
    const QByteArray resources = toJsonBytes(Json{{"files", files}});
    writeFile(bundle + u'/' + QLatin1String(codeResourcesPath), resources);
    writeFile(bundle + u'/' + QLatin1String(codeResourcesSignaturePath), key->sign(resources).toLatin1() + '\n');
}

inline bool zipBundle(const QString& folder, const QString& archive)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStandardPaths::findExecutable(QStringLiteral("zip")),
              {QStringLiteral("-qry"), archive, SelfUpdater::bundleName});
    return zip.waitForFinished(60'000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// Publishes launcher `version` with `minimum` in the launcher's release root `releases`; with
// `withArchive` false only the release pointer. The new bundle's program writes into `record` when it
// runs. False when the archive could not be made.
inline bool publishLauncher(ReleaseFixture& release, const QString& releases, const QString& version,
                            const QString& minimum, bool withArchive, const QString& record)
{
    writeFile(releases + QStringLiteral("/latest.json"),
              toJsonBytes(Json{{"version", version.toStdString()}, {"minimum", minimum.toStdString()}}));
    if (!withArchive)
        return true;
    const QString studio = release.dir.filePath(QStringLiteral("studio"));
    writeBundle(studio + u'/' + SelfUpdater::bundleName, version, record, &release.key);
    const QString archive = release.dir.filePath(QStringLiteral("launcher.zip"));
    if (!zipBundle(studio, archive))
        return false;
    const QByteArray bytes = readFile(archive);
    const QString hash = hexSha256(bytes);
    writeFile(releases + QStringLiteral("/blobs/") + hash, bytes);
    const Json file{
        {"path", SelfUpdater::archiveName.toStdString()}, {"size", bytes.size()}, {"sha256", hash.toStdString()}};
    const QByteArray manifest = toJsonBytes(Json{{"version", version.toStdString()},
                                                 {"executable", SelfUpdater::archiveName.toStdString()},
                                                 {"files", Json::array({file})},
                                                 {"channel", "launcher"},
                                                 {"platform", systemName}});
    const QString path = releases + QStringLiteral("/manifests/") + version + QStringLiteral(".json");
    writeFile(path, manifest);
    writeFile(path + QStringLiteral(".sig"), release.key.sign(manifest).toLatin1() + '\n');
    return true;
}

} // namespace quenholt::test
