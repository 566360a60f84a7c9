/*
 * Checks the release signature code against three independent sources: signatures made in this
 * process with the OpenSSL library, DER byte strings written out by hand, and the openssl
 * command-line tool. Signatures reach ReleaseSignature::verify as base64 of the 64-byte r||s,
 * while OpenSSL produces DER, so rawOfDer converts on both the library and the tool path. The keys
 * live in the test object and initTestCase proves them usable before any table is built from them.
 * Each table is a _data slot whose rows the slot of the same name fetches.
 */
#include "signing/releasesignature.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

using namespace quenholt;

namespace {

// r||s of a DER signature SEQUENCE { INTEGER r, INTEGER s } as the standard tools write it; nothing
// when the bytes are not of that shape.
std::optional<QByteArray> rawOfDer(const QByteArray& der)
{
    // A single length byte is enough here: two integers of at most 33 bytes, each with a two-byte
    // header, make 70 bytes, below the 128 where DER switches to the long form. The cast matters
    // because a plain char may be signed.
    if (der.size() < 2 || der[0] != '\x30' || static_cast<unsigned char>(der[1]) != der.size() - 2)
        return std::nullopt;
    QByteArray raw;
    qsizetype at = 2;
    for (int i = 0; i < 2; ++i) {
        if (at + 2 > der.size() || der[at] != '\x02')
            return std::nullopt;
        // Each integer is a tag byte, a length byte and the value, so `at` moves by 2 + length,
        // and both the header and the value are checked against the end before they are read.
        const int length = static_cast<unsigned char>(der[at + 1]);
        if (at + 2 + length > der.size())
            return std::nullopt;
        QByteArray value = der.mid(at + 2, length);
        // DER puts a zero before a value whose high bit is set, so a 33-byte 00 80 ... comes back
        // to 32 bytes. The last byte is kept even when it is zero.
        while (value.size() > 1 && value.front() == '\0')
            value.remove(0, 1);
        if (value.size() > 32)
            return std::nullopt;
        // Left padding restores the fixed width that DER dropped: a 30-byte r gets two zero bytes
        // in front, so s still starts at offset 32.
        raw += QByteArray(32 - value.size(), '\0') + value;
        at += 2 + length;
    }
    // Bytes after the second integer mean that this is not a plain pair, even though the outer
    // length matched.
    if (at != der.size())
        return std::nullopt;
    return raw;
}

// A throw-away P-256 key pair made in this process, to sign the cases of the tables.
class TestKey {
public:
    // Key generation can fail and leave a null pointer; the constructor does not report it, so
    // isValid must be asked before anything is signed.
    TestKey()
        : m_key(EVP_EC_gen("P-256"), &EVP_PKEY_free)
    {
    }

    bool isValid() const { return m_key != nullptr; }

    // base64 of X||Y
    QString publicText() const
    {
        QByteArray point(65, '\0');
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(point.data()), size_t(point.size()), &length);
        // The uncompressed point is 0x04, then 32 bytes each of X and Y. A compressed point would
        // be 33 bytes and fail here, and `length` starts at 0 so that an unset length fails too.
        if (length != 65 || point[0] != '\x04')
            return {};
        return QString::fromLatin1(point.mid(1).toBase64());
    }

    // r||s of an ECDSA P-256 / SHA-256 signature of `data`
    QByteArray signRaw(const QByteArray& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray der(80, '\0');
        // Goes in as the room in the buffer and comes out as the bytes written. A P-256 signature
        // in DER takes at most 72 bytes, so 80 suffice, and the unused tail is cut off before
        // rawOfDer, which insists on an exact length.
        size_t length = size_t(der.size());
        if (EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, m_key.get(), nullptr) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1)
            return {};
        der.resize(qsizetype(length));
        return rawOfDer(der).value_or(QByteArray());
    }

    QString sign(const QByteArray& data) const { return QString::fromLatin1(signRaw(data).toBase64()); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

QByteArray repeated(const char* hexByte, int count)
{
    // The hex text is repeated before it is decoded, so ("2a", 30) becomes 60 digits and then 30
    // bytes.
    return QByteArray::fromHex(QByteArray(hexByte).repeated(count));
}

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Runs the standard command-line tool; the test fails when it does not exit with 0.
bool runOpenSsl(const QStringList& arguments, const QString& folder)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        qWarning("the openssl program is not installed");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // False covers a program that could not be started as well as one still running after 60
    // seconds.
    if (!process.waitForFinished(60'000)) {
        qWarning("openssl did not finish");
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(' ')), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file looks like an empty one; the callers notice through their size and shape
    // checks.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestReleaseSignature : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void verifyAnswers_data();
    void verifyAnswers();
    void derOfEncodesMinimalUnsignedIntegers_data();
    void derOfEncodesMinimalUnsignedIntegers();
    void signaturesOfTheStandardToolVerify();

private:
    // Both pairs are made with the test object and stay the same for the whole run. The second one
    // exists only for the rows where signer and checker must differ.
    TestKey m_key;
    TestKey m_otherKey;
};

void TestReleaseSignature::initTestCase()
{
    QVERIFY(m_key.isValid());
    QVERIFY(m_otherKey.isValid());
    // 64 bytes in base64 are 22 groups of four characters, padding included, hence 88. An empty
    // text from publicText would fail here instead of spoiling every row of the table.
    QCOMPARE(m_key.publicText().size(), 88);
    QCOMPARE(m_key.signRaw("probe").size(), 64);
}

void TestReleaseSignature::verifyAnswers_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");

    const QByteArray data = R"({"version":"1.4.0","channel":"game","files":[]})";
    const QString key = m_key.publicText();
    // ECDSA signatures normally differ from one call to the next, so the altered signatures below
    // are all derived from this one, which the first row shows to be valid.
    const QByteArray raw = m_key.signRaw(data);
    const QString signature = base64(raw);
    QByteArray changed = data;
    // Index 12 is the first digit of the version, so 1.4.0 becomes 5.4.0: still well-formed JSON
    // of the same length, which only the signature can tell apart.
    changed[12] = '5';
    QByteArray swapped = raw.mid(32) + raw.first(32);
    // The point (1, 1) does not satisfy y^2 = x^3 - 3x + b on P-256.
    const QByteArray offCurve = repeated("00", 31) + "\x01" + repeated("00", 31) + "\x01";
    QByteArray keyBytes = QByteArray::fromBase64(key.toLatin1());
    QByteArray keyOtherY = keyBytes;
    // Byte 63 is the last of Y. For one X only Y and p - Y lie on the curve, so changing the
    // lowest bit of Y practically always leaves it, while the key keeps its correct length.
    keyOtherY[63] = char(keyOtherY[63] ^ 0x01);

    QTest::newRow("correct signature") << data << signature << key << true;
    QTest::newRow("one byte of data changed") << changed << signature << key << false;
    QTest::newRow("one byte of data appended") << data + " " << signature << key << false;
    QTest::newRow("trailing line break on the signature") << data << signature + "\n" << key << true;
    QTest::newRow("white space around signature and key") << data << "  " + signature + "\r\n"
                                                          << "\t" + key + " \n"
                                                          << true;
    QTest::newRow("signature by another key") << data << m_otherKey.sign(data) << key << false;
    QTest::newRow("checked against another key") << data << signature << m_otherKey.publicText() << false;
    // Both halves remain plausible 32-byte numbers, so the length cannot give this away; the
    // signature equation has to fail.
    QTest::newRow("r and s swapped") << data << base64(swapped) << key << false;
    QTest::newRow("63-byte signature") << data << base64(raw.first(63)) << key << false;
    QTest::newRow("65-byte signature (an extra zero byte)") << data << base64(raw + '\0') << key << false;
    QTest::newRow("65-byte signature (a leading zero byte)") << data << base64('\0' + raw) << key << false;
    QTest::newRow("DER signature instead of r||s") << data << base64(ReleaseSignature::derOf(raw)) << key << false;
    QTest::newRow("all-zero signature") << data << base64(QByteArray(64, '\0')) << key << false;
    QTest::newRow("65-byte key (X9.63 with 0x04)") << data << signature << base64('\x04' + keyBytes) << false;
    QTest::newRow("63-byte key") << data << signature << base64(keyBytes.first(63)) << false;
    QTest::newRow("key not on the curve (1, 1)") << data << signature << base64(offCurve) << false;
    QTest::newRow("key not on the curve (Y changed)") << data << signature << base64(keyOtherY) << false;
    QTest::newRow("signature text not base64") << data << "not base64 at all!" << key << false;
    // The character at index 40 is replaced, not inserted, so the text keeps its 88 characters and
    // only its content is wrong.
    QTest::newRow("signature with a character outside the alphabet")
        << data << signature.left(40) + "*" + signature.mid(41) << key << false;
    QTest::newRow("key text not base64") << data << signature << "#" + key.mid(1) << false;
    QTest::newRow("empty signature") << data << QString() << key << false;
    QTest::newRow("empty key") << data << signature << QString() << false;
    // Empty data is a message like any other: it verifies with its own signature, and the next row
    // shows that it does not pass with a foreign one.
    QTest::newRow("empty data, correct signature") << QByteArray() << m_key.sign(QByteArray()) << key << true;
    QTest::newRow("empty data, signature of other data") << QByteArray() << signature << key << false;
}

void TestReleaseSignature::verifyAnswers()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, signature);
    QFETCH(QString, key);
    QFETCH(bool, valid);
    QCOMPARE(ReleaseSignature::verify(data, signature, key), valid);
}

void TestReleaseSignature::derOfEncodesMinimalUnsignedIntegers_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("der");

    // DER integers are signed, so 0x80 in front would read as negative. The extra zero makes r 33
    // bytes (0x21), and the sequence holds 2 + 33 + 2 + 32 = 69 bytes, written 0x45.
    QTest::newRow("r with its high bit set gets a leading zero")
        << repeated("80", 1) + repeated("01", 31) + repeated("01", 32)
        << QByteArray::fromHex("3045"
                               "022100"
                               "80") +
               repeated("01", 31) + QByteArray::fromHex("0220") + repeated("01", 32);
    QTest::newRow("s with its high bit set gets a leading zero")
        << repeated("7f", 32) + repeated("ff", 32)
        << QByteArray::fromHex("3045"
                               "0220") +
               repeated("7f", 32) + QByteArray::fromHex("022100") + repeated("ff", 32);
    QTest::newRow("both high: the longest form, 72 bytes")
        << repeated("c0", 64)
        << QByteArray::fromHex("3046"
                               "022100") +
               repeated("c0", 32) + QByteArray::fromHex("022100") + repeated("c0", 32);
    // r shrinks to 30 bytes (0x1e) and s to one, so the sequence holds 32 + 3 = 35 bytes, 0x23.
    QTest::newRow("leading zero bytes are dropped")
        << repeated("00", 2) + repeated("2a", 30) + repeated("00", 31) + "\x07"
        << QByteArray::fromHex("3023"
                               "021e") +
               repeated("2a", 30) + QByteArray::fromHex("020107");
    // Dropping the zero leaves 31 bytes starting with 0x90, which need a zero again, so r ends up
    // at 32 bytes (0x20) with the same content as before.
    QTest::newRow("a dropped zero uncovers a high bit")
        << repeated("00", 1) + repeated("90", 31) + repeated("11", 32)
        << QByteArray::fromHex("3044"
                               "022000") +
               repeated("90", 31) + QByteArray::fromHex("0220") + repeated("11", 32);
    // An integer needs at least one content byte, so stripping has to stop before the value is
    // empty.
    QTest::newRow("r of zero is the single byte 0x00") << repeated("00", 32) + repeated("00", 31) + "\x01"
                                                       << QByteArray::fromHex("3006"
                                                                              "020100"
                                                                              "020101");
    QTest::newRow("all-zero signature") << repeated("00", 64) << QByteArray::fromHex("3006020100020100");
}

void TestReleaseSignature::derOfEncodesMinimalUnsignedIntegers()
{
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, der);
    // Guards the table itself: a miscounted row fails here and not as a puzzling DER difference.
    QCOMPARE(signature.size(), 64);
    QCOMPARE(ReleaseSignature::derOf(signature).toHex(), der.toHex());
}

// A key made by the standard command-line tool and signatures it makes, turned into r||s, verify; and our DER
// form of r||s is exactly the tool's own encoding.
void TestReleaseSignature::signaturesOfTheStandardToolVerify()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(runOpenSsl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"},
                       dir.path()));
    QVERIFY(runOpenSsl({"pkey", "-in", "key.pem", "-pubout", "-outform", "DER", "-out", "public.der"}, dir.path()));
    // The SubjectPublicKeyInfo ends in the uncompressed point 0x04 || X || Y.
    const QByteArray spki = readFile(dir.filePath("public.der"));
    // There must be a header before the 65-byte point; this also keeps the index in the next check
    // inside the array.
    QVERIFY(spki.size() > 65);
    QCOMPARE(spki.at(spki.size() - 65), '\x04');
    const QString key = base64(spki.right(64));

    // Several signatures, so that integers with and without their high bit set both occur.
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("data-%1.bin").arg(i);
        // Round 0 signs the single byte "0" and round 7 signs 4901 bytes, so short input and input
        // of many hash blocks are both covered.
        QByteArray data = QByteArray("release bytes ").repeated(i * 50) + QByteArray::number(i);
        {
            // The inner scope closes the file, which flushes it, before the tool reads it.
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        }
        QVERIFY(runOpenSsl({"dgst", "-sha256", "-sign", "key.pem", "-out", "signature.der", name}, dir.path()));
        const QByteArray der = readFile(dir.filePath("signature.der"));
        const auto raw = rawOfDer(der);
        QVERIFY2(raw, der.toHex().constData());
        QCOMPARE(ReleaseSignature::derOf(*raw).toHex(), der.toHex());
        QVERIFY(ReleaseSignature::verify(data, base64(*raw), key));
        QVERIFY(ReleaseSignature::verify(data, base64(*raw) + "\n", key));
        // Only the copy in memory changes, after the file was signed, so the same signature must
        // now be refused.
        data[0] = 'R';
        QVERIFY(!ReleaseSignature::verify(data, base64(*raw), key));
    }
}

QTEST_GUILESS_MAIN(TestReleaseSignature)
#include "test_releasesignature.moc"
