// The progress line of a download: what is drawn when, how the rate is sampled, and the failure
// messages of the failed view. No service is needed: the steps are driven directly, on a clock the
// test moves by hand.

#include "controllertesting.h"

#include "l10n/applocalizations.h"
#include "l10n/ratetexts.h"

#include <QTest>

using namespace quenholt;
using namespace quenholt::test;
using namespace std::chrono_literals;

namespace {

std::optional<AuthFailure> authFrom(int value)
{
    return value < 0 ? std::nullopt : std::optional(AuthFailure(value));
}
std::optional<PatchFailure> patchFrom(int value)
{
    return value < 0 ? std::nullopt : std::optional(PatchFailure(value));
}

} // namespace

class TestControllerProgress : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::shared_ptr<ManualTime> time;
    std::unique_ptr<LauncherController> state;
    std::unique_ptr<QSignalSpy> redraws;

    // A controller that is made but not started: only its progress steps run.
    void makeState()
    {
        time = std::make_shared<ManualTime>();
        ControllerParts parts;
        parts.platform = std::make_shared<TestPlatform>(dir.path());
        parts.secureStore = std::make_shared<MemoryStore>();
        parts.time = time;
        state = std::make_unique<LauncherController>(parts);
        redraws = std::make_unique<QSignalSpy>(state.get(), &LauncherController::changed);
    }

private slots:
    void init() { makeState(); }
    void cleanup()
    {
        redraws.reset();
        state.reset();
    }

    // Reports arrive for every read of every download; the screen is drawn at most every 100 ms,
    // and at once on completion and when the count goes back.
    void drawsAtMostEvery100MillisecondsPlusCompletionAndSetbacks()
    {
        state->progress()->start();
        auto redrawClock = time->stopwatch();
        redrawClock->start();
        struct Step {
            std::chrono::milliseconds after;
            std::int64_t done;
            std::int64_t total;
            bool drawn;
            std::int64_t shown;
        };
        const Step steps[] = {
            {0ms, 10, 1000, false, 0},      // the first report, at once
            {50ms, 20, 1000, false, 0},     // 50 ms after the flow started
            {49ms, 30, 1000, false, 0},     // 99 ms
            {1ms, 40, 1000, true, 40},      // 100 ms: drawn, and the redraw clock starts over
            {99ms, 50, 1000, false, 40},    // 99 ms after that draw
            {0ms, 45, 1000, false, 40},     // back, but not below what is shown
            {0ms, 30, 1000, true, 30},      // below what is shown: drawn at once
            {10ms, 1000, 1000, true, 1000}, // complete: drawn at once
            {0ms, 1000, 1500, false, 1000}, // the total grew (a delta replaced by the whole file)
            {100ms, 1100, 1500, true, 1100},
        };
        int step = 0;
        for (const Step& s : steps) {
            time->advance(s.after);
            const qsizetype before = redraws->count();
            state->progress()->onProgress(*redrawClock, s.done, s.total);
            QVERIFY2((redraws->count() - before) == (s.drawn ? 1 : 0), qPrintable(QString::number(step)));
            QCOMPARE(state->progress()->shownDone(), s.shown);
            QCOMPARE(state->progress()->done(), s.done);
            QCOMPARE(state->progress()->total(), s.total);
            ++step;
        }
    }

    // The rate is measured afresh when the total first becomes known and whenever the count goes
    // back (a download retried from its start); otherwise reports add no samples.
    void speedRestartsWhenTheTotalIsFirstKnownAndWhenTheCountGoesBack()
    {
        state->progress()->start();
        auto redrawClock = time->stopwatch();
        redrawClock->start();
        const auto& samples = state->progress()->speed().samples();
        QCOMPARE(samples.size(), std::size_t(1));

        time->advance(300ms);
        state->progress()->onProgress(*redrawClock, 100, 5000);
        QCOMPARE(samples.size(), std::size_t(1));
        QCOMPARE(samples.front().done, 100);
        QCOMPARE(samples.front().at, std::chrono::microseconds(300ms));

        time->advance(1000ms); // a tick samples
        QCOMPARE(samples.size(), std::size_t(2));
        state->progress()->onProgress(*redrawClock, 900, 5000);
        QCOMPARE(samples.size(), std::size_t(2)); // reports themselves never sample

        time->advance(200ms);
        state->progress()->onProgress(*redrawClock, 400, 5000);
        QCOMPARE(samples.size(), std::size_t(1));
        QCOMPARE(samples.front().done, 400);
        QCOMPARE(samples.front().at, std::chrono::microseconds(1500ms));
    }

    // Each tick samples the bytes done and puts out a new estimate; once enough time has passed the
    // estimate has a rate.
    void ticksSampleOncePerSecondAndEstimate()
    {
        state->progress()->start();
        auto redrawClock = time->stopwatch();
        redrawClock->start();
        QCOMPARE(time->running(ProgressPart::tickPeriod), 1);
        state->progress()->onProgress(*redrawClock, 0, 10'000'000);
        for (int second = 1; second <= 3; ++second) {
            time->advance(900ms);
            state->progress()->onProgress(*redrawClock, second * 1'000'000, 10'000'000);
            const qsizetype before = redraws->count();
            time->advance(100ms);
            QCOMPARE(redraws->count(), before + 1);
        }
        QCOMPARE(state->progress()->speed().samples().size(), std::size_t(4));
        QVERIFY(state->progress()->estimate().bytesPerSecond.has_value());
        QCOMPARE(*state->progress()->estimate().bytesPerSecond, 1'000'000.0);
        QCOMPARE(state->progress()->rateText(),
                 describeRate(state->texts(), state->progress()->estimate().bytesPerSecond,
                              state->progress()->estimate().timeLeft));
    }

    // While the installer checks files, the clock is paused and ticks add nothing; the first report
    // with new bytes (or the next file) lets it run on from where it stopped.
    void ticksAddNoSamplesWhileFilesAreChecked()
    {
        state->progress()->start();
        auto redrawClock = time->stopwatch();
        redrawClock->start();
        state->progress()->onProgress(*redrawClock, 0, 2000);
        time->advance(1000ms);
        state->progress()->onProgress(*redrawClock, 1000, 2000);
        const auto& samples = state->progress()->speed().samples();
        const std::size_t before = samples.size();

        state->progress()->onChecking();
        QVERIFY(state->progress()->isCheckingFiles());
        const qsizetype redrawsBefore = redraws->count();
        time->advance(5000ms);
        QCOMPARE(samples.size(), before);
        QCOMPARE(redraws->count(), redrawsBefore); // and no estimate is put out either
        QCOMPARE(state->progress()->elapsed(), std::chrono::microseconds(1000ms));

        state->progress()->onProgress(*redrawClock, 1000, 2000); // the same count: still checking
        QVERIFY(state->progress()->isCheckingFiles());
        state->progress()->onFile(2, 2);
        QVERIFY(!state->progress()->isCheckingFiles());
        QCOMPARE(state->progress()->fileIndex(), 2);
        QCOMPARE(state->progress()->fileCount(), 2);
        time->advance(1000ms);
        QCOMPARE(samples.size(), before + 1);
        QCOMPARE(samples.back().at, std::chrono::microseconds(2000ms));
        QCOMPARE(samples.back().done, 1000);
    }

    // "Checking files" shows only once every byte is in: a check while other downloads still run
    // is not drawn.
    void checkingIsDrawnOnlyWithEveryByteIn()
    {
        state->progress()->start();
        auto redrawClock = time->stopwatch();
        redrawClock->start();
        state->progress()->onProgress(*redrawClock, 500, 2000);
        qsizetype before = redraws->count();
        state->progress()->onChecking();
        QCOMPARE(redraws->count(), before);

        state->progress()->onProgress(*redrawClock, 2000, 2000);
        before = redraws->count();
        state->progress()->onChecking();
        QCOMPARE(redraws->count(), before + 1);
        QVERIFY(state->progress()->isCheckingFiles());
    }

    // Finishing stops the ticker and the clock and is drawn; a new flow clears it.
    void finishingStopsTheTickerUntilTheNextFlow()
    {
        state->progress()->start();
        auto redrawClock = time->stopwatch();
        redrawClock->start();
        state->progress()->onProgress(*redrawClock, 2000, 2000);
        const qsizetype before = redraws->count();
        state->progress()->finish();
        QCOMPARE(redraws->count(), before + 1);
        QVERIFY(state->progress()->isFinishing());
        QCOMPARE(time->running(ProgressPart::tickPeriod), 0);
        const auto stoppedAt = state->progress()->elapsed();
        time->advance(3000ms);
        QCOMPARE(redraws->count(), before + 1);
        QCOMPARE(state->progress()->elapsed(), stoppedAt);

        state->progress()->start();
        QVERIFY(!state->progress()->isFinishing());
        QCOMPARE(state->progress()->shownDone(), 0);
        QCOMPARE(state->progress()->total(), 0);
        QCOMPARE(state->progress()->fileCount(), 0);
        QCOMPARE(time->running(ProgressPart::tickPeriod), 1);
    }

    // A disposed state is drawn no more: its ticker is gone with it.
    void disposalStopsTheTicker()
    {
        state->progress()->start();
        QCOMPARE(time->running(ProgressPart::tickPeriod), 1);
        state.reset();
        QCOMPARE(time->running(ProgressPart::tickPeriod), 0);
        time->advance(5000ms); // nothing is left to run
    }

    void failureMessages_data()
    {
        QTest::addColumn<int>("auth");
        QTest::addColumn<int>("patch");
        QTest::addColumn<QString>("message");
        const auto en = lookupAppLocalizations(QLocale(QLocale::English));
        const int none = -1;
        QTest::newRow("nothing set") << none << none << en->failureUnavailable();
        QTest::newRow("unauthorised") << none << int(PatchFailure::unauthorised) << en->failureUnauthorised();
        QTest::newRow("corrupt") << none << int(PatchFailure::corrupt) << en->failureCorrupt();
        QTest::newRow("unsigned") << none << int(PatchFailure::unsigned_) << en->failureUnsigned();
        QTest::newRow("unavailable") << none << int(PatchFailure::unavailable) << en->failureUnavailable();
        QTest::newRow("unsafe path") << none << int(PatchFailure::unsafePath) << en->failureUnavailable();
        QTest::newRow("disk full") << none << int(PatchFailure::diskFull) << en->failureDiskFull();
        QTest::newRow("both: the account's")
            << int(AuthFailure::sessionExpired) << int(PatchFailure::corrupt) << en->authSessionExpired();
        QTest::newRow("invalid credentials")
            << int(AuthFailure::invalidCredentials) << none << en->authInvalidCredentials();
        QTest::newRow("invalid email") << int(AuthFailure::invalidEmail) << none << en->authInvalidEmail();
        QTest::newRow("weak password") << int(AuthFailure::weakPassword) << none << en->authWeakPassword();
        QTest::newRow("email taken") << int(AuthFailure::emailTaken) << none << en->authEmailTaken();
        QTest::newRow("invalid invite") << int(AuthFailure::invalidInvite) << none << en->authInvalidInvite();
        QTest::newRow("too many attempts") << int(AuthFailure::tooManyAttempts) << none << en->authTooManyAttempts();
        QTest::newRow("slow down") << int(AuthFailure::slowDown) << none << en->authSlowDown();
        QTest::newRow("account unavailable") << int(AuthFailure::unavailable) << none << en->failureUnavailable();
    }
    void failureMessages()
    {
        QFETCH(int, auth);
        QFETCH(int, patch);
        QFETCH(QString, message);
        state->setFailure(KeptFailure{.auth = authFrom(auth), .patch = patchFrom(patch)});
        QCOMPARE(state->failure(state->texts()), message);
        QCOMPARE(state->failureText(), message);
        if (auth >= 0)
            QCOMPARE(state->authErrorText(), message);
    }
};

QTEST_GUILESS_MAIN(TestControllerProgress)
#include "test_controllerprogress.moc"
