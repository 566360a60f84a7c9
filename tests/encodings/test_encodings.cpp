// The encodings beside the delta, end to end: what the publisher makes, the launcher rebuilds
// exactly, from files on the disk; the zstd kinds are standard frames that the zstd tool reads and
// writes too; and a disk without room for the new file fails as a full disk, leaving nothing.

#include "encodingtesting.h"

#include "platform/scratchmount.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <unistd.h>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// The zstd tool's answer and output; empty output when it failed.
QByteArray runZstd(const QStringList& arguments, QString* why)
{
    QProcess zstd;
    zstd.start(QStringLiteral("zstd"), arguments);
    if (!zstd.waitForFinished(60'000) || zstd.exitStatus() != QProcess::NormalExit || zstd.exitCode() != 0) {
        *why = QStringLiteral("zstd ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromUtf8(zstd.readAllStandardError()) + zstd.errorString();
        return {};
    }
    return zstd.readAllStandardOutput();
}

} // namespace

class TestEncodings : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void roundTrip_data();
    void roundTrip();
    void sadiffInChunks_data();
    void sadiffInChunks();
    void zstdToolReadsOurFrames_data();
    void zstdToolReadsOurFrames();
    void zstdToolPatchApplies();
    void missingOldFile_data();
    void missingOldFile();
    void fullDisk_data();
    void fullDisk();
};

// Every kind on every fixture: the file comes back exactly and is kept; asked for another hash, the
// same encoding leaves no file.
void TestEncodings::roundTrip_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("data");

    const QByteArray text = textBytes(200'000, 1);
    QByteArray edited = text;
    edited.replace(1000, 20, "an edit of other length");
    edited.insert(150'000, textBytes(3000, 2));
    edited.remove(60'000, 500);
    QByteArray moved = text.mid(120'000) + text.mid(0, 120'000);
    moved.insert(80'000, "something new");
    const QByteArray large = randomBytes(3 * 1024 * 1024 + 77, 3); // past a piece of input and a zstd block
    QByteArray sparse = large;
    for (qsizetype at = 1000; at < sparse.size(); at += 700'000)
        sparse.replace(at, 5000, randomBytes(5000, quint32(at)));
    const struct {
        const char* name;
        QByteArray old;
        QByteArray data;
    } fixtures[] = {
        {"both empty", "", ""},
        {"empty old file", "", text},
        {"empty new file", text, ""},
        {"one byte", "a", "b"},
        {"identical", text, text},
        {"unrelated random", randomBytes(50'000, 4), randomBytes(60'000, 5)},
        {"text with edits", text, edited},
        {"moved blocks", text, moved},
        {"small changes everywhere", large.first(400'000), withScatteredChanges(large.first(400'000), 37, 6)},
        {"large with sparse edits", large, sparse},
        {"large from nothing", "", large},
        {"long runs", QByteArray(300'000, '\0') + text, QByteArray(200'000, '\0') + edited + QByteArray(100'000, '\0')},
    };
    for (const Kind kind : {Kind::zstd, Kind::zstdPatch, Kind::saDiff, Kind::lzmaPatch}) {
        for (const auto& fixture : fixtures)
            QTest::addRow("%s: %s", nameOf(kind), fixture.name) << kind << fixture.old << fixture.data;
    }

    // Past the size whose pages are let go as they are made: the new file refers back to its own start
    // and to both ends of the old file long after their pages were let go (a sadiff refers to the old
    // file only, over and over here: finding its matches in random bytes takes long).
    const QByteArray big = randomBytes(34 << 20, 7);
    const QByteArray released = big.last(4 << 20) + randomBytes(12 << 20, 8) + big.first(18 << 20) +
                                randomBytes(3 << 20, 9) + big.last(1 << 20);
    const char* const letGo = "large, let go of as it is made";
    QTest::addRow("zstd: %s", letGo) << Kind::zstd << QByteArray() << released + released.first(5 << 20);
    QTest::addRow("zstd-patch: %s", letGo) << Kind::zstdPatch << big << released + released.first(5 << 20);
    // (The lzma patch of the old file's pieces only: LZMA's match finder takes long over random bytes.)
    QTest::addRow("lzma-patch: %s", letGo)
        << Kind::lzmaPatch << big << big.last(4 << 20) + big.first(30 << 20) + big.sliced(10 << 20, 2 << 20);
    const QByteArray piece = randomBytes(1 << 20, 10);
    QByteArray repeated;
    for (int i = 0; i < 34; ++i)
        repeated += piece;
    QTest::addRow("sadiff: %s", letGo) << Kind::saDiff << piece << repeated;
}

void TestEncodings::roundTrip()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, data);

    QVERIFY(writeFile(path("old"), old));
    const QByteArray encoding = encode(kind, old, data);
    QVERIFY(!encoding.isEmpty());
    QCOMPARE(applied(kind, path("old"), encoding, data.size(), hexOf(data), path("new"), dir.path()),
             QStringLiteral("kept"));
    QCOMPARE(contentOf(path("new")), data);

    QCOMPARE(applied(kind, path("old"), encoding, data.size(), hexOf("another file"), path("new"), dir.path()),
             QStringLiteral("refused"));
    QVERIFY(!QFile::exists(path("new")));
}

// A sadiff in chunks much smaller than its entries: entries, the runs of their differences and their
// extra bytes run on from one chunk into the next, and every chunk holds just what its output needs.
void TestEncodings::sadiffInChunks_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("chunkBytes");  // stream bytes per chunk before compression, at most
    QTest::addColumn<qint64>("chunkOutput"); // bytes of the new file per chunk, at most
    QTest::addColumn<qint64>("zeroRun");     // the shortest stretch of zero differences that is a run

    const QByteArray text = textBytes(100'000, 7);
    QByteArray edited = withScatteredChanges(text, 300, 8);
    edited.insert(40'000, randomBytes(20'000, 9));
    const QByteArray small = text.first(3000);
    const qint64 any = std::numeric_limits<qint64>::max();
    for (const qint64 zeroRun : {qint64(1), qint64(16), any}) {
        QTest::addRow("chunks of 1000 bytes of output, zero runs from %lld", zeroRun)
            << text << edited << qint64(8 << 20) << qint64(1000) << zeroRun;
        QTest::addRow("chunks of 1 byte of output, zero runs from %lld", zeroRun)
            << small << withScatteredChanges(small, 100, 10) << qint64(8 << 20) << qint64(1) << zeroRun;
        QTest::addRow("chunks of 700 stream bytes, zero runs from %lld", zeroRun)
            << text << edited << qint64(700) << any << zeroRun;
        QTest::addRow("chunks of 1 stream byte, zero runs from %lld", zeroRun)
            << small << withScatteredChanges(small, 100, 10) << qint64(1) << any << zeroRun;
    }
    QTest::newRow("chunks of 7777 bytes, extra only") << QByteArray() << edited << qint64(7777) << any << qint64(0);
}

void TestEncodings::sadiffInChunks()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, data);
    QFETCH(qint64, chunkBytes);
    QFETCH(qint64, chunkOutput);
    QFETCH(qint64, zeroRun);

    QVERIFY(writeFile(path("old"), old));
    const QByteArray patch = publish::packSaDiff(data.size(), publish::saDiffStreams(old, data), 3,
                                                 publish::SaDiffPacking{chunkBytes, chunkOutput, zeroRun});
    QCOMPARE(applied(Kind::saDiff, path("old"), patch, data.size(), hexOf(data), path("new"), dir.path()),
             QStringLiteral("kept"));
    QCOMPARE(contentOf(path("new")), data);
}

// `zstd -d` decodes our whole-file frames, and `zstd -d --patch-from` our patches, which find the old file
// however large it is.
void TestEncodings::zstdToolReadsOurFrames_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("most"); // bytes the encoding may take: what finds the old file takes less

    const QByteArray text = textBytes(300'000, 11);
    QByteArray edited = withScatteredChanges(text, 5000, 12);
    edited.insert(100'000, randomBytes(10'000, 13));
    const qint64 whole = edited.size() / 3;
    const qint64 patch = 40'000; // the 10,000 random bytes inserted and the small changes
    QTest::newRow("whole file") << Kind::zstd << QByteArray() << edited << 19 << whole;
    QTest::newRow("patch") << Kind::zstdPatch << text << edited << 19 << patch;
    QTest::newRow("patch at the highest level") << Kind::zstdPatch << text << edited << 22 << patch;
    QTest::newRow("patch from a larger old file")
        << Kind::zstdPatch << text + randomBytes(2'000'000, 14) << edited << 3 << patch;
    // Files this large are also patched by a zstd worker, and the largest only by it.
    for (const qsizetype mebibytes : {6, 32}) {
        QByteArray pack(mebibytes << 20, Qt::Uninitialized);
        QRandomGenerator(quint32(mebibytes)).fillRange(reinterpret_cast<quint32*>(pack.data()), pack.size() / 4);
        QByteArray next = pack;
        next.replace(1000, 5000, randomBytes(6000, 15));
        next.remove(next.size() / 2, 3000);
        QTest::addRow("patch of a %lld MiB pack", qlonglong(mebibytes))
            << Kind::zstdPatch << pack << next << 3 << qint64(20'000);
    }
    // Past 64 MiB, a few edits asked at a high level come from the fast first try, as small.
    QByteArray pack(72 << 20, Qt::Uninitialized);
    QRandomGenerator(72).fillRange(reinterpret_cast<quint32*>(pack.data()), pack.size() / 4);
    QByteArray next = pack;
    next.replace(40 << 20, 7000, randomBytes(7000, 16));
    QTest::newRow("patch of a 72 MiB pack at level 16") << Kind::zstdPatch << pack << next << 16 << qint64(20'000);
}

void TestEncodings::zstdToolReadsOurFrames()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    QFETCH(qint64, most);

    QVERIFY(writeFile(path("old"), old));
    const QByteArray frame = encode(kind, old, data, level);
    QVERIFY2(frame.size() <= most, qPrintable(QString::number(frame.size())));
    QVERIFY(writeFile(path("frame.zst"), frame));
    QStringList arguments{QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-q")};
    if (kind == Kind::zstdPatch)
        arguments << QStringLiteral("--patch-from=") + path("old");
    QString why;
    const QByteArray decoded = runZstd(arguments << path("frame.zst"), &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(decoded == data);
    // And the launcher reads it too, from a patch no larger than the edits need.
    QCOMPARE(
        applied(kind, path("old"), contentOf(path("frame.zst")), data.size(), hexOf(data), path("new"), dir.path()),
        QStringLiteral("kept"));
}

// The launcher applies a patch that the zstd tool made, as the tool makes it (with its checksum).
void TestEncodings::zstdToolPatchApplies()
{
    const QByteArray old = textBytes(500'000, 15) + randomBytes(100'000, 16);
    QByteArray data = withScatteredChanges(old, 20'000, 17);
    data.insert(250'000, textBytes(5000, 18));
    QVERIFY(writeFile(path("old"), old));
    QVERIFY(writeFile(path("data"), data));
    QString why;
    const QByteArray frame =
        runZstd({QStringLiteral("-19"), QStringLiteral("--long"), QStringLiteral("-c"), QStringLiteral("-q"),
                 QStringLiteral("--patch-from=") + path("old"), path("data")},
                &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(frame.size() < data.size() / 20);
    QCOMPARE(applied(Kind::zstdPatch, path("old"), frame, data.size(), hexOf(data), path("new"), dir.path()),
             QStringLiteral("kept"));
    QCOMPARE(contentOf(path("new")), data);

    // And a whole file the tool compressed.
    const QByteArray whole =
        runZstd({QStringLiteral("-19"), QStringLiteral("-c"), QStringLiteral("-q"), path("data")}, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(applied(Kind::zstd, QString(), whole, data.size(), hexOf(data), path("new"), dir.path()),
             QStringLiteral("kept"));
    QCOMPARE(contentOf(path("new")), data);
}

// Without the old file, the patch kinds fail as the file system says, and no target is left (not
// even one an earlier attempt made).
void TestEncodings::missingOldFile_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("zstd patch") << Kind::zstdPatch;
    QTest::newRow("sadiff") << Kind::saDiff;
    QTest::newRow("lzma patch") << Kind::lzmaPatch;
}

void TestEncodings::missingOldFile()
{
    QFETCH(Kind, kind);
    const QByteArray data = textBytes(1000, 19);
    QVERIFY(writeFile(path("new"), "left by an earlier attempt"));
    const QString outcome =
        applied(kind, path("gone"), encode(kind, "", data), data.size(), hexOf(data), path("new"), dir.path());
    QVERIFY2(outcome.startsWith(QStringLiteral("FileSystemError: cannot read")), qPrintable(outcome));
    QVERIFY(!QFile::exists(path("new")));
}

// On a file system with less room than the new file, every kind fails as a full disk before it writes
// anything, and leaves no file. Needs root for the small file system; skips otherwise.
void TestEncodings::fullDisk_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("copies"); // of a 100,000-byte text
    QTest::addColumn<int>("filler"); // bytes already on the disk
    for (const Kind kind : {Kind::zstd, Kind::zstdPatch, Kind::saDiff, Kind::lzmaPatch}) {
        // 34 MB on a file system of 1 MiB: mapped, its room refused up front.
        QTest::addRow("%s, mapped", nameOf(kind)) << kind << 340 << 0;
        // 2 MB made in memory of its own: refused when it is written.
        QTest::addRow("%s, in memory of its own", nameOf(kind)) << kind << 20 << 0;
        // 500 KB made in allocated memory, with 900 KiB of the 1 MiB taken: refused when it is written.
        QTest::addRow("%s, in memory", nameOf(kind)) << kind << 5 << (900 << 10);
    }
}

void TestEncodings::fullDisk()
{
    QFETCH(Kind, kind);
    QFETCH(int, copies);
    QFETCH(int, filler);
    if (::geteuid() != 0)
        QSKIP("needs root to mount a small file system");
    const QString disk = path("disk");
    QString why;
    const auto mount = ScratchMount::tmpfs(disk, QStringLiteral("mode=0755"), &why);
    if (!mount)
        QSKIP(qPrintable(QStringLiteral("no small file system: ") + why));
    QVERIFY(writeFile(QDir(disk).filePath(QStringLiteral("filler")), QByteArray(filler, 'x')));
    const QByteArray old = textBytes(100'000, 20);
    const QByteArray data = old.repeated(copies);
    QVERIFY(writeFile(path("old"), old));
    const QString target = QDir(disk).filePath(QStringLiteral("new"));
    const QString outcome =
        applied(kind, path("old"), encode(kind, old, data), data.size(), hexOf(data), target, dir.path());
    QVERIFY2(outcome.startsWith(QStringLiteral("NoSpaceError: ")), qPrintable(outcome));
    QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(TestEncodings)
#include "test_encodings.moc"
