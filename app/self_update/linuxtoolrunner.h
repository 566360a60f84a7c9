#pragma once

#include "self_update/toolrunner.h"
#include "signing/releasesignature.h"

namespace quenholt {

// The programs the Linux runner starts (a test may put others here).
struct LinuxToolPrograms {
    QString unzip = QStringLiteral("/usr/bin/unzip");
    QString cp = QStringLiteral("/bin/cp");
};

// Linux: the same jobs with Debian's unzip and cp, a property-list reader of our own, and the code
// signature kept in the bundle's CodeResources.json (see bundlecheck.h).
class LinuxToolRunner : public ToolRunner {
public:
    // `releaseKey` is the release-signing public key that signs bundles, as for release manifests.
    explicit LinuxToolRunner(QString releaseKey = ReleaseSignature::builtInKey(), LinuxToolPrograms programs = {});

    // Lists the archive first ("unzip -Z1") and refuses it when an entry would land outside the
    // folder; then "unzip -qq -n <archive> -d <folder>"; then refuses what was unpacked when it holds
    // a link that leaves its top-level entry, or anything but folders, files and links.
    QCoro::Task<bool> unpack(QString archive, QString folder) override;
    // The check of CodeResources.json and its signature, in the background.
    QCoro::Task<bool> verifySignature(QString bundle) override;
    QCoro::Task<std::optional<QString>> plistValue(QString file, QString key) override;
    // "cp -a -T -- <from> <to>": links stay links, modes and times are kept.
    QCoro::Task<bool> copyBundle(QString from, QString to) override;
    // Starts the bundle's program, "Contents/MacOS/Quenholt Launcher", detached.
    void openBundle(QString bundle) override;

private:
    QString m_releaseKey;
    LinuxToolPrograms m_programs;
};

} // namespace quenholt
