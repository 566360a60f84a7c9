// The publisher's delta generator: every delta it makes rebuilds its file through the launcher's own
// applier, and it finds the old file's blocks wherever they moved to.

#include "common/failure.h"
#include "installer/delta.h"
#include "publish/deltagen.h"
#include "support/testfiles.h"

#include <QRandomGenerator>
#include <QTest>

#include <array>
#include <stdexcept>

using namespace quenholt;
using namespace quenholt::publish;

namespace {

using quenholt::test::randomBytes;
using quenholt::test::textBytes;

// The length of `bytes` compressed by zlib at its fastest level.
qsizetype compressedSize(const QByteArray& bytes)
{
    return qCompress(bytes, 1).size() - 4; // qCompress puts the length in front of the zlib stream
}

QByteArray replaced(QByteArray bytes, qsizetype at, const QByteArray& with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

// The file rebuilt by the launcher's applier, or its failure in words (never one of the files here).
QByteArray applied(const QByteArray& old, const QByteArray& delta, qsizetype size)
{
    try {
        return Delta::apply(old, delta, size);
    } catch (const FormatError& failure) {
        return QByteArray("the applier failed: ") + failure.what();
    }
}

// `delta` inflated, when it inflates to `expected` bytes (qUncompress takes the length in front).
QByteArray inflatedTo(const QByteArray& delta, qsizetype expected)
{
    QByteArray prefixed(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        prefixed[i] = char((quint32(expected) >> (8 * (3 - i))) & 0xFF);
    return qUncompress(prefixed + delta);
}

// A data table as a service publishes it (a feature list with a value for each version of each
// browser): highly repetitive text, where deflate's deeper searches gain far more than on code. With
// `changed` set, about one value in twenty differs from the table of the same `count`.
QByteArray featureTable(qsizetype count, bool changed)
{
    static const char* const browsers[] = {"chrome", "firefox", "safari", "edge", "opera"};
    static const char* const values[] = {"y", "n", "a x", "p", "y #1", "n d"};
    static const char* const states[] = {"rec", "cr", "wd", "ls", "other"};
    QRandomGenerator base(61);
    QRandomGenerator edits(62);
    QByteArray table = "{\"data\":{\n";
    for (qsizetype i = 0; i < count; ++i) {
        table +=
            "\"feature-" + QByteArray::number(i) + "\":{\"status\":\"" + states[base.bounded(5)] + "\",\"stats\":{";
        for (const char* const browser : browsers) {
            table += QByteArray("\"") + browser + "\":{";
            for (int version = 1; version <= 30; ++version) {
                int value = base.bounded(int(std::size(values)));
                if (edits.bounded(20) == 0 && changed)
                    value = (value + 1) % int(std::size(values));
                table += "\"" + QByteArray::number(version) + "\":\"" + values[value] + "\"";
                table += version == 30 ? "}" : ",";
            }
            table += browser == browsers[std::size(browsers) - 1] ? "}},\n" : ",";
        }
    }
    return table + "}}\n";
}

// Pieces of `old` of `piece` bytes from all over it, each after a line of new text, and every 50th a
// piece of 16 KiB: a rebuild whose content moved about in small pieces, as machine code does.
QByteArray piecesAmongText(const QByteArray& old, qsizetype count, qsizetype piece, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray fresh;
    for (qsizetype i = 0; i < count; ++i) {
        fresh += textBytes(random.bounded(8, 80), seed + quint32(i));
        const qsizetype length = i % 50 == 0 ? 16 * 1024 : piece;
        fresh += old.mid(random.bounded(old.size() - length), length);
    }
    return fresh;
}

constexpr std::array<std::uint32_t, 8> someBlockSizes = {16, 17, 64, 500, 512, 4096, 65536, 100'000};
// A plain search: each of these block sizes tried in full.
constexpr std::array<std::uint32_t, 7> powersOfTwo = {512, 1024, 2048, 4096, 8192, 16384, 32768};

} // namespace

class TestDeltaGen : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void smallChangeSmallDelta_data();
    void smallChangeSmallDelta();
    void neverLargerThanAPlainSearch_data();
    void neverLargerThanAPlainSearch();
    void searchFindsWhatAPlainScanFinds_data();
    void searchFindsWhatAPlainScanFinds();
    void lastShorterBlockEndsTheFile();
    void refusesTooSmallBlocks();
};

void TestDeltaGen::roundTrip_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("fresh");

    const QByteArray random = randomBytes(50'000, 1);
    const QByteArray text = textBytes(50'000, 2);
    const QByteArray block = randomBytes(512, 3);

    QTest::newRow("identical") << random << random;
    QTest::newRow("both empty") << QByteArray() << QByteArray();
    QTest::newRow("old empty") << QByteArray() << random;
    QTest::newRow("new empty") << random << QByteArray();
    QTest::newRow("bytes inserted at the front") << random << QByteArray("inserted") + random;
    QTest::newRow("bytes inserted in the middle") << random << random.left(20'000) + "inserted" + random.mid(20'000);
    QTest::newRow("a range deleted") << random << random.left(10'000) + random.mid(17'777);
    QTest::newRow("appended") << random << random + randomBytes(3'333, 4);
    QTest::newRow("truncated") << random << random.left(41'234);
    QTest::newRow("overwritten in places") << random << replaced(replaced(random, 100, "xxxx"), 30'000, "yyyyyyyy");
    QTest::newRow("halves swapped") << random << random.mid(25'000) + random.left(25'000);
    QTest::newRow("unrelated random") << random << randomBytes(50'001, 5);
    QTest::newRow("text edited") << text << replaced(text, 12'345, "changed words here") + "\nappended line\n";
    QTest::newRow("text to random") << text << random;
    QTest::newRow("one block repeated") << block + randomBytes(1000, 6) << block + block + block + "x" + block;
    QTest::newRow("all zeros, longer") << QByteArray(20'000, '\0') << QByteArray(30'001, '\0');
    QTest::newRow("shorter than any block") << QByteArray("abc") << QByteArray("abcd");
    QTest::newRow("new is old's tail") << random << random.right(777);
}

void TestDeltaGen::roundTrip()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, fresh);

    qsizetype smallest = -1;
    std::uint32_t smallestBlock = 0;
    for (const std::uint32_t blockSize : someBlockSizes) {
        const QByteArray delta = makeDelta(old, fresh, blockSize);
        QVERIFY2(applied(old, delta, fresh.size()) == fresh, qPrintable(QString::number(blockSize)));
        if (smallest < 0 || delta.size() < smallest) {
            smallest = delta.size();
            smallestBlock = blockSize;
        }
    }
    const DeltaChoice best = bestDelta(old, fresh, someBlockSizes);
    QCOMPARE(best.bytes.size(), smallest);
    QCOMPARE(best.blockSize, smallestBlock);

    const DeltaChoice searched = verifiedDelta(old, fresh);
    QVERIFY(std::find(deltaBlockLadder.begin(), deltaBlockLadder.end(), searched.blockSize) != deltaBlockLadder.end());
    QCOMPARE(applied(old, searched.bytes, fresh.size()), fresh);
    // The search ranks block sizes by estimates: it may miss the very smallest, but never does worse
    // than trying the usual powers of two one by one.
    const qsizetype plain = bestDelta(old, fresh, powersOfTwo).bytes.size();
    QVERIFY2(searched.bytes.size() <= plain,
             qPrintable(QStringLiteral("%1 > %2").arg(searched.bytes.size()).arg(plain)));
}

// Files judged on a sample, where the sample's estimates alone chose badly: releases far apart, whose
// shared content only small blocks find, or large files that a sample shows nothing of; and a pack
// whose best block size lies between the estimates' steps.
void TestDeltaGen::neverLargerThanAPlainSearch_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("fresh");

    const QByteArray text = textBytes(3 << 19, 41);
    QTest::newRow("large: short runs of the old text among new text") << text << piecesAmongText(text, 20'000, 48, 42);
    QTest::newRow("large: all new text") << text << textBytes(3 << 19, 43);
    const QByteArray noise = randomBytes(3 << 19, 44);
    QTest::newRow("large: all new random bytes") << noise << randomBytes(3 << 19, 45);
    // Judged on a sample of short stretches.
    const QByteArray medium = textBytes(600'000, 49);
    QTest::newRow("medium: short runs of the old text among new text")
        << medium << piecesAmongText(medium, 1'500, 48, 50);
    QTest::newRow("medium: all new text") << medium << textBytes(700'000, 51);
    // Compressed data (a font, an archive) whose bytes look random but that holds a few stretches
    // deflate still shrinks: a table repeated, a run of padding.
    QByteArray packed = randomBytes(400'000, 52);
    const QByteArray table = packed.mid(100'000, 8'000);
    packed = replaced(replaced(packed, 108'000, table), 300'000, QByteArray(6'000, '\0'));
    QTest::newRow("medium: compressed data with a table repeated") << randomBytes(160'000, 53) << packed;
    QTest::newRow("small: compressed data with padding")
        << randomBytes(60'000, 54) << replaced(randomBytes(200'000, 55), 90'000, QByteArray(3'000, '\0'));

    QByteArray pack = randomBytes(4 << 20, 46);
    QRandomGenerator random(47);
    for (int i = 0; i < 4; ++i) {
        const QByteArray edit = randomBytes(16 + random.bounded(64 * 1024), 48 + quint32(i));
        pack = replaced(pack, random.bounded(pack.size() - edit.size()), edit);
    }
    QByteArray edited = pack;
    edited.insert(edited.size() / 3, QByteArray(1000, 'i'));
    edited.remove(edited.size() / 2, 5000);
    QTest::newRow("large: a pack with a few edits") << pack << edited;
    // Small edits everywhere: only small blocks find the unchanged values between them, so the search
    // is far ahead of 512-byte blocks before compressing, on text that the fastest level compresses poorly.
    QTest::newRow("large: a data table with values changed throughout")
        << featureTable(1'500, false) << featureTable(1'500, true);
}

void TestDeltaGen::neverLargerThanAPlainSearch()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, fresh);

    const DeltaChoice searched = verifiedDelta(old, fresh);
    const DeltaChoice plain = bestDelta(old, fresh, powersOfTwo);
    QVERIFY2(searched.bytes.size() <= plain.bytes.size(),
             qPrintable(QStringLiteral("%1 bytes (block %2) > %3 bytes (block %4)")
                            .arg(searched.bytes.size())
                            .arg(searched.blockSize)
                            .arg(plain.bytes.size())
                            .arg(plain.blockSize)));
}

// Random bytes do not compress: a delta far smaller than the file can only come from copied blocks.
// The files are larger than those for which every block size is tried.
void TestDeltaGen::smallChangeSmallDelta_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("fresh");
    QTest::addColumn<int>("atMost");

    const QByteArray file = randomBytes(3 << 19, 11);
    QTest::newRow("unchanged") << file << file << 256;
    QTest::newRow("100 bytes overwritten") << file << replaced(file, 500'000, randomBytes(100, 12)) << 4096;
    QTest::newRow("bytes inserted at the front") << file << randomBytes(37, 13) + file << 512;
    QTest::newRow("a range deleted in the middle") << file << file.left(300'001) + file.mid(400'000) << 4096;
    QTest::newRow("two parts moved about") << file << file.mid(700'000) + file.left(700'000) << 4096;
    // Nothing to copy: the literals cost little more than the file.
    QTest::newRow("nothing in common") << file << randomBytes(file.size(), 14) << int(file.size()) + 1024;

    // Files large enough to be judged on a sample. Text after a moved half of the old file: the copies
    // cost next to nothing, the text no more than deflate's fastest level makes of it.
    const QByteArray large = randomBytes(3 << 20, 15);
    const QByteArray text = textBytes(3 << 19, 16);
    QTest::newRow("large: new text, then half of the old file")
        << large << text + large.mid(1 << 20, 3 << 19) << int(compressedSize(text)) + 4096;
    // New random bytes around a stretch of the old file: stored as they are, the stretch copied.
    const QByteArray fresh = randomBytes(2 << 20, 17);
    QTest::newRow("large: new random bytes around a stretch of the old file")
        << large << fresh.left(1 << 20) + large.mid(1 << 20, 1 << 20) + fresh.mid(1 << 20) << (2 << 20) + 4096;
    // Large files of new literals that deflate well, made into one stream in one go: all text, and text
    // with a stretch of random bytes in it (stored, or as good as, all the same).
    const QByteArray moreText = textBytes(3 << 19, 18);
    QTest::newRow("large: all new text") << large << moreText << int(compressedSize(moreText)) + 4096;
    const QByteArray noise = randomBytes(1 << 19, 19);
    QTest::newRow("large: new text around new random bytes")
        << large << moreText.left(3 << 18) + noise + moreText.mid(3 << 18)
        << int(compressedSize(moreText) + noise.size()) + 4096;
}

void TestDeltaGen::smallChangeSmallDelta()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, fresh);
    QFETCH(int, atMost);

    const DeltaChoice best = verifiedDelta(old, fresh);
    QVERIFY2(best.bytes.size() <= atMost, qPrintable(QString::number(best.bytes.size())));
}

// However the search finds the blocks of its chosen size (an index made from the old file's smaller
// pieces, in the memory of earlier ones, or for a sample of the file only while it estimates), its
// commands are exactly those of a plain scan with a fresh index of that size.
void TestDeltaGen::searchFindsWhatAPlainScanFinds_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("fresh");

    const QByteArray large = randomBytes(3 << 20, 31);
    // Judged on a sample, best with small blocks: while estimating, the indices of small blocks hold
    // only those the sample may contain; the final scan has a whole one.
    QTest::newRow("large: small pieces of the old file among new text")
        << large << piecesAmongText(large, 40'000, 40, 32);
    QTest::newRow("large: larger pieces among new text") << large << piecesAmongText(large, 6'000, 700, 33);
    // Judged whole: mostly copies of large blocks.
    QTest::newRow("large: a few edits") << large
                                        << replaced(replaced(large, 1'000'000, "edited"), 2'500'000,
                                                    textBytes(900, 34));
    // A file judged on a sample of short stretches. Then a new file small enough for every block size
    // to be tried.
    const QByteArray medium = randomBytes(600'000, 35);
    QTest::newRow("medium: small pieces among new text") << medium << piecesAmongText(medium, 5'000, 48, 36);
    QTest::newRow("small: every block size tried")
        << medium.left(40'000) << piecesAmongText(medium.left(40'000), 100, 64, 37);
}

void TestDeltaGen::searchFindsWhatAPlainScanFinds()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, fresh);

    const DeltaChoice searched = verifiedDelta(old, fresh);
    const QByteArray plain = deltaCommands(old, fresh, searched.blockSize);
    QVERIFY2(plain.size() < fresh.size(), "the case copies nothing: it shows nothing");
    QCOMPARE(inflatedTo(searched.bytes, plain.size()), plain);
}

// The old file's last block is shorter than the others; a new file that ends with it copies it.
void TestDeltaGen::lastShorterBlockEndsTheFile()
{
    const QByteArray old = randomBytes(10'000, 21); // blocks of 4096, 4096 and 1808 bytes
    const QByteArray fresh = QByteArray("0123456789") + old;
    const QByteArray delta = makeDelta(old, fresh, 4096);
    QCOMPARE(applied(old, delta, fresh.size()), fresh);
    // 1808 literal random bytes would not fit.
    QVERIFY2(delta.size() < 200, qPrintable(QString::number(delta.size())));
}

void TestDeltaGen::refusesTooSmallBlocks()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, makeDelta("a", "b", 0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, makeDelta("a", "b", smallestDeltaBlock - 1));
    QCOMPARE(applied("a", makeDelta("a", "b", smallestDeltaBlock), 1), "b");
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, bestDelta("a", "b", std::span<const std::uint32_t>()));
}

QTEST_GUILESS_MAIN(TestDeltaGen)
#include "test_deltagen.moc"
