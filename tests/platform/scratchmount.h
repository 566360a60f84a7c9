#pragma once

// Mounts a small file system on a folder for the length of a test, where this machine allows it
// (as root, with the kernel's support for the file-system type). Tests skip when it does not.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <memory>

namespace quenholt::test {

// How a helper program run from a test went.
struct HelperRun {
    bool ok = false; // started and exited with 0
    QString why;     // when not ok: what the program said, or why it did not run
};

inline HelperRun runHelper(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000))
        return {false, program + QStringLiteral(": ") + process.errorString()};
    const QString said = QString::fromUtf8(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {false, program + QStringLiteral(" failed: ") + said};
    return {true, {}};
}

// A file system mounted at a folder, unmounted again when this goes.
class ScratchMount {
public:
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount()
    {
        if (!runHelper(QStringLiteral("umount"), {m_mountPoint}).ok)
            runHelper(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    }

    // A small tmpfs with the given mount options (for instance "ro"); `why` says why not when it fails.
    static std::unique_ptr<ScratchMount> tmpfs(const QString& mountPoint, const QString& options, QString* why)
    {
        if (!QDir().mkpath(mountPoint)) {
            *why = QStringLiteral("cannot make the mount point");
            return nullptr;
        }
        const HelperRun run = runHelper(QStringLiteral("mount"),
                                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                         QStringLiteral("size=1m,") + options, QStringLiteral("tmpfs"), mountPoint});
        if (!run.ok) {
            *why = run.why;
            return nullptr;
        }
        return std::unique_ptr<ScratchMount>(new ScratchMount(mountPoint));
    }

    // A FAT file system in a 4 MiB image file, mounted through a loop device.
    static std::unique_ptr<ScratchMount> vfat(const QString& image, const QString& mountPoint, QString* why)
    {
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"),
                                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (mkfs.isEmpty()) {
            *why = QStringLiteral("mkfs.vfat is not installed");
            return nullptr;
        }
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(4 * 1024 * 1024)) {
            *why = QStringLiteral("cannot make the image file");
            return nullptr;
        }
        file.close();
        HelperRun run = runHelper(mkfs, {image});
        if (run.ok && !QDir().mkpath(mountPoint))
            run = {false, QStringLiteral("cannot make the mount point")};
        if (run.ok)
            run = runHelper(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint});
        if (!run.ok) {
            *why = run.why;
            return nullptr;
        }
        return std::unique_ptr<ScratchMount>(new ScratchMount(mountPoint));
    }

private:
    explicit ScratchMount(QString mountPoint)
        : m_mountPoint(std::move(mountPoint))
    {
    }

    QString m_mountPoint;
};

} // namespace quenholt::test
