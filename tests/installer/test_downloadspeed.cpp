/*
 * Checks the download speed estimate from raw samples through to the words a player reads. Samples
 * of time and bytes done go into a DownloadSpeed, its estimate for a total yields a rate and a
 * time left, and describeRate turns the two into text. Qt Test pairs each slot with the one of the
 * same name ending in _data and runs it once per row. Further slots check the estimate's values,
 * the sample history, the rounding and the wording separately, so a failure in the full text can
 * be traced to one step.
 */
#include "installer/downloadspeed.h"
#include "l10n/applocalizationsen.h"
#include "l10n/ratetexts.h"

#include <QTest>

using namespace quenholt;
using namespace std::chrono;

using Samples = QList<QPair<double, qint64>>; // (seconds, bytes done)

namespace {

microseconds at(double seconds)
{
    // The cast drops any fraction of a microsecond; the tables use whole seconds, which convert
    // exactly.
    return microseconds(static_cast<std::int64_t>(seconds * 1'000'000));
}

} // namespace

class TestDownloadSpeed : public QObject {
    Q_OBJECT

    AppLocalizationsEn messages;

private slots:
    void estimates_data()
    {
        // Samples as (seconds, bytes done); the expected text of the estimate for the total.
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        using S = Samples;
        QTest::newRow("one sample") << S{{0, 0}} << qint64(10) << "Measuring speed";
        QTest::newRow("span below 1.5 s") << S{{0, 0}, {1, 1'000'000}} << qint64(10'000'000) << "Measuring speed";
        // 8,000,000 bytes remain at 1,000,000 a second, so 8 s, rounded up to the next multiple of
        // 5.
        QTest::newRow("a megabyte a second, 8 s left shown as 10")
            << S{{0, 0}, {2, 2'000'000}} << qint64(10'000'000) << "1.0 MB/s | 10 s left";
        QTest::newRow("no bytes for 3 s") << S{{0, 0}, {1, 0}, {2, 0}, {3, 0}} << qint64(100) << "Measuring speed";
        QTest::newRow("no bytes for 6 s")
            << S{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}} << qint64(100) << "Waiting for data";
        // Only the sample at 3 s survives the drop, and one sample spans no time.
        QTest::newRow("fewer bytes restart the history")
            << S{{0, 0}, {2, 2'000'000}, {3, 1'000}} << qint64(10'000'000) << "Measuring speed";
        QTest::newRow("an earlier time restarts the history")
            << S{{0, 0}, {4, 2'000'000}, {3, 3'000'000}} << qint64(10'000'000) << "Measuring speed";
        // The time comes from the real rate, not the shown one: 12,000 bytes at 400 a second take
        // 30 s, while 1 KB/s would give 12 s.
        QTest::newRow("400 bytes a second shows 1 KB/s")
            << S{{0, 0}, {2, 800}} << qint64(800 + 400 * 30) << "1 KB/s | 30 s left";
        QTest::newRow("total below done: nothing left")
            << S{{0, 0}, {2, 2'000'000}} << qint64(1'000'000) << "1.0 MB/s | 0 s left";
        // 3,660,000 bytes at 1,000 a second take 3,660 s, a whole number of minutes that rounding
        // leaves alone.
        QTest::newRow("hours and minutes")
            << S{{0, 0}, {2, 2'000}} << qint64(2'000 + 1'000 * 3'660) << "1 KB/s | 1 h 1 min left";
    }
    void estimates()
    {
        QFETCH(Samples, samples);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        DownloadSpeed speed;
        for (const auto& [seconds, done] : samples)
            speed.add(done, at(seconds));
        const SpeedEstimate estimate = speed.estimate(total);
        QCOMPARE(describeRate(messages, estimate.bytesPerSecond, estimate.timeLeft), text);
    }

    void estimateValues()
    {
        DownloadSpeed speed;
        speed.add(0, at(0));
        speed.add(2'000'000, at(2));
        const SpeedEstimate e = speed.estimate(10'000'000);
        // Exact comparison of doubles works here because 2,000,000 / 2 has no rounding error.
        QCOMPARE(e.bytesPerSecond, std::optional<double>(1'000'000.0));
        // The estimate already carries the rounded time, 10 s for a real 8 s.
        QCOMPARE(e.timeLeft, std::optional<microseconds>(seconds(10)));

        DownloadSpeed idle;
        for (int s = 0; s <= 6; ++s)
            idle.add(0, at(s));
        // A stalled download has a known rate of zero but no time left, which differs from having
        // no rate yet.
        QCOMPARE(idle.estimate(100), (SpeedEstimate{0.0, std::nullopt}));
    }

    void historyKeepsAFullWindow()
    {
        DownloadSpeed speed;
        for (int s = 0; s <= 10; ++s) {
            speed.add(s * 1000, at(s));
            if (s >= 5) {
                // At one sample a second, a 5 s window with both ends kept holds six: at 10 s,
                // those from 5 to 10.
                QCOMPARE(speed.samples().size(), 6u);
                QCOMPARE(speed.samples().back().at - speed.samples().front().at, microseconds(seconds(5)));
            }
        }
    }

    void roundsTheTimeLeft_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("0") << qint64(0) << qint64(0);
        QTest::newRow("negative") << qint64(-5) << qint64(0);
        // Rounding goes up, so zero is kept for when nothing is left.
        QTest::newRow("1 microsecond") << qint64(1) << qint64(5'000'000);
        QTest::newRow("55 s") << qint64(55'000'000) << qint64(55'000'000);
        QTest::newRow("56 s") << qint64(56'000'000) << qint64(60'000'000);
        QTest::newRow("just over 55 s") << qint64(55'000'001) << qint64(60'000'000);
        QTest::newRow("60 s") << qint64(60'000'000) << qint64(60'000'000);
        // Above 60 s the step becomes a whole minute, so 61 s turns into 2 min.
        QTest::newRow("61 s") << qint64(61'000'000) << qint64(120'000'000);
    }
    void roundsTheTimeLeft()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, rounded);
        QCOMPARE(roundTimeLeft(microseconds(micros)).count(), rounded);
    }

    void describesSpeedAndTime_data()
    {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("speed");
        QTest::newRow("400 B/s") << 400.0 << "1 KB/s";
        QTest::newRow("half a byte below 999.5 KB/s") << 999'499.5 << "999 KB/s";
        // Rounded to whole kilobytes this would read 1000 KB/s, so the unit changes at this point.
        QTest::newRow("999.5 KB/s") << 999'500.0 << "1.0 MB/s";
        QTest::newRow("12.34 MB/s") << 12'340'000.0 << "12.3 MB/s";
        QTest::newRow("thousands of MB/s") << 1'234'560'000.0 << "1,234.6 MB/s";
    }
    void describesSpeedAndTime()
    {
        QFETCH(double, bytesPerSecond);
        QFETCH(QString, speed);
        QCOMPARE(describeSpeed(messages, bytesPerSecond), speed);
    }

    void describesTimeLeft_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 s left";
        QTest::newRow("59 s") << qint64(59) << "59 s left";
        QTest::newRow("59 min") << qint64(59 * 60) << "59 min left";
        QTest::newRow("60 min") << qint64(60 * 60) << "1 h left";
        QTest::newRow("61 min") << qint64(61 * 60) << "1 h 1 min left";
        // Once hours are shown, seconds are dropped and a zero minute part is left out.
        QTest::newRow("2 h 59 s") << qint64(2 * 3600 + 59) << "2 h left";
    }
    void describesTimeLeft()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // The fetched variable hides the chrono type of the same name, hence the full
        // qualification.
        QCOMPARE(describeTimeLeft(messages, std::chrono::seconds(seconds)), text);
    }
};

QTEST_GUILESS_MAIN(TestDownloadSpeed)
#include "test_downloadspeed.moc"
