// Replacing a file in one step: the new content in place and nothing else left, or, when the disk is
// full, the old content in place, nothing else left, and a failure that says the disk is full.

#include "common/durablefile.h"
#include "common/failure.h"
#include "platform/scratchmount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/statvfs.h>

using namespace quenholt;
using namespace quenholt::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDurableFile : public QObject {
    Q_OBJECT

private slots:
    void replacesTheWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        replaceFileDurably(path, "old and longer");
        replaceFileDurably(path, "new");
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
    }

    void aFullDiskKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disk"));
        QString why;
        const auto mount = ScratchMount::tmpfs(disk, QStringLiteral("size=1m"), &why);
        if (!mount)
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + why));
        const QString path = disk + QStringLiteral("/marker.txt");
        replaceFileDurably(path, "1.0");
        struct statvfs space {};
        QCOMPARE(::statvfs(QFile::encodeName(disk).constData(), &space), 0);
        const QByteArray tooBig(int(space.f_bavail * space.f_frsize) + 1, 'x');
        QVERIFY_THROWS_EXCEPTION(NoSpaceError, replaceFileDurably(path, tooBig));
        QCOMPARE(readAll(path), QByteArray("1.0"));
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{"marker.txt"});
    }

    void aFailedRenameIsAnOrdinaryFailure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("taken"));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, replaceFileDurably(path, "bytes"));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
    }
};

QTEST_GUILESS_MAIN(TestDurableFile)
#include "test_durablefile.moc"
