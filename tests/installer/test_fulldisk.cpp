// Updates into a game folder on a small file system of its own that fills up: before anything is
// fetched (the update can't fit), and while files are written (something else took the room once the
// update had started). Needs root to mount the file system; skips otherwise.

#include "blobs.h"

#include "platform/scratchmount.h"

#include <QDirIterator>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

#include <sys/statvfs.h>

using namespace quenholt;
using namespace quenholt::test;

namespace {

QByteArray bytesOf(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7 + i / 251) % 61);
    return bytes;
}

std::int64_t freeBytes(const QString& folder)
{
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(folder).constData(), &space) != 0)
        throw std::runtime_error("cannot read the free space");
    return std::int64_t(space.f_bavail) * std::int64_t(space.f_frsize);
}

// Every file under `folder`, by its path inside it.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;
    std::unique_ptr<ScratchMount> mount;
    QString disk; // the game folder: the whole of the small file system

    std::unique_ptr<Patcher> patcher(int downloadsAtOnce)
    {
        PatcherOptions options;
        options.downloadsAtOnce = downloadsAtOnce;
        options.releaseKey = f->key.publicKey();
        return std::make_unique<Patcher>(f->releaseRoot(), nullptr, disk, fixedToken(f->accessToken),
                                         std::move(options));
    }

    // Plans and applies `manifest`; `onFile` runs when each file's fetch starts.
    Outcome<Done> update(const Manifest& manifest, int downloadsAtOnce, Patcher::FileFn onFile = {})
    {
        auto installer = patcher(downloadsAtOnce);
        const auto plan = await(installer->plan(manifest));
        if (!plan.ok())
            return Outcome<Done>{std::nullopt, plan.error};
        return await(installer->apply(*plan.value, {}, std::move(onFile), {}));
    }

    std::string blobPath(const QString& sha256) const
    {
        return ReleaseFixture::servedPath(QStringLiteral("blobs/") + sha256);
    }

private slots:
    void init()
    {
        f = std::make_unique<ReleaseFixture>();
        disk = f->dir.filePath(QStringLiteral("disk"));
        QString why;
        mount = ScratchMount::tmpfs(disk, QStringLiteral("size=1m"), &why);
        if (!mount)
            QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + why));
    }
    void cleanup()
    {
        mount.reset();
        f.reset();
    }

    // The disk fills up after the update started: it ends as a full disk with no partial file left,
    // the installed files and the index as they were; once there is room again, it completes.
    void fillsUpWhileWriting_data()
    {
        QTest::addColumn<int>("downloadsAtOnce");
        QTest::addColumn<bool>("byDelta");
        QTest::newRow("one download at a time") << 1 << false;
        QTest::newRow("six downloads at once") << 6 << false;
        QTest::newRow("a file rebuilt from its delta") << 1 << true;
    }
    void fillsUpWhileWriting()
    {
        QFETCH(int, downloadsAtOnce);
        QFETCH(bool, byDelta);
        const QByteArray oldA = bytesOf(150'000, 'a');
        const QByteArray b = bytesOf(100'000, 'b');
        const Manifest first = manifestFor(QStringLiteral("1"), {putFile(*f, QStringLiteral("a.pak"), oldA),
                                                                 putFile(*f, QStringLiteral("data/b.pak"), b)});
        QVERIFY(update(first, downloadsAtOnce).ok());
        const QByteArray indexBefore = readFile(disk + QStringLiteral("/.installed.json"));
        QVERIFY(!indexBefore.isEmpty());

        const QByteArray newA = oldA + bytesOf(200'000, 'n');
        PatchFile a = putFile(*f, QStringLiteral("a.pak"), newA);
        if (byDelta)
            a.delta = putDelta(*f, oldA, appendingDelta(oldA.size(), bytesOf(200'000, 'n')));
        const QByteArray c = bytesOf(250'000, 'c');
        const Manifest second = manifestFor(QStringLiteral("2"), {a, putFile(*f, QStringLiteral("data/b.pak"), b),
                                                                  putFile(*f, QStringLiteral("c.pak"), c)});

        // Once the first file is under way, another program takes all but a little of the room.
        const QString filler = disk + QStringLiteral("/filler");
        bool filled = false;
        const auto fill = [&](int, int) {
            if (std::exchange(filled, true))
                return;
            writeFile(filler, QByteArray(int(freeBytes(disk) - 16 * 1024), 'f'));
        };
        f->server->clearSeen();
        const auto outcome = update(second, downloadsAtOnce, fill);
        QVERIFY(filled);
        QCOMPARE(endingOf(outcome), std::string("PatchFailure.diskFull"));
        QCOMPARE(outcome.errorAs<DiskFullException>()->missingBytes, std::int64_t(0)); // not known ahead
        // Nothing half-written is left, and what was installed is as it was.
        QCOMPARE(filesUnder(disk), (QStringList{".installed.json", "a.pak", "data/b.pak", "filler"}));
        QCOMPARE(readFile(disk + QStringLiteral("/a.pak")), oldA);
        QCOMPARE(readFile(disk + QStringLiteral("/data/b.pak")), b);
        QCOMPARE(readFile(disk + QStringLiteral("/.installed.json")), indexBefore);
        if (byDelta) // a rebuilt file that does not fit is not fetched whole instead
            QVERIFY(f->server->seen(blobPath(a.sha256)).empty());

        // Room again: "Try again" completes.
        QVERIFY(QFile::remove(filler));
        QCOMPARE(endingOf(update(second, downloadsAtOnce)), std::string("ok"));
        QCOMPARE(filesUnder(disk), (QStringList{".installed.json", "a.pak", "c.pak", "data/b.pak"}));
        QCOMPARE(readFile(disk + QStringLiteral("/a.pak")), newA);
        QCOMPARE(readFile(disk + QStringLiteral("/c.pak")), c);
        const auto index = await(patcher(1)->plan(second));
        QVERIFY(index.ok());
        QVERIFY(index.value->isUpToDate());
    }

    // An update that can't fit stops before it fetches anything, saying how much room is missing.
    void tooBigStopsBeforeFetching()
    {
        const QByteArray big = bytesOf(700'000, 'x');
        const QByteArray more = bytesOf(600'000, 'y');
        const Manifest manifest = manifestFor(QStringLiteral("1"), {putFile(*f, QStringLiteral("big.pak"), big),
                                                                    putFile(*f, QStringLiteral("more.pak"), more)});
        const std::int64_t room = freeBytes(disk);
        f->server->clearSeen();
        const auto outcome = update(manifest, 6);
        QCOMPARE(endingOf(outcome), std::string("PatchFailure.diskFull"));
        // At least what the files lack; more only by what files, folders and the index add up to.
        const std::int64_t missing = outcome.errorAs<DiskFullException>()->missingBytes;
        const std::int64_t lacking = big.size() + more.size() - room;
        QVERIFY2(missing >= lacking && missing <= lacking + 32 * 1024, qPrintable(QString::number(missing)));
        QVERIFY(f->server->seen().empty());
        QVERIFY(filesUnder(disk).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "test_fulldisk.moc"
