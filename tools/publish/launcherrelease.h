#pragma once

// Publishing the launcher itself: its bundle is signed file by file (CodeResources.json and its
// signature inside the bundle), packed as "Quenholt Launcher.zip" and published as a one-file release
// of the channel "launcher", with a release pointer that also names the oldest launcher still allowed
// to run.

#include "buildconstants.h"
#include "publish/progress.h"
#include "publish/release.h"

#include <QString>

#include <optional>

class QCommandLineParser;

namespace quenholt::publish {

// The name of the launcher's bundle folder, of the program inside it and of its release archive.
inline constexpr const char* launcherBundleName = "Quenholt Launcher.app";
inline constexpr const char* launcherProgramPath = "Contents/MacOS/Quenholt Launcher";
inline constexpr const char* launcherArchiveName = "Quenholt Launcher.zip";
inline constexpr const char* launcherChannel = "launcher";

struct LauncherReleaseOptions {
    QString keyFile;                // PEM private key
    QString bundle;                 // the "Quenholt Launcher.app" folder
    QString to;                     // the launcher's release root of this system
    QString version;                // must be the bundle's CFBundleShortVersionString exactly
    std::optional<QString> minimum; // the oldest launcher still allowed to run; none: this version
    QString bundleId = QString::fromUtf8(build::bundleIdentifier);
    // The tools that pack the archive and unpack it again for the final check, found on PATH when
    // given by name.
    QString zipProgram = QStringLiteral("zip");
    QString unzipProgram = QStringLiteral("unzip");
};

struct LauncherReleaseSummary {
    int bundleFiles = 0;               // regular files listed in CodeResources.json
    bool codeResourcesWritten = false; // false: the bundle was already signed so with this key
    qint64 archiveSize = 0;
    ReleaseSummary release;                // what publishing the archive did
    QString pointerVersion;                // what latest.json names afterwards
    std::optional<QString> pointerMinimum; // its "minimum", when it names one
};

// Whether `version` is a launcher version in its plain text form: three decimal whole numbers without
// leading zeros joined by ".".
bool isLauncherVersionText(const QString& version);

// Checks the bundle (its Info.plist names `version` and `bundleId` exactly; only folders, regular files
// and links that stay inside it; the program is there and runnable), signs it, packs it and publishes
// the archive under `to`. latest.json then holds "version" and, when given, "minimum" (when it names
// another version, as after publishing an older version again, it is left alone). Every refusal of the
// bundle or the options is a PublishError raised before anything is written; only the release root's
// own refusal (the version already published with another bundle) comes after the bundle was signed.
// A version already published with the same bundle changes nothing.
LauncherReleaseSummary publishLauncherRelease(const LauncherReleaseOptions& options, const ProgressFn& progress = {});

// The options of "quenholt-publish launcher-release" from its command line: --key, --bundle, --to and
// --version, and --minimum and --bundle-id when they are given.
LauncherReleaseOptions launcherReleaseOptionsFrom(const QCommandLineParser& parser);

// The line the program prints once the launcher has been published.
QString launcherReleaseReport(const LauncherReleaseOptions& options, const LauncherReleaseSummary& summary);

} // namespace quenholt::publish
