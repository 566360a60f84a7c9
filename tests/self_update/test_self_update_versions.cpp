// Launcher versions, the launcher's release pointer, and what it means for the running launcher.

#include "buildconstants.h"
#include "common/failure.h"
#include "self_update/launcherversion.h"

#include <QTest>

using namespace quenholt;

namespace quenholt {
inline char* toString(UpdateNeed need)
{
    return qstrdup(toText(need).c_str());
}
} // namespace quenholt

namespace {

// The message of the FormatError that parsing `text` fails with; empty when it does not fail so.
QString parseFailure(const QString& text)
{
    try {
        LauncherVersion::parse(text);
    } catch (const FormatError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

LauncherRelease release(const char* version, const char* minimum)
{
    return LauncherRelease{QString::fromUtf8(version), QString::fromUtf8(minimum)};
}

} // namespace

class TestSelfUpdateVersions : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::addColumn<QString>("textForm");
        QTest::newRow("the running version") << "1.11.3" << 1 << 11 << 3 << "1.11.3";
        QTest::newRow("zeros") << "0.0.0" << 0 << 0 << 0 << "0.0.0";
        QTest::newRow("leading zeros dropped") << "01.002.0" << 1 << 2 << 0 << "1.2.0";
        QTest::newRow("large numbers") << "2026.12.16" << 2026 << 12 << 16 << "2026.12.16";
    }

    void parses()
    {
        QFETCH(QString, text);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        QFETCH(QString, textForm);
        const LauncherVersion version = LauncherVersion::parse(text);
        QCOMPARE(version.major, major);
        QCOMPARE(version.minor, minor);
        QCOMPARE(version.patch, patch);
        QCOMPARE(version.toString(), textForm);
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isCountFailure"); // "Not a launcher version: <text>", else the number parser's
        QTest::newRow("two parts") << "1.2" << true;
        QTest::newRow("four parts") << "1.2.3.4" << true;
        QTest::newRow("one number") << "7" << true;
        QTest::newRow("a letter") << "1.x.3" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("an empty part") << "1..3" << false;
        QTest::newRow("a trailing dot") << "1.2.3." << false;
        QTest::newRow("a letter among four parts") << "1.2.3.x" << false; // the numbers are read before the count
        QTest::newRow("a sign") << "+1.2.3" << false;
        QTest::newRow("a space") << "1.2. 3" << false;
        QTest::newRow("too large") << "1.99999999999.3" << false;
    }

    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(bool, isCountFailure);
        const QString message = parseFailure(text);
        QVERIFY2(!message.isEmpty(), "no FormatError");
        const QString countMessage = QStringLiteral("Not a launcher version: ") + text;
        if (isCountFailure)
            QCOMPARE(message, countMessage);
        else
            QVERIFY2(!message.startsWith(QStringLiteral("Not a launcher version")), qPrintable(message));
    }

    void orders_data()
    {
        QTest::addColumn<QString>("older");
        QTest::addColumn<QString>("newer");
        QTest::newRow("numbers, not text") << "1.9.9"
                                           << "1.10.0";
        QTest::newRow("minor before patch") << "1.9.12"
                                            << "1.11.3";
        QTest::newRow("major first") << "1.99.99"
                                     << "2.0.0";
        QTest::newRow("patch last") << "1.11.3"
                                    << "1.11.4";
    }

    void orders()
    {
        QFETCH(QString, older);
        QFETCH(QString, newer);
        const LauncherVersion a = LauncherVersion::parse(older);
        const LauncherVersion b = LauncherVersion::parse(newer);
        QVERIFY(a.compareTo(b) < 0);
        QVERIFY(b.compareTo(a) > 0);
        QCOMPARE(a.compareTo(LauncherVersion::parse(older)), 0);
    }

    void readsThePointer_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minimum"); // empty: a malformed answer
        QTest::newRow("version only") << R"({"version":"1.12.0"})"
                                      << "1.12.0"
                                      << "1.12.0";
        QTest::newRow("null minimum") << R"({"version":"1.12.0","minimum":null})"
                                      << "1.12.0"
                                      << "1.12.0";
        QTest::newRow("with minimum and more") << R"({"channel":5,"version":"2.0.0","minimum":"1.11.3"})"
                                               << "2.0.0"
                                               << "1.11.3";
        QTest::newRow("not an object") << R"(["1.12.0"])"
                                       << ""
                                       << "";
        QTest::newRow("no version") << R"({"minimum":"1.0.0"})"
                                    << ""
                                    << "";
        QTest::newRow("a number as version") << R"({"version":12})"
                                             << ""
                                             << "";
        QTest::newRow("null version") << R"({"version":null})"
                                      << ""
                                      << "";
        QTest::newRow("a number as minimum") << R"({"version":"1.12.0","minimum":1})"
                                             << ""
                                             << "";
    }

    void readsThePointer()
    {
        QFETCH(QString, pointer);
        QFETCH(QString, version);
        QFETCH(QString, minimum);
        const Json object = parseJson(pointer.toUtf8());
        if (minimum.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(MalformedAnswer, LauncherRelease::fromJson(object));
            return;
        }
        QCOMPARE(LauncherRelease::fromJson(object), (LauncherRelease{version, minimum}));
    }

    void classifies_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<UpdateNeed>("need");
        // As fromJson makes them: no minimum in the pointer means minimum = version.
        QTest::newRow("current, no minimum") << "1.11.3"
                                             << "1.11.3" << UpdateNeed::none;
        QTest::newRow("newer, no minimum") << "1.12.0"
                                           << "1.12.0" << UpdateNeed::required;
        QTest::newRow("newer, older minimum") << "1.12.0"
                                              << "1.10.0" << UpdateNeed::wanted;
        QTest::newRow("minimum equal to running") << "2.0.0"
                                                  << "1.11.3" << UpdateNeed::wanted;
        QTest::newRow("published is older") << "1.9.0"
                                            << "1.9.0" << UpdateNeed::none;
        QTest::newRow("newer patch only") << "1.11.4"
                                          << "1.0.0" << UpdateNeed::wanted;
        QTest::newRow("minimum above running") << "1.11.9"
                                               << "1.11.4" << UpdateNeed::required;
        // The minimum alone decides: the running launcher may not be used, whatever the version says.
        QTest::newRow("unreadable version, minimum above running") << "latest"
                                                                   << "2.0.0" << UpdateNeed::required;
    }

    // For a launcher of version 1.11.3.
    void classifies()
    {
        QFETCH(QString, version);
        QFETCH(QString, minimum);
        QFETCH(UpdateNeed, need);
        QCOMPARE(updateNeed(LauncherRelease{version, minimum}, LauncherVersion{1, 11, 3}), need);
    }

    // A pointer of this very build's version needs nothing; one a patch ahead without a minimum is required.
    void classifiesForTheRunningLauncher()
    {
        const LauncherVersion running = LauncherVersion::parse(QString::fromUtf8(build::runningVersion));
        const QString current = running.toString();
        const QString next = LauncherVersion{running.major, running.minor, running.patch + 1}.toString();
        QCOMPARE(updateNeed(LauncherRelease{current, current}), UpdateNeed::none);
        QCOMPARE(updateNeed(LauncherRelease{next, next}), UpdateNeed::required);
        QCOMPARE(updateNeed(LauncherRelease{next, current}), UpdateNeed::wanted);
    }

    void failsOnVersionsThatDoNotParse()
    {
        const LauncherVersion running{1, 11, 3};
        QVERIFY_THROWS_EXCEPTION(FormatError, updateNeed(release("1.12", "1.0.0"), running));
        QVERIFY_THROWS_EXCEPTION(FormatError, updateNeed(release("1.12.0", "one"), running));
        // An unreadable version fails once the running launcher is at or above the minimum.
        QVERIFY_THROWS_EXCEPTION(FormatError, updateNeed(release("latest", "1.11.3"), running));
    }
};

QTEST_GUILESS_MAIN(TestSelfUpdateVersions)
#include "test_self_update_versions.moc"
