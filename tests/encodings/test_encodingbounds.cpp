// Every way an encoding can be wrong, and the bounds the decoders hold to whatever an encoding says
// about itself: the file's size and the window come from the manifest, a sadiff's entries are checked
// against both files before they are used, and nothing may follow the encoding. A failure never
// leaves a file behind.

#include "encodingtesting.h"

#include "installer/lzmapatch.h"
#include "installer/sadiff.h"
#include "installer/zstdcontexts.h"

#include <QTemporaryDir>
#include <QTest>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_c_contentSizeFlag
#include <zstd.h>

#include <climits>
#include <tuple>

using namespace quenholt;
using namespace quenholt::test;

namespace {

// Appends the low `count` bytes of `value`, lowest first, and drops whatever lies above them:
// 0x0A0B with a count of 3 becomes 0B 0A 00.
void littleEndian(QByteArray& into, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        into += char((value >> (8 * i)) & 0xFF);
}

// A zstd frame written by hand: `content` in raw blocks, the `declared` content size, and a window
// of 2^windowLog plus `eighths` of it (or, with a windowLog of 0, a single segment: the window is the
// content).
QByteArray rawFrame(const QByteArray& content, std::uint64_t declared, int windowLog = 0, int eighths = 0)
{
    QByteArray frame;
    littleEndian(frame, ZSTD_MAGICNUMBER, 4);
    frame += char(0xC0 | (windowLog == 0 ? 0x20 : 0)); // an 8-byte content size
    // The window byte holds the exponent above 10 in its top five bits and the eighths in its low
    // three. A windowLog of 12 with 2 eighths gives 2 << 3 | 2 = 0x12, a window of 4096 + 2 * 512
    // = 5120 bytes. windowLog must be at least 10 here.
    if (windowLog != 0)
        frame += char((windowLog - 10) << 3 | eighths);
    // Written as given and not compared with `content`, so a row can make a frame whose stated
    // size disagrees with its blocks.
    littleEndian(frame, declared, 8);
    // Zstd allows no block larger than the window or 128 KiB, whichever is smaller, so a small
    // window splits the content. Otherwise a row about the window would fail over its blocks
    // instead.
    const qsizetype block = windowLog == 0 ? 128 * 1024 : std::min(128 * 1024, 1 << windowLog);
    qsizetype at = 0;
    // The body runs once even for empty content, because a frame needs at least one block marked
    // as the last.
    do {
        const qsizetype n = std::min(block, content.size() - at);
        const bool last = at + n == content.size();
        // The three-byte block header: bit 0 marks the last block, bits 1 and 2 are the type (0
        // for raw) and the size starts at bit 3. A last block of 1000 bytes is 1000 << 3 | 1 =
        // 0x1F41, stored as 41 1F 00.
        littleEndian(frame, std::uint64_t(n) << 3 | (last ? 1 : 0), 3);
        frame += content.mid(at, n);
        at += n;
    } while (at < content.size());
    return frame;
}

// A frame made by zstd with these settings.
QByteArray zstdFrame(const QByteArray& data, int windowLog, bool contentSize, const QByteArray& prefix = {})
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
    // Zstd keeps a reference to the prefix, not a copy, and uses it for the next compression only.
    // `prefix` therefore has to stay alive until ZSTD_compress2 below has returned.
    if (!prefix.isEmpty())
        ZSTD_CCtx_refPrefix(context, prefix.data(), std::size_t(prefix.size()));
    // With compressBound's room the one-pass compression cannot run out of output, so an error
    // further down means bad settings and ends the whole run.
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(data.size()))), Qt::Uninitialized);
    const std::size_t size = ZSTD_compress2(context, out.data(), std::size_t(out.size()), data.data(), data.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        qFatal("zstd: %s", ZSTD_getErrorName(size));
    return out.first(qsizetype(size));
}

// A frame of `data` flushed but not ended: all of `data` decodes from it, and the frame goes on.
QByteArray flushedFrame(const QByteArray& data)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    QByteArray out(qsizetype(ZSTD_compressBound(std::size_t(data.size())) + 64), Qt::Uninitialized);
    ZSTD_outBuffer output{out.data(), std::size_t(out.size()), 0};
    ZSTD_inBuffer input{data.data(), std::size_t(data.size()), 0};
    // A flush closes the current block without marking it as the last, so a decoder gets every
    // byte of `data` and still waits for more. A return of 0 means nothing is left inside the
    // context; anything else would make the frame lack data, which is not what the row is about.
    const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_flush);
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(left) || left != 0)
        qFatal("zstd did not flush");
    return out.first(qsizetype(output.pos));
}

// A whole stream of a sadiff as one frame (empty for nothing).
QByteArray streamFrame(const QByteArray& raw)
{
    // An empty stream has to be no bytes at all, not a frame with empty content, so that its
    // length in the chunk header is 0.
    return raw.isEmpty() ? QByteArray() : zstdFrame(raw, 10, false);
}

QByteArray varints(std::initializer_list<std::uint64_t> values)
{
    // The numbers run together with no count and no separator. The reader has to know from the
    // format how many to expect, which is what the rows with a number too few or too many rely on.
    QByteArray bytes;
    for (const std::uint64_t value : values)
        sadiff::appendVarint(bytes, value);
    return bytes;
}

// Varints take unsigned numbers while a control entry's seek may go backwards, so entries written
// by hand fold the sign in first. Entries given to packed() keep their plain signed seek.
std::uint64_t seek(std::int64_t by)
{
    return sadiff::zigzag(by);
}

// A sadiff of one chunk written by hand: its header, the chunk's output and three parts.
QByteArray oneChunk(std::uint64_t size, std::uint64_t output, const QByteArray& control, const QByteArray& difference,
                    const QByteArray& extra)
{
    // The three part lengths are measured from the parts themselves, so they are right in every
    // chunk made here; `size` and `output` go in as given. A row that needs a false part length
    // has to write the header out itself.
    QByteArray patch = QByteArray("QHS1") + varints({size, output, std::uint64_t(control.size()),
                                                     std::uint64_t(difference.size()), std::uint64_t(extra.size())});
    return patch + control + difference + extra;
}

// A sadiff the publisher packs from these entries and streams, right or wrong.
QByteArray packed(qint64 size, std::vector<publish::SaDiffEntry> control, const QByteArray& difference,
                  const QByteArray& extra)
{
    return publish::packSaDiff(size, publish::SaDiffStreams{std::move(control), difference, extra}, 1);
}

} // namespace

// Qt Test runs each `_data` slot first and then the slot of the same name once for every row. The
// class has no fields and no init or cleanup, so a row depends on nothing an earlier one left
// behind.
class TestEncodingBounds : public QObject {
    Q_OBJECT

private slots:
    void bounds_data();
    void bounds();
    void patchWindowLimit_data();
    void patchWindowLimit();
    void aKeptContextStartsAfresh();
};

// One lambda per kind adds that kind's rows and fills in what they have in common, so a row spells
// out only what is wrong with its encoding. Outcomes are compared word for word with the decoders'
// messages, so rewording a message there means changing it here too.
void TestEncodingBounds::bounds_data()
{
    // The order of the columns is the order in which each row streams its values with <<.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("expected"); // what the right result would be: its hash is the one asked for
    QTest::addColumn<QString>("outcome");     // "kept", "refused", or the failure (a text ending in "(": its start)

    const QString notAFrame = QStringLiteral("FormatError: The encoded file is not a zstd frame.");
    const QString cutShort = QStringLiteral("FormatError: The zstd frame is cut short.");
    const QString trailing = QStringLiteral("FormatError: Bytes follow the zstd frame.");
    const QString anotherSize = QStringLiteral("FormatError: The zstd frame is for a file of another size.");
    const QString windowTooLarge = QStringLiteral("FormatError: The zstd frame's window is larger than allowed.");
    const QString damaged = QStringLiteral("FormatError: The zstd frame is damaged (");

    const QByteArray data = textBytes(50'000, 1);
    const QByteArray frame = publish::zstdCompress(data, 3);
    // A negative `size` stands for data's own size and a null `expected` for data itself. The rows
    // pass both when the file asked for is not `data`.
    auto file = [&](const char* name, const QByteArray& encoding, const QString& outcome, qint64 size = -1,
                    const QByteArray& expected = {}) {
        QTest::addRow("zstd: %s", name) << Kind::zstd << QByteArray() << encoding << (size < 0 ? data.size() : size)
                                        << (expected.isNull() ? data : expected) << outcome;
    };
    file("right", frame, QStringLiteral("kept"));
    file("not a frame", "a plain text, not compressed", notAFrame);
    file("nothing", "", notAFrame);
    // Zstd itself accepts a skippable frame, but it carries no file, so it gets the same answer as
    // plain text.
    file("a skippable frame", QByteArray::fromHex("502a4d18040000006e6f7065"), notAFrame);
    file("cut in the header", frame.first(7), cutShort);
    file("cut short", frame.chopped(1), cutShort);
    file("a byte after the frame", frame + "x", trailing);
    file("a second frame after it", frame + frame, trailing);
    // This frame agrees with itself: it states and holds 50,004 bytes. It fails because the caller
    // asks for 50,000, and the next row has the same mismatch the other way round, with 50,001
    // asked of a frame for 50,000.
    file("declares a larger size", rawFrame(data + "more", data.size() + 4), anotherSize);
    file("declares a smaller size", frame, anotherSize, data.size() + 1, data + "x");
    // Here the stated 50,000 matches the size asked for, so the header passes and the four surplus
    // bytes come to light only while decoding. The next row likewise holds four bytes too few.
    file("produces more than it declares", rawFrame(data + "more", data.size()), damaged);
    file("produces less than it declares", rawFrame(data.chopped(4), data.size()), damaged);
    file("declares no size", zstdFrame(data, 16, false),
         QStringLiteral("FormatError: The zstd frame does not state its file's size."));
    const QByteArray nineMiB = textBytes(9 << 20, 2);
    // A window of 2^24 covers all 9 MiB and the size is stated, so zstd writes a single segment
    // whose window is the content: 9 MiB, over the limit. With 2^23 in the next row the content
    // does not fit, and the header states exactly 8 MiB.
    file("a window of 9 MiB from zstd", zstdFrame(nineMiB, 24, true), windowTooLarge, nineMiB.size(), nineMiB);
    file("a window of 8 MiB from zstd", zstdFrame(nineMiB, 23, true), QStringLiteral("kept"), nineMiB.size(), nineMiB);
    // The content is only 50,000 bytes, so it is the window stated in the header that gets this
    // frame refused, not the memory its data would need.
    file("a window of 16 MiB in the header", rawFrame(data, data.size(), 24), windowTooLarge);
    file("a window of 8 MiB in the header", rawFrame(data, data.size(), 23), QStringLiteral("kept"));
    QByteArray reservedBlock = rawFrame(data, data.size());
    // Index 13 is the first byte after the magic number, the descriptor and the eight size bytes.
    // Setting both type bits turns 0x81, the low byte of 50,000 << 3 | 1, into 0x87.
    reservedBlock[4 + 1 + 8] = char(reservedBlock[4 + 1 + 8] | 0x06); // the first block's type: the reserved one
    file("a block of the reserved type", reservedBlock, damaged);
    // This decodes without error to the right length, so nothing but the hash can tell it from the
    // wanted file: the outcome is "refused", not a failure.
    file("another file's frame", publish::zstdCompress(textBytes(50'000, 3), 3), QStringLiteral("refused"));

    // Patches: the window's limit is the larger file's size (rounded up to what a header can state).
    const QByteArray old = textBytes(60'000, 4);
    QByteArray edited = withScatteredChanges(old, 1000, 5);
    // The eight inserted bytes shift everything after them, so the patch has to copy the tail from
    // a different offset than the start. `edited` is 60,008 bytes long.
    edited.insert(20'000, "inserted");
    const QByteArray patch = publish::zstdPatch(old, edited, 3);
    auto patchRow = [&](const char* name, const QByteArray& from, const QByteArray& encoding, const QString& outcome,
                        const QByteArray& expected) {
        QTest::addRow("zstd patch: %s", name)
            << Kind::zstdPatch << from << encoding << qint64(expected.size()) << expected << outcome;
    };
    patchRow("right", old, patch, QStringLiteral("kept"), edited);
    patchRow("applied to another old file", textBytes(60'000, 6), patch, QStringLiteral("refused"), edited);
    // A frame without a content size cannot be a single segment, so it must state a window. The
    // limit for 60,008 bytes is 61,440 (32,768 plus seven eighths of it). The frame lacks its size
    // as well, yet the window is what gets reported.
    patchRow("a window of 128 MiB from zstd", old, zstdFrame(edited, 27, false, old), windowTooLarge, edited);
    const QByteArray small = data.first(1000);
    patchRow("a window of 2 KiB for files of 1000 bytes", small, rawFrame(small, 1000, 11), windowTooLarge, small);
    patchRow("a window of 1 KiB for files of 1000 bytes", small, rawFrame(small, 1000, 10), QStringLiteral("kept"),
             small);
    const QByteArray fiveThousand = data.first(5000);
    // The old file decides the limit here, being larger than the new one: 5000 bytes round up to
    // 4096 + 2 * 512 = 5120. The three eighths of the next row make 5632, one step too many.
    patchRow("a window of 5 KiB for an old file of 5000 bytes", fiveThousand, rawFrame(small, 1000, 12, 2),
             QStringLiteral("kept"), small);
    patchRow("a window of 5.5 KiB for an old file of 5000 bytes", fiveThousand, rawFrame(small, 1000, 12, 3),
             windowTooLarge, small);
    patchRow("cut short", old, patch.chopped(2), cutShort, edited);
    patchRow("bytes after it", old, patch + QByteArray(1, '\0'), trailing, edited);

    // Sadiffs.
    const QString notASaDiff = QStringLiteral("FormatError: Not a sadiff.");
    const QString sadiffCutShort = QStringLiteral("FormatError: The sadiff is cut short.");
    const QString chunkOutOfBounds = QStringLiteral("FormatError: A sadiff chunk is out of bounds.");
    const QString entryOutOfBounds = QStringLiteral("FormatError: A sadiff control entry is out of bounds.");
    const QString endsEarly = QStringLiteral("FormatError: A sadiff stream ends before its chunk's output.");
    const QString holdsMore = QStringLiteral("FormatError: A sadiff stream holds more than its chunk uses.");
    const QByteArray base = textBytes(2000, 7); // the old file
    const QByteArray ten = base.mid(100, 10);   // the new file of most rows: ten bytes of it
    const QByteArray diffedTen = publish::saDiff(base, ten, 3);
    // A null `expected` means `ten` and a null `from` means `base`. The size asked for is always
    // that of the result, so the row for another size has to put the difference into the encoding.
    auto sadiffRow = [&](const char* name, const QByteArray& encoding, const QString& outcome,
                         const QByteArray& expected = {}, const QByteArray& from = {}) {
        const QByteArray result = expected.isNull() ? ten : expected;
        QTest::addRow("sadiff: %s", name)
            << Kind::saDiff << (from.isNull() ? base : from) << encoding << qint64(result.size()) << result << outcome;
    };
    const QByteArray zeros(10, '\0');
    sadiffRow("right", diffedTen, QStringLiteral("kept"));
    const QByteArray tenZeros = streamFrame(varints({10, 0})); // one run: ten differences of zero
    sadiffRow("by hand", oneChunk(10, 10, streamFrame(varints({seek(100), 10, 0})), tenZeros, {}),
              QStringLiteral("kept"));
    // Differences are added modulo 256, so +1, -1 and +0x80 are stored as 01 ff 80. The runs below
    // read: two zeros, three other bytes, then five zeros and no others, 2 + 3 + 5 = 10 in all.
    QByteArray changed = ten;
    changed[2] = char(changed[2] + 1);
    changed[3] = char(changed[3] - 1);
    changed[4] = char(changed[4] + 0x80);
    sadiffRow("runs of zeros and other differences",
              oneChunk(10, 10, streamFrame(varints({seek(100), 10, 0})),
                       streamFrame(varints({2, 3}) + QByteArray::fromHex("01ff80") + varints({5, 0})), {}),
              QStringLiteral("kept"), changed);
    sadiffRow("not a sadiff", "QHD1 is another format", notASaDiff);
    sadiffRow("nothing", "", notASaDiff);
    sadiffRow("for another size", publish::saDiff(base, ten + "x", 3),
              QStringLiteral("FormatError: The sadiff is for a file of another size."));
    sadiffRow("cut in the header", "QHS1", sadiffCutShort);
    sadiffRow("cut in a chunk", diffedTen.chopped(1), sadiffCutShort);
    sadiffRow("a byte after it", diffedTen + "x", QStringLiteral("FormatError: Bytes follow the sadiff."));
    // A chunk that makes nothing would bring the file no nearer its end, so an output of 0 is as
    // much out of bounds as 11 of 10 bytes in the next row.
    sadiffRow("a chunk of nothing", oneChunk(10, 0, {}, {}, {}), chunkOutOfBounds);
    sadiffRow("a chunk past the size", oneChunk(10, 11, {}, {}, {}), chunkOutOfBounds);
    // The parts add up to 16 MiB and one byte, and none of them follows the header. The limit has
    // to be checked before the lengths are compared with what is there, or the answer would be
    // that the sadiff is cut short.
    sadiffRow("a chunk's parts past the limit", QByteArray("QHS1") + varints({10, 10, 16 << 20, 1, 0}),
              chunkOutOfBounds);
    // Seven bits a byte put a 64-bit number in at most ten bytes. Ten bytes that each announce
    // another one make this the eleventh.
    sadiffRow("a number of eleven bytes", QByteArray("QHS1") + QByteArray(10, char(0x80)) + '\x01',
              QStringLiteral("FormatError: A sadiff number is too long."));
    const QByteArray edited2000 = withScatteredChanges(base, 50, 9);
    // Both old files are 2000 bytes long, so every entry stays within bounds and only the hash
    // shows that the wrong one was used.
    sadiffRow("applied to another old file", publish::saDiff(base, edited2000, 3), QStringLiteral("refused"),
              edited2000, textBytes(2000, 8));
    const QByteArray endOfBase = base.right(10);
    // Reads bytes 1990 to 1999, the last ten of the old file. Starting at 1991 in the next row
    // would need byte 2000, one past the end.
    sadiffRow("adds up to the old file's end", packed(10, {{1990, 10, 0}}, zeros, {}), QStringLiteral("kept"),
              endOfBase);
    sadiffRow("adds past the old file's end", packed(10, {{1991, 10, 0}}, zeros, {}), entryOutOfBounds, endOfBase);
    sadiffRow("seeks before the old file", packed(10, {{-1, 10, 0}}, zeros, {}), entryOutOfBounds);
    // Position 2000 is allowed as long as nothing is read there: the entry adds 0 bytes and takes
    // all ten from the extra stream. 2001 is refused even so.
    sadiffRow("seeks to the old file's end", packed(10, {{2000, 0, 10}}, {}, ten), QStringLiteral("kept"));
    sadiffRow("seeks past the old file's end", packed(10, {{2001, 0, 10}}, {}, ten), entryOutOfBounds);
    // LLONG_MIN has no positive counterpart, so a bounds check that negates the seek would
    // overflow on it.
    sadiffRow("seeks as far back as can be", packed(10, {{LLONG_MIN, 0, 10}}, {}, ten), entryOutOfBounds);
    sadiffRow("adds past the new size", packed(10, {{0, 11, 0}}, QByteArray(11, '\0'), {}), entryOutOfBounds);
    sadiffRow("extra past the new size", packed(10, {{0, 5, 6}}, QByteArray(5, '\0'), "123456"), entryOutOfBounds);
    sadiffRow("lengths that overflow together", packed(10, {{0, ULLONG_MAX, ULLONG_MAX}}, {}, {}), entryOutOfBounds);
    // The second entry would fill all ten bytes, so it is the empty first one that is refused.
    // Otherwise a control stream could go on for any length without writing a byte.
    sadiffRow("an entry that writes nothing", packed(10, {{100, 0, 0}, {0, 10, 0}}, zeros, {}), entryOutOfBounds);
    sadiffRow("fewer difference bytes than it adds", packed(10, {{100, 10, 0}}, zeros.first(5), {}), endsEarly);
    sadiffRow("fewer extra bytes than it takes", packed(10, {{0, 0, 10}}, {}, ten.first(9)), endsEarly);
    sadiffRow("entries short of the new size", packed(10, {{100, 5, 0}}, zeros, {}), endsEarly);
    sadiffRow("an entry cut short", oneChunk(10, 10, streamFrame(varints({seek(100), 10})), tenZeros, {}), endsEarly);
    const QByteArray addTen = streamFrame(varints({seek(100), 10, 0}));
    // The run covers ten zeros and one byte more, eleven differences for ten adds, and counts as a
    // stream that holds too much. A single count of 11, a few rows down, is refused as a run out
    // of bounds instead.
    sadiffRow("a run longer than the adds", oneChunk(10, 10, addTen, streamFrame(varints({10, 1}) + "x"), {}),
              holdsMore);
    sadiffRow("a run after the last add", oneChunk(10, 10, addTen, streamFrame(varints({10, 0, 1, 0})), {}), holdsMore);
    sadiffRow("a run of nothing", oneChunk(10, 10, addTen, streamFrame(varints({0, 0, 10, 0})), {}),
              QStringLiteral("FormatError: A sadiff difference run is out of bounds."));
    sadiffRow("a run longer than the file", oneChunk(10, 10, addTen, streamFrame(varints({11, 0})), {}),
              QStringLiteral("FormatError: A sadiff difference run is out of bounds."));
    sadiffRow("a run cut short", oneChunk(10, 10, addTen, streamFrame(varints({10})), {}), endsEarly);
    sadiffRow("more extra bytes than it takes",
              oneChunk(10, 10, streamFrame(varints({0, 0, 10})), {}, streamFrame(ten + "x")), holdsMore);
    sadiffRow("an entry after the new file's end",
              oneChunk(10, 10, streamFrame(varints({0, 0, 10, 0, 0, 1})), {}, streamFrame(ten + "x")), holdsMore);
    // The two frames together hold exactly the ten bytes needed. They are refused because a stream
    // is one frame, and the second counts as surplus.
    sadiffRow(
        "a second frame in a stream",
        oneChunk(10, 10, streamFrame(varints({0, 0, 10})), {}, streamFrame(ten.first(5)) + streamFrame(ten.mid(5))),
        holdsMore);
    sadiffRow("a damaged stream", oneChunk(10, 10, "not zstd at all", {}, streamFrame(ten)),
              QStringLiteral("FormatError: A sadiff stream is damaged ("));
    sadiffRow("a stream frame cut short",
              oneChunk(10, 10, streamFrame(varints({0, 0, 10})), {}, streamFrame(ten).chopped(3)), endsEarly);
    // All ten bytes can be decoded and only the frame's end is missing. This keeps apart a stream
    // that gave its output but never finished and one that ran dry, as in the row before.
    sadiffRow("a stream whose frame never ends",
              oneChunk(10, 10, streamFrame(varints({0, 0, 10})), {}, flushedFrame(ten)), sadiffCutShort);

    // Lzma patches: the size comes from the manifest, and a match reaches back at most to the old
    // file's first byte.
    const QString notALzmaPatch = QStringLiteral("FormatError: Not an lzma patch.");
    const QString lzmaCutShort = QStringLiteral("FormatError: The lzma patch is cut short.");
    const QString lzmaDamaged = QStringLiteral("FormatError: The lzma patch is damaged.");
    const QString badProperties = QStringLiteral("FormatError: The lzma patch's properties are not allowed.");
    const QByteArray lzma = publish::lzmaPatch(old, edited, 3, 0, 0, 32);
    auto lzmaRow = [&](const char* name, const QByteArray& from, const QByteArray& encoding, const QString& outcome,
                       const QByteArray& expected) {
        QTest::addRow("lzma patch: %s", name)
            << Kind::lzmaPatch << from << encoding << qint64(expected.size()) << expected << outcome;
    };
    lzmaRow("right", old, lzma, QStringLiteral("kept"), edited);
    // The first three settings have lc + lp = 4, the most that is allowed, shared out differently;
    // the last takes pb to its highest value.
    for (const auto& [lc, lp, pb] :
         {std::tuple(0, 4, 4), std::tuple(4, 0, 0), std::tuple(1, 3, 2), std::tuple(0, 0, 4)})
        lzmaRow(qPrintable(QStringLiteral("with lc %1, lp %2, pb %3").arg(lc).arg(lp).arg(pb)), old,
                publish::lzmaPatch(old, edited, lc, lp, pb, 32), QStringLiteral("kept"), edited);
    lzmaRow("not an lzma patch", old, "QHD1 is another format", notALzmaPatch, edited);
    lzmaRow("nothing", old, "", notALzmaPatch, edited);
    lzmaRow("cut in the header", old, "QHL1", notALzmaPatch, edited);
    lzmaRow("nothing after the header", old, lzma.first(lzmapatch::headerSize), lzmaCutShort, edited);
    QByteArray wideLiterals = lzma;
    wideLiterals[4] = char(lzmapatch::propertiesByte(3, 2, 0)); // lc + lp = 5
    lzmaRow("literal bits over the limit", old, wideLiterals, badProperties, edited);
    QByteArray pastProperties = lzma;
    // An LZMA properties byte is (pb * 5 + lp) * 9 + lc, which is at most (4 * 5 + 4) * 9 + 8 =
    // 224, so 225 is the first value that stands for no settings.
    pastProperties[4] = char(225);
    lzmaRow("a properties byte past the last", old, pastProperties, badProperties, edited);
    QByteArray firstByteSet = lzma;
    firstByteSet[lzmapatch::headerSize] = 1;
    lzmaRow("a range coder whose first byte is not 0", old, firstByteSet, lzmaDamaged, edited);
    lzmaRow("cut short", old, lzma.chopped(1), lzmaCutShort, edited);
    lzmaRow("a byte after it", old, lzma + QByteArray(1, '\0'),
            QStringLiteral("FormatError: Bytes follow the lzma patch."), edited);
    QByteArray lastByteChanged = lzma;
    // The decoder itself has to notice this one: the outcome is damage, not a result whose hash is
    // wrong.
    lastByteChanged[lzma.size() - 1] = char(lastByteChanged[lzma.size() - 1] ^ 0x01);
    lzmaRow("its last byte changed", old, lastByteChanged, lzmaDamaged, edited);
    QByteArray oneOldByteChanged = old;
    // The byte changed has to be one the patch draws on, or the result would still be right and
    // the file kept.
    oneOldByteChanged[30'500] = char(oneOldByteChanged[30'500] ^ 0x20);
    lzmaRow("applied to another old file", oneOldByteChanged, lzma, QStringLiteral("refused"), edited);
    // The old file's first thousand bytes, one long match reaching back over all of it: from a shorter
    // old file, too far.
    const QByteArray head = old.first(1000);
    const QByteArray fromTheStart = publish::lzmaPatch(old, head, 3, 0, 0, 273);
    lzmaRow("from the old file's first byte", old, fromTheStart, QStringLiteral("kept"), head);
    // The match reaches 60,000 bytes back, but this old file has only 30,000 before the new file's
    // first byte.
    lzmaRow("from before a shorter old file's first byte", old.last(30'000), fromTheStart,
            QStringLiteral("FormatError: An lzma patch match reaches back past the old file."), head);
    // A file that is one long repetition ends with a match: for a file a byte smaller, it makes too much.
    const QByteArray repeated = QByteArray("abc").repeated(10'000);
    // The patch makes 30,000 bytes and the file asked for has 29,999, so the last match would
    // write one byte too many.
    lzmaRow("a match past the file's size", QByteArray(), publish::lzmaPatch(QByteArray(), repeated, 3, 0, 0, 273),
            QStringLiteral("FormatError: The lzma patch makes more than the file's size."), repeated.chopped(1));
    lzmaRow("from no old file", QByteArray(), publish::lzmaPatch(QByteArray(), repeated, 3, 0, 0, 273),
            QStringLiteral("kept"), repeated);
}

void TestEncodingBounds::bounds()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, encoding);
    QFETCH(qint64, size);
    QFETCH(QByteArray, expected);
    QFETCH(QString, outcome);

    // The old file, the spool and the result share a folder of their own for each row, so a target
    // found below can only come from this row.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("old"));
    const QString target = dir.filePath(QStringLiteral("new"));
    QVERIFY(writeFile(source, old));
    // The hash asked for is that of `expected`, not of what the encoding makes. That is why a
    // well-formed encoding of the wrong content ends as "refused".
    const QString got = applied(kind, source, encoding, size, hexOf(expected), target, dir.path());
    if (outcome.endsWith(QLatin1Char('(')))
        QVERIFY2(got.startsWith(outcome), qPrintable(got));
    else
        QCOMPARE(got, outcome);
    // A row that is not kept must leave no target at all, whether the decoder threw half way or
    // the hash came out wrong at the end.
    if (outcome == QStringLiteral("kept"))
        QCOMPARE(contentOf(target), expected);
    else
        QVERIFY(!QFile::exists(target));
}

void TestEncodingBounds::patchWindowLimit_data()
{
    QTest::addColumn<qint64>("oldSize");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");

    // 1024 bytes is the smallest window a zstd header can state, so the limit stays there even
    // when both files are empty.
    QTest::newRow("empty files: the smallest window") << qint64(0) << qint64(0) << qint64(1024);
    QTest::newRow("a power of two") << qint64(1 << 20) << qint64(1000) << qint64(1 << 20);
    // Between 1 MiB and 2 MiB a header can state windows in steps of 128 KiB, so one byte over 1
    // MiB already rounds up to 1,179,648. In the next row 2 MiB less a byte is past the last of
    // those steps and goes to the next power.
    QTest::newRow("just past it: the next eighth")
        << qint64(1000) << qint64((1 << 20) + 1) << qint64((1 << 20) + (1 << 17));
    QTest::newRow("just below the next power") << qint64((2 << 20) - 1) << qint64(0) << qint64(2 << 20);
    // The product starts from a qint64 because 2 GiB does not fit an int.
    QTest::newRow("the patch limit") << qint64(2) * 1024 * 1024 * 1024 << qint64(0) << qint64(maxPatchWindow);
    QTest::newRow("past the patch limit") << qint64(0) << qint64(3) * 1024 * 1024 * 1024 << qint64(maxPatchWindow);
}

void TestEncodingBounds::patchWindowLimit()
{
    QFETCH(qint64, oldSize);
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    // The qualified name is needed: inside this slot the plain name would find the slot itself,
    // not the function being tested.
    QCOMPARE(quenholt::patchWindowLimit(oldSize, size), limit);
}

// Makes a main() with a QCoreApplication, so the tests need no display. It needs only the class
// declared, so a slot's body may follow it.
QTEST_GUILESS_MAIN(TestEncodingBounds)
// A context kept for the next file comes back with zstd's defaults: what the file before set (a stable
// output buffer, a window limit) would change what the next decoder allows or make it fail.
void TestEncodingBounds::aKeptContextStartsAfresh()
{
    // Kept for comparing addresses only. The context belongs to the wrapper, which gives it back
    // at the end of the block below.
    ZSTD_DCtx* used = nullptr;
    {
        quenholt::DecompressionContext context;
        used = context.get();
        QVERIFY(!ZSTD_isError(ZSTD_DCtx_setParameter(used, ZSTD_d_stableOutBuffer, 1)));
        QVERIFY(!ZSTD_isError(ZSTD_DCtx_setParameter(used, ZSTD_d_windowLogMax, 31)));
    }
    quenholt::DecompressionContext again;
    // Without this check the test could pass on a brand-new context, which has the defaults anyway
    // and would prove nothing about one that was reused.
    QCOMPARE(again.get(), used); // kept, and handed out again on this thread
    // -1 is neither of the values expected below, so a getter that wrote nothing would show up.
    int stable = -1;
    int windowLogMax = -1;
    QVERIFY(!ZSTD_isError(ZSTD_DCtx_getParameter(again.get(), ZSTD_d_stableOutBuffer, &stable)));
    QVERIFY(!ZSTD_isError(ZSTD_DCtx_getParameter(again.get(), ZSTD_d_windowLogMax, &windowLogMax)));
    QCOMPARE(stable, 0);
    QCOMPARE(windowLogMax, ZSTD_WINDOWLOG_LIMIT_DEFAULT);

    // It decodes a frame into an output buffer that moves between calls, which a stable one refuses.
    const QByteArray data = textBytes(300'000, 7);
    const QByteArray frame = zstdFrame(data, 20, true);
    QByteArray decoded;
    char piece[4096];
    ZSTD_inBuffer in{frame.constData(), std::size_t(frame.size()), 0};
    std::size_t left = 1;
    while (left != 0 && in.pos <= in.size) {
        // Each call starts again at position 0 of the same 4096 bytes. A decoder told that its
        // output is stable expects the position to carry on from the last call and reports an
        // error. The 300,000 bytes take at least 74 calls.
        ZSTD_outBuffer out{piece, sizeof piece, 0};
        left = ZSTD_decompressStream(again.get(), &out, &in);
        QVERIFY2(!ZSTD_isError(left), ZSTD_getErrorName(left));
        decoded.append(piece, qsizetype(out.pos));
        // A frame that ended too soon would never bring `left` to 0. Leaving once the input is
        // used up and nothing more comes out lets the comparison below fail instead of looping for
        // ever.
        if (out.pos == 0 && in.pos == in.size)
            break;
    }
    QCOMPARE(decoded, data);
}

#include "test_encodingbounds.moc"
