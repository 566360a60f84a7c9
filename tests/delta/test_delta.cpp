// The launcher's delta applier: every way a delta can be wrong, and the edge cases of a right one.

#include "common/failure.h"
#include "common/sha256.h"
#include "installer/delta.h"
#include "installer/deltafile.h"
#include "installer/deltaspool.h"
#include "support/testfiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <cstdint>

using namespace quenholt;

namespace {

using quenholt::test::randomBytes;

// The inflated form of a delta, written by hand.
class RawDelta {
public:
    RawDelta& header(std::uint32_t blockSize, std::int64_t fileSize, const QByteArray& magic = "QHD1")
    {
        m_bytes += magic;
        littleEndian(blockSize, 4);
        littleEndian(static_cast<std::uint64_t>(fileSize), 8);
        return *this;
    }
    RawDelta& copy(std::uint32_t block) { return command(1, block); }
    RawDelta& literal(const QByteArray& bytes)
    {
        command(2, static_cast<std::uint32_t>(bytes.size()));
        m_bytes += bytes;
        return *this;
    }
    RawDelta& command(std::uint8_t code, std::uint32_t operand)
    {
        m_bytes += char(code);
        littleEndian(operand, 4);
        return *this;
    }
    RawDelta& bytes(const QByteArray& raw)
    {
        m_bytes += raw;
        return *this;
    }
    QByteArray raw() const { return m_bytes; }
    QByteArray compressed() const { return zlibOf(m_bytes); }

    static QByteArray zlibOf(const QByteArray& raw)
    {
        uLongf length = compressBound(uLong(raw.size()));
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                                     reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()), 9);
        if (status != Z_OK)
            qFatal("compress2 failed");
        out.truncate(qsizetype(length));
        return out;
    }

private:
    void littleEndian(std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            m_bytes += char((value >> (8 * i)) & 0xFF);
    }
    QByteArray m_bytes;
};

} // namespace

class TestDelta : public QObject {
    Q_OBJECT

private slots:
    void apply_data();
    void apply();
    void capLimit_data();
    void capLimit();
    void rebuildFile_data();
    void rebuildFile();
    void rebuildFileWithoutOldFile();
    void spoolKeepsTheLastAttemptUnnamed();
};

void TestDelta::apply_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("delta");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error"); // empty: `expected` is the result

    const QByteArray old = "abcdefghij"; // blocks of 4: "abcd", "efgh", "ij"
    auto row = [](const char* name, const QByteArray& old, const QByteArray& delta, qint64 size,
                  const QByteArray& expected,
                  const QString& error = {}) { QTest::newRow(name) << old << delta << size << expected << error; };
    auto fails = [&](const char* name, const QByteArray& old, const QByteArray& delta, qint64 size, const char* error) {
        row(name, old, delta, size, QByteArray(), QString::fromUtf8(error));
    };

    // Deltas that rebuild a file.
    row("one literal, empty old file", "", RawDelta().header(4, 5).literal("hello").compressed(), 5, "hello");
    row("copy of the last, shorter block", old, RawDelta().header(4, 6).copy(0).copy(2).compressed(), 6, "abcdij");
    row("blocks in any order and again", old,
        RawDelta().header(4, 14).copy(2).copy(1).literal("--").copy(1).copy(2).compressed(), 14, "ijefgh--efghij");
    row("header only, for an empty file", old, RawDelta().header(4, 0).compressed(), 0, "");
    row("copy of block 0 of an empty old file is empty", "",
        RawDelta().header(8, 3).copy(0).literal("abc").copy(0).compressed(), 3, "abc");
    row("a block bigger than the old file", old, RawDelta().header(1000, 10).copy(0).compressed(), 10, old);
    row("an empty literal", old, RawDelta().header(4, 4).literal("").copy(1).literal("").compressed(), 4, "efgh");
    const QByteArray big = randomBytes(300'000, 7); // more than one piece of input and of output for the inflater
    row("a literal longer than the inflater's pieces", "",
        RawDelta().header(4096, big.size()).literal(big).compressed(), big.size(), big);

    // The compressed layer.
    fails("empty delta file", old, "", 0, "The delta does not decompress.");
    fails("not a zlib stream", old, "plainly not compressed at all", 0, "The delta does not decompress.");
    const QByteArray good = RawDelta().header(4, 4).copy(0).compressed();
    fails("zlib stream cut short", old, good.left(good.size() - 3), 4, "The delta does not decompress.");
    QByteArray flipped = good;
    flipped[flipped.size() - 1] = char(flipped.back() ^ 0x01); // the Adler-32 trailer no longer matches
    fails("zlib checksum wrong", old, flipped, 4, "The delta does not decompress.");
    fails("bytes after the zlib stream", old, good + "x", 4, "The delta does not decompress.");
    fails("raw deflate without the zlib header", old, good.mid(2, good.size() - 6), 4,
          "The delta does not decompress.");

    // The header.
    fails("nothing inflated", old, RawDelta::zlibOf(""), 0, "Not a delta.");
    fails("15 inflated bytes", old, RawDelta::zlibOf(RawDelta().header(4, 0).raw().left(15)), 0, "Not a delta.");
    fails("16 bytes, wrong magic", old, RawDelta().header(4, 0, "QHD2").compressed(), 0, "Not a delta.");
    fails("block size 0", old, RawDelta().header(0, 0).compressed(), 0, "The delta is for another file.");
    fails("file size not the expected one", old, RawDelta().header(4, 5).literal("hello").compressed(), 6,
          "The delta is for another file.");
    fails("negative file size", old, RawDelta().header(4, -1).compressed(), 0, "The delta is for another file.");

    // The commands.
    fails("a 4-byte command head at the end", old, RawDelta().header(4, 4).copy(0).bytes("\x01\0\0\0").compressed(), 4,
          "The delta is cut short.");
    fails("a literal longer than what follows", old, RawDelta().header(4, 5).command(2, 5).bytes("hell").compressed(),
          5, "The delta is cut short.");
    fails("a literal of 2^32 - 1 bytes", old,
          RawDelta().header(4, 5).command(2, 0xFFFFFFFF).bytes("hello").compressed(), 5, "The delta is cut short.");
    fails("command 0", old, RawDelta().header(4, 4).command(0, 0).compressed(), 4, "Unknown delta command.");
    fails("command 3", old, RawDelta().header(4, 4).command(3, 0).compressed(), 4, "Unknown delta command.");
    fails("copy starting at the end of the old file", "abcdefgh", RawDelta().header(4, 4).copy(2).compressed(), 4,
          "The delta copies past the old file.");
    fails("copy starting past the old file", old, RawDelta().header(4, 4).copy(3).compressed(), 4,
          "The delta copies past the old file.");
    fails("copy of block 1 of an empty old file", "", RawDelta().header(4, 0).copy(1).compressed(), 0,
          "The delta copies past the old file.");
    // 65536 × 65536 is 2^32: a start computed in 32 bits would wrap to block 0.
    fails("block index times block size past 32 bits", old, RawDelta().header(65536, 10).copy(65536).compressed(), 10,
          "The delta copies past the old file.");
    fails("largest block index and block size", old, RawDelta().header(0xFFFFFFFF, 10).copy(0xFFFFFFFF).compressed(),
          10, "The delta copies past the old file.");
    fails("copy past the new file's size", old, RawDelta().header(4, 6).copy(0).copy(1).compressed(), 6,
          "The delta makes a file too big.");
    fails("literal past the new file's size", old, RawDelta().header(4, 3).literal("abcd").compressed(), 3,
          "The delta makes a file too big.");
    fails("commands end early", old, RawDelta().header(4, 10).copy(0).copy(1).compressed(), 10,
          "The delta makes a file of the wrong size.");
    fails("header only, for a file that is not empty", old, RawDelta().header(4, 1).compressed(), 1,
          "The delta makes a file of the wrong size.");

    // The size cap is checked while inflating, before any command is read: read as commands, these
    // zeros would be unknown commands.
    fails("unpacks to far more than its file", old,
          RawDelta().header(4, 10).bytes(QByteArray(10 * 1024 * 1024, '\0')).compressed(), 10,
          "The delta unpacks to far more than its file.");
    fails("zeros of an empty file", "", RawDelta::zlibOf(QByteArray(64 * 1024 * 1024, '\0')), 0,
          "The delta unpacks to far more than its file.");
}

void TestDelta::apply()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, delta);
    QFETCH(qint64, size);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    try {
        const QByteArray result = Delta::apply(old, delta, size);
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("applied, expected: ") + error));
        QCOMPARE(result.size(), size);
        QCOMPARE(result, expected);
    } catch (const FormatError& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), error);
    }
}

// The cap for a new file of `size` bytes is size + 5 × ⌊size / 64⌋ + 4117 inflated bytes: a delta
// that inflates to exactly that much is read (and here found cut short), one byte more is refused.
void TestDelta::capLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("empty file") << qint64(0) << qint64(4117);
    QTest::newRow("63 bytes") << qint64(63) << qint64(4180);
    QTest::newRow("64 bytes") << qint64(64) << qint64(4186);
    QTest::newRow("1000 bytes") << qint64(1000) << qint64(1000 + 5 * 15 + 4117);
}

void TestDelta::capLimit()
{
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QCOMPARE(Delta::inflatedLimit(size), std::uint64_t(limit));

    // The header and one literal carrying the whole file, then empty copies of the empty old file
    // and a lone byte up to the limit.
    RawDelta delta;
    delta.header(16, size).literal(QByteArray(size, 'x'));
    while (limit - delta.raw().size() > 4)
        delta.copy(0);
    QVERIFY(delta.raw().size() < limit);
    delta.bytes(QByteArray(limit - delta.raw().size(), '\x01'));
    QCOMPARE(delta.raw().size(), limit);

    auto failureOf = [&](const QByteArray& raw) {
        try {
            Delta::apply("", RawDelta::zlibOf(raw), size);
            return QString();
        } catch (const FormatError& failure) {
            return QString::fromUtf8(failure.what());
        }
    };
    QCOMPARE(failureOf(delta.raw()), QStringLiteral("The delta is cut short."));
    QCOMPARE(failureOf(delta.raw() + '\x01'), QStringLiteral("The delta unpacks to far more than its file."));
}

// The same deltas rebuilt on the disk, as the installer rebuilds a file: the old file read by
// offset, the result written and hashed as it is made. Every row gives what the whole form gives;
// a result that is not the one wanted, or a failure, leaves no file behind.
void TestDelta::rebuildFile_data()
{
    apply_data();

    // Old files bigger than the reader's window, read forwards, backwards, and in blocks bigger
    // than the window.
    const QByteArray old = randomBytes(3 * 1024 * 1024 + 100, 11);
    auto blocks = [&old](std::uint32_t blockSize, std::initializer_list<std::uint32_t> indexes) {
        RawDelta delta;
        QByteArray expected;
        for (std::uint32_t k : indexes)
            expected += old.mid(qsizetype(k) * blockSize, blockSize);
        delta.header(blockSize, expected.size());
        for (std::uint32_t k : indexes)
            delta.copy(k);
        QTest::addRow("blocks of %u: %d copies", blockSize, int(indexes.size()))
            << old << delta.compressed() << qint64(expected.size()) << expected << QString();
    };
    blocks(512, {0, 1, 2, 2047, 2048, 6000, 6143, 6144, 3, 4, 2049, 0});
    blocks(4096, {767, 768, 500, 0, 1, 255, 256, 257, 512, 0});
    blocks(2 * 1024 * 1024, {1, 0, 1, 0});
    blocks(0xFFFFFFFF, {0});
}

void TestDelta::rebuildFile()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, delta);
    QFETCH(qint64, size);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("old"));
    const QString target = dir.filePath(QStringLiteral("new.part"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    file.close();
    const QString wanted = toHex(Sha256::of(expected));

    try {
        Delta::BytesInput input(delta);
        const bool rebuilt = quenholt::rebuildFile(source, input, size, wanted, target);
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("applied, expected: ") + error));
        QVERIFY(rebuilt);
        QFile result(target);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), expected);
    } catch (const FormatError& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()), error);
        QVERIFY(!QFile::exists(target));
    }
    if (!error.isEmpty() || expected.isEmpty())
        return;

    // Rebuilt right, but not what the manifest wants: no file.
    Delta::BytesInput again(delta);
    QVERIFY(!quenholt::rebuildFile(source, again, size, QString(64, QLatin1Char('0')), target));
    QVERIFY(!QFile::exists(target));
}

// An old file that is not there fails as the file system says; no file is made.
void TestDelta::rebuildFileWithoutOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("new.part"));
    Delta::BytesInput input(RawDelta().header(4, 5).literal("hello").compressed());
    QVERIFY_THROWS_EXCEPTION(FileSystemError, quenholt::rebuildFile(dir.filePath(QStringLiteral("gone")), input, 5,
                                                                    toHex(Sha256::of("hello")), target));
    QVERIFY(!QFile::exists(target));
}

// A delta as it downloads: a new attempt starts from nothing, the reader gives back exactly the last
// attempt's bytes, and no file with a name is ever left in the folder.
void TestDelta::spoolKeepsTheLastAttemptUnnamed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytes = randomBytes(200'000, 5);
    DeltaSpool spool(dir.path());
    spool.append(QByteArrayView(bytes).first(1000));
    spool.clear();
    for (qsizetype at = 0; at < bytes.size(); at += 30'000)
        spool.append(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(30'000, bytes.size() - at)));
    QCOMPARE(spool.size(), bytes.size());
    QCOMPARE(spool.sha256(), toHex(Sha256::of(bytes)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    DeltaSpool::Reader reader(spool);
    QByteArray read;
    for (QByteArrayView piece = reader.next(64 * 1024); !piece.isEmpty(); piece = reader.next(64 * 1024))
        read += piece;
    QCOMPARE(read, bytes);
}

QTEST_GUILESS_MAIN(TestDelta)
#include "test_delta.moc"
