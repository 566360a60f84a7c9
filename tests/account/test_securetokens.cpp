#include "account/keychainstore.h"
#include "account/securetokens.h"
#include "common/failure.h"
#include "common/timer.h"

#include "support/awaittask.h"
#include "support/memorystore.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

using namespace quenholt;
using namespace std::chrono_literals;
using quenholt::test::await;
using quenholt::test::MemoryStore;

namespace {

// A sleeper whose wake-ups come only when the test fires it; it notes every duration asked for.
class ManualSleeper final : public Sleeper {
public:
    QList<std::chrono::milliseconds> requested;

    std::unique_ptr<Wake> wakeAfter(std::chrono::milliseconds duration, std::function<void()> wake) override
    {
        requested.append(duration);
        auto pending = std::make_unique<PendingWake>(std::move(wake));
        m_pending.append(pending->callback);
        return pending;
    }
    // Wakes every wake-up asked for that has not been called off.
    void fire()
    {
        const auto due = std::exchange(m_pending, {});
        for (const auto& weak : due) {
            if (const auto wake = weak.lock())
                (*wake)();
        }
    }
    // Wake-ups asked for that have been neither fired nor called off.
    qsizetype waiting() const
    {
        return std::count_if(m_pending.begin(), m_pending.end(), [](const auto& weak) { return !weak.expired(); });
    }

private:
    // Destroying it (calling the wake-up off) leaves the sleeper only an expired pointer to its callback.
    struct PendingWake final : Wake {
        explicit PendingWake(std::function<void()> wake)
            : callback(std::make_shared<std::function<void()>>(std::move(wake)))
        {
        }
        std::shared_ptr<std::function<void()>> callback;
    };
    QList<std::weak_ptr<std::function<void()>>> m_pending;
};

// A store that answers nothing until the test lets it; then every pending call finishes at once, a
// read with `lateValue`.
class SilentStore final : public QObject, public SecureStore {
    Q_OBJECT
public:
    int started = 0;
    int finished = 0;
    QString lateValue = QStringLiteral("late answer");

    QCoro::Task<std::optional<QString>> read(QString) override
    {
        co_await wait();
        co_return QString(lateValue); // a copy: co_return would move from the member
    }
    QCoro::Task<bool> write(QString, QString) override
    {
        co_await wait();
        co_return true;
    }
    QCoro::Task<bool> remove(QString) override
    {
        co_await wait();
        co_return true;
    }
    void answer() { emit answered(); }
    // Answers every pending call and waits until they have all finished, so that none is left waiting
    // once the test is over.
    bool answerAll()
    {
        answer();
        return QTest::qWaitFor([this] { return finished == started; }, 30'000);
    }

signals:
    void answered();

private:
    QCoro::Task<void> wait()
    {
        ++started;
        co_await qCoro(this, &SilentStore::answered);
        ++finished;
    }
};

// A token that means nothing outside this run; compared without ever being printed.
QString freshToken()
{
    return QStringLiteral("rt-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The secure store's entry read straight through the keychain library, past KeychainStore.
struct KeychainEntry {
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

QCoro::Task<KeychainEntry> readKeychainEntry(QString account, QString key)
{
    QKeychain::ReadPasswordJob job(account);
    job.setAutoDelete(false);
    job.setKey(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    co_return KeychainEntry{job.error(), job.textData()};
}

} // namespace

class TestSecureTokens : public QObject {
    Q_OBJECT
private slots:
    void keychainKeepsTheTokenAcrossInstances();

    void failingStoreReadsNothing();
    void failingStoreWriteKeepsTheTokenForThisRun();
    void failingStoreClearReachesTheCaller();
    void readFromTheStoreIsNotKeptInMemory();

    void silentStoreReadGivesNothingAfterTenSeconds();
    void silentStoreWriteKeepsTheTokenForThisRun();
    void silentStoreClearFailsAfterTenSeconds();
    void storeAnsweringInTimeIsHeard();

    void limitWithRealTimers();

    void removeOldFile_data();
    void removeOldFile();
};

void TestSecureTokens::keychainKeepsTheTokenAcrossInstances()
{
    // An account name of this run only, so that nothing else in the keyring is touched.
    const QString account = QStringLiteral("com.quenholt.launcher.test.") + QUuid::createUuid().toString(QUuid::Id128);
    const QString token = freshToken();

    SecureTokens writer(std::make_shared<KeychainStore>(account));
    const auto written = await(writer.write(token));
    QVERIFY2(written.ok(), written.errorText().c_str());

    // The entry really is in the Secret Service, under "refresh_token".
    const auto entry = QCoro::waitFor(readKeychainEntry(account, QStringLiteral("refresh_token")));
    QVERIFY2(entry.error == QKeychain::NoError,
             "no Secret Service answered; the keychain tests run under scripts/with-keyring");
    QVERIFY2(entry.text == token, "the keychain entry does not hold the written token");

    // A new keeper, as at the next start, finds the token in the keychain.
    SecureTokens reader(std::make_shared<KeychainStore>(account));
    const auto readBack = await(reader.read());
    QVERIFY2(readBack.ok(), readBack.errorText().c_str());
    QVERIFY2(*readBack.value == token, "a new keeper did not read the written token");

    const auto cleared = await(writer.clear());
    QVERIFY2(cleared.ok(), cleared.errorText().c_str());

    // The reader holds nothing in memory from its read: it asks the keychain again and finds nothing.
    const auto afterClear = await(reader.read());
    QVERIFY(afterClear.ok());
    QVERIFY2(!afterClear.value->has_value(), "the token was still read after it was cleared");
    SecureTokens fresh(std::make_shared<KeychainStore>(account));
    QVERIFY(!await(fresh.read()).value->has_value());
    const auto goneEntry = QCoro::waitFor(readKeychainEntry(account, QStringLiteral("refresh_token")));
    QCOMPARE(goneEntry.error, QKeychain::EntryNotFound);

    // Clearing again, with no entry left, is no failure.
    const auto clearedAgain = await(fresh.clear());
    QVERIFY2(clearedAgain.ok(), clearedAgain.errorText().c_str());
}

void TestSecureTokens::failingStoreReadsNothing()
{
    auto store = std::make_shared<MemoryStore>();
    store->entries.insert(QStringLiteral("refresh_token"), freshToken());
    store->failReads = true;
    SecureTokens tokens(store, std::make_shared<ManualSleeper>());

    const auto read = await(tokens.read());
    QVERIFY2(read.ok(), read.errorText().c_str());
    QVERIFY(!read.value->has_value());
}

void TestSecureTokens::failingStoreWriteKeepsTheTokenForThisRun()
{
    auto store = std::make_shared<MemoryStore>();
    store->failWrites = true;
    store->failReads = true;
    SecureTokens tokens(store, std::make_shared<ManualSleeper>());
    const QString token = freshToken();

    const auto written = await(tokens.write(token));
    QVERIFY2(written.ok(), written.errorText().c_str());
    QVERIFY(store->entries.isEmpty());
    for (int i = 0; i < 3; ++i) {
        const auto read = await(tokens.read());
        QVERIFY(read.ok());
        QVERIFY2(*read.value == token, "the written token was not kept in memory");
    }
    // A keeper made at the next start has lost it.
    QVERIFY(!await(SecureTokens(store, std::make_shared<ManualSleeper>()).read()).value->has_value());
}

void TestSecureTokens::failingStoreClearReachesTheCaller()
{
    auto store = std::make_shared<MemoryStore>();
    SecureTokens tokens(store, std::make_shared<ManualSleeper>());
    const QString token = freshToken();
    QVERIFY(await(tokens.write(token)).ok());
    QVERIFY(store->entries.value(QStringLiteral("refresh_token")) == token);

    store->failRemoves = true;
    const auto cleared = await(tokens.clear());
    QVERIFY(!cleared.ok());
    QVERIFY2(cleared.errorAs<Failure>(), cleared.errorText().c_str());

    // The copy in memory is gone all the same; the entry the store kept is what a read finds now.
    store->entries.insert(QStringLiteral("refresh_token"), QStringLiteral("kept by the store"));
    const auto read = await(tokens.read());
    QCOMPARE(*read.value, std::optional<QString>(QStringLiteral("kept by the store")));
}

void TestSecureTokens::readFromTheStoreIsNotKeptInMemory()
{
    auto store = std::make_shared<MemoryStore>();
    store->entries.insert(QStringLiteral("refresh_token"), QStringLiteral("first"));
    SecureTokens tokens(store, std::make_shared<ManualSleeper>());

    QCOMPARE(*await(tokens.read()).value, std::optional<QString>(QStringLiteral("first")));
    store->entries.insert(QStringLiteral("refresh_token"), QStringLiteral("second"));
    QCOMPARE(*await(tokens.read()).value, std::optional<QString>(QStringLiteral("second")));
    store->entries.clear();
    QCOMPARE(*await(tokens.read()).value, std::optional<QString>());
}

void TestSecureTokens::silentStoreReadGivesNothingAfterTenSeconds()
{
    auto store = std::make_shared<SilentStore>();
    auto sleeper = std::make_shared<ManualSleeper>();
    SecureTokens tokens(store, sleeper);

    auto pending = tokens.read();
    QCOMPARE(store->started, 1);
    QCOMPARE(sleeper->requested, QList<std::chrono::milliseconds>({10s}));
    sleeper->fire();
    QTRY_VERIFY_WITH_TIMEOUT(pending.isReady(), 30'000); // no wait beyond the limit
    const auto read = await(std::move(pending));
    QVERIFY2(read.ok(), read.errorText().c_str());
    QVERIFY(!read.value->has_value());

    // The store's late answer is dropped: it does not become the token in memory.
    store->answer();
    QTRY_COMPARE_WITH_TIMEOUT(store->finished, 1, 30'000);
    auto again = tokens.read();
    QCOMPARE(store->started, 2); // asked the store again
    sleeper->fire();
    QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), 30'000);
    QVERIFY(!await(std::move(again)).value->has_value());
    QVERIFY(store->answerAll());
}

void TestSecureTokens::silentStoreWriteKeepsTheTokenForThisRun()
{
    auto store = std::make_shared<SilentStore>();
    auto sleeper = std::make_shared<ManualSleeper>();
    SecureTokens tokens(store, sleeper);
    const QString token = freshToken();

    auto pending = tokens.write(token);
    QCOMPARE(sleeper->requested, QList<std::chrono::milliseconds>({10s}));
    // Kept in memory before the store is asked: a read meanwhile has it without asking the store.
    auto during = tokens.read();
    QCOMPARE(store->started, 1);
    QVERIFY2(*await(std::move(during)).value == token, "the token was not in memory while the store was silent");
    sleeper->fire();
    QTRY_VERIFY_WITH_TIMEOUT(pending.isReady(), 30'000); // no wait beyond the limit
    const auto written = await(std::move(pending));
    QVERIFY2(written.ok(), written.errorText().c_str());

    auto after = tokens.read();
    QCOMPARE(store->started, 1); // from memory: the silent store is not asked
    QVERIFY2(*await(std::move(after)).value == token, "the written token was not kept in memory");
    QVERIFY(store->answerAll());
}

void TestSecureTokens::silentStoreClearFailsAfterTenSeconds()
{
    auto store = std::make_shared<SilentStore>();
    auto sleeper = std::make_shared<ManualSleeper>();
    SecureTokens tokens(store, sleeper);

    auto pending = tokens.clear();
    QCOMPARE(store->started, 1);
    QCOMPARE(sleeper->requested, QList<std::chrono::milliseconds>({10s}));
    sleeper->fire();
    QTRY_VERIFY_WITH_TIMEOUT(pending.isReady(), 30'000); // no wait beyond the limit
    const auto cleared = await(std::move(pending));
    QVERIFY(!cleared.ok());
    QVERIFY2(cleared.errorAs<Failure>(), cleared.errorText().c_str());
    QVERIFY(store->answerAll());
}

void TestSecureTokens::storeAnsweringInTimeIsHeard()
{
    auto store = std::make_shared<SilentStore>();
    store->lateValue = QStringLiteral("answered in time");
    auto sleeper = std::make_shared<ManualSleeper>();
    SecureTokens tokens(store, sleeper);

    auto read = tokens.read();
    auto cleared = tokens.clear();
    // One store operation at a time, in the order asked for: the delete waits for the read.
    QCOMPARE(store->started, 1);
    store->answer(); // before the ten seconds are up; the sleeper is never fired
    QTRY_VERIFY_WITH_TIMEOUT(store->started == 2, 30'000);
    QVERIFY(read.isReady());
    QVERIFY(!cleared.isReady());
    QCOMPARE(sleeper->requested.size(), 2);
    QCOMPARE(sleeper->waiting(), 1); // the read's limit is called off once the read has ended
    store->answer();
    QTRY_VERIFY_WITH_TIMEOUT(cleared.isReady(), 30'000);
    QCOMPARE(sleeper->waiting(), 0); // no limit outlives the operation it limited
    QCOMPARE(*await(std::move(read)).value, std::optional<QString>(QStringLiteral("answered in time")));
    const auto clearOutcome = await(std::move(cleared));
    QVERIFY2(clearOutcome.ok(), clearOutcome.errorText().c_str());
}

void TestSecureTokens::limitWithRealTimers()
{
    // Against Qt's own timers: a task that never ends gives nothing once the limit has passed ...
    auto silent = std::make_shared<SilentStore>();
    auto limited = withLimit(silent->read(QString()), realSleeper(), 20ms);
    QTRY_VERIFY_WITH_TIMEOUT(limited.isReady(), 30'000);
    const auto timedOut = await(std::move(limited));
    QVERIFY2(timedOut.ok(), timedOut.errorText().c_str());
    QVERIFY(!timedOut.value->has_value());
    QVERIFY(silent->answerAll()); // its late answer goes nowhere

    // ... one that ends first gives its value without waiting for the limit ...
    auto answering = std::make_shared<SilentStore>();
    answering->lateValue = QStringLiteral("in time");
    auto pending = withLimit(answering->read(QString()), realSleeper(), 1h);
    answering->answer();
    QTRY_VERIFY_WITH_TIMEOUT(pending.isReady(), 30'000); // long before the hour is up
    const auto answered = await(std::move(pending));
    QVERIFY2(answered.ok(), answered.errorText().c_str());
    QCOMPARE(*answered.value, std::optional<std::optional<QString>>(QStringLiteral("in time")));

    // ... and its failure reaches the caller.
    auto failing = std::make_shared<MemoryStore>();
    failing->failReads = true;
    const auto failed = await(withLimit(failing->read(QString()), realSleeper(), 1h));
    QVERIFY(failed.errorAs<Failure>());
}

void TestSecureTokens::removeOldFile_data()
{
    QTest::addColumn<QString>("layout"); // what "session.bin" is in the home folder
    QTest::newRow("file") << "file";
    QTest::newRow("no file") << "none";
    QTest::newRow("a folder of that name") << "folder";
    QTest::newRow("no home folder") << "no home";
}

void TestSecureTokens::removeOldFile()
{
    QFETCH(QString, layout);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QDir home(layout == QLatin1String("no home") ? scratch.filePath(QStringLiteral("missing")) : scratch.path());
    const QString oldFile = home.filePath(QStringLiteral("session.bin"));
    const QString neighbour = scratch.filePath(QStringLiteral("settings.json"));
    QFile settings(neighbour);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("{}");
    settings.close();
    if (layout == QLatin1String("file")) {
        QFile file(oldFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("stale session");
        file.close();
    } else if (layout == QLatin1String("folder")) {
        QVERIFY(home.mkdir(QStringLiteral("session.bin")));
    }

    const auto removed = await(SecureTokens::removeOldFile(home.path()));
    QVERIFY2(removed.ok(), removed.errorText().c_str());
    if (layout == QLatin1String("folder"))
        QVERIFY(QFileInfo(oldFile).isDir()); // not a file: left alone
    else
        QVERIFY(!QFileInfo::exists(oldFile));
    QVERIFY(QFileInfo::exists(neighbour));
}

QTEST_GUILESS_MAIN(TestSecureTokens)
#include "test_securetokens.moc"
