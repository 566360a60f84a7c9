// The launcher's log file: earlier runs kept and rotated at start, each run's file capped, and every
// message still handed on to the handler that was there before.

#include "platform/logfile.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using quenholt::LogFile;
using quenholt::test::contentOf;

namespace {

Q_LOGGING_CATEGORY(testLog, "quenholt.test")

QStringList handedOn;

void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    handedOn.append(message);
}

std::atomic<int> countedMessages{0};

void countingHandler(QtMsgType, const QMessageLogContext&, const QString&)
{
    ++countedMessages;
}

void writeLine(LogFile& log, const QString& text)
{
    const QMessageLogContext context(nullptr, 0, nullptr, "quenholt.test");
    log.write(QtInfoMsg, context, text);
}

} // namespace

class TestLogFile : public QObject {
    Q_OBJECT

private slots:
    // Each run starts a new "launcher.log"; the runs before move one place up, and only the last ten
    // runs (this one included) are kept: launcher.log and launcher.1.log … launcher.9.log.
    void rotation_data()
    {
        QTest::addColumn<int>("runs");
        QTest::newRow("first run") << 1;
        QTest::newRow("second run") << 2;
        QTest::newRow("fifth run") << 5;
        QTest::newRow("tenth run") << 10;
        QTest::newRow("eleventh run: the first goes") << 11;
        QTest::newRow("fourteenth run") << 14;
    }
    void rotation()
    {
        QFETCH(int, runs);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("not yet there"));
        for (int run = 1; run <= runs; ++run) {
            LogFile log(folder);
            QVERIFY(log.isOpen());
            writeLine(log, QStringLiteral("run %1").arg(run));
        }
        const int kept = std::min(runs, 10);
        QStringList expected{QStringLiteral("launcher.log")};
        for (int older = 1; older < kept; ++older)
            expected.append(QStringLiteral("launcher.%1.log").arg(older));
        QStringList present = QDir(folder).entryList(QDir::Files, QDir::Name);
        expected.sort();
        QCOMPARE(present, expected);
        for (int older = 0; older < kept; ++older) {
            const QString name =
                older == 0 ? QStringLiteral("launcher.log") : QStringLiteral("launcher.%1.log").arg(older);
            const QByteArray text = contentOf(QDir(folder).filePath(name));
            QVERIFY2(text.endsWith(QStringLiteral(": run %1\n").arg(runs - older).toUtf8()), text.constData());
            QCOMPARE(text.count('\n'), 1);
        }
    }

    // A run's file never grows past its cap: the line that would cross it is replaced by one saying
    // that the cap was reached, and nothing follows.
    void cap_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("capped");
        QTest::newRow("well below") << qint64(4096) << 10 << 40 << false;
        QTest::newRow("many short lines") << qint64(4096) << 500 << 10 << true;
        QTest::newRow("one line longer than the cap") << qint64(1024) << 1 << 5000 << true;
        QTest::newRow("default cap, a flood") << LogFile::defaultCap << 20000 << 100 << true;
    }
    void cap()
    {
        QFETCH(qint64, cap);
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(bool, capped);
        QTemporaryDir dir;
        {
            LogFile log(dir.path(), QStringLiteral("launcher"), cap);
            for (int line = 0; line < lines; ++line)
                writeLine(log, QString(length, u'x'));
        }
        const QByteArray text = contentOf(dir.filePath(QStringLiteral("launcher.log")));
        QVERIFY(text.size() <= cap);
        const QList<QByteArray> written = text.trimmed().split('\n');
        const bool endsCapped = written.last().startsWith("log capped");
        QCOMPARE(endsCapped, capped);
        QCOMPARE(text.count("log capped"), capped ? 1 : 0);
        if (!capped)
            QCOMPARE(written.size(), lines);
        for (const QByteArray& line : written.mid(0, written.size() - (capped ? 1 : 0)))
            QVERIFY(line.endsWith(": " + QByteArray(length, 'x')));
    }

    // Once installed, a message becomes one line with its time, level and category, and still reaches
    // the handler installed before; the file's destruction puts that handler back.
    void handler()
    {
        QTemporaryDir dir;
        handedOn.clear();
        const QtMessageHandler outer = qInstallMessageHandler(&recordingHandler);
        {
            LogFile log(dir.path());
            log.install();
            qCWarning(testLog) << "first" << 1;
            qCCritical(testLog).noquote() << "two\nlines";
        }
        qCWarning(testLog) << "after";
        qInstallMessageHandler(outer);

        QCOMPARE(handedOn,
                 (QStringList{QStringLiteral("first 1"), QStringLiteral("two\nlines"), QStringLiteral("after")}));
        const QStringList lines =
            QString::fromUtf8(contentOf(dir.filePath(QStringLiteral("launcher.log")))).split(u'\n');
        QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last newline
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
        QVERIFY2(stamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith(QStringLiteral(" warning quenholt.test: first 1")), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral(" critical quenholt.test: two")), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("    lines"));
        QCOMPARE(lines[3], QString());
    }

    // Threads still logging while the file goes away: every line written is whole, none is written
    // once the file is gone, and every message reaches the handler before it, during and after.
    void shutdownWhileLogging()
    {
        QTemporaryDir dir;
        countedMessages = 0;
        const QtMessageHandler outer = qInstallMessageHandler(&countingHandler);
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::vector<std::thread> threads;
        const auto awaitSent = [&sent](int count) {
            while (sent < count)
                std::this_thread::yield();
        };
        qint64 sizeAtEnd = 0;
        {
            LogFile log(dir.path());
            log.install();
            for (int thread = 0; thread < 4; ++thread)
                threads.emplace_back([&stop, &sent, thread] {
                    while (!stop)
                        qCInfo(testLog).noquote() << "thread" << thread << "line" << sent++;
                });
            while (countedMessages < 400)
                std::this_thread::yield();
        }
        sizeAtEnd = QFileInfo(dir.filePath(QStringLiteral("launcher.log"))).size();
        const int sentAtEnd = sent;
        awaitSent(sentAtEnd + 400);
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        qInstallMessageHandler(outer);

        QCOMPARE(countedMessages.load(), sent.load());
        const QByteArray written = contentOf(dir.filePath(QStringLiteral("launcher.log")));
        QCOMPARE(written.size(), sizeAtEnd);
        QVERIFY(written.endsWith('\n'));
        static const QRegularExpression line(QStringLiteral("^\\S+Z info quenholt.test: thread [0-3] line \\d+$"));
        const QList<QByteArray> lines = written.chopped(1).split('\n');
        QVERIFY2(lines.size() >= 400, written.right(200).constData());
        for (const QByteArray& text : lines)
            QVERIFY2(line.match(QString::fromUtf8(text)).hasMatch(), text.constData());
    }

    // A folder that cannot be made leaves the log closed: the launcher runs on without one.
    void unwritableFolder()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogFile log(dir.filePath(QStringLiteral("file/logs")));
        QVERIFY(!log.isOpen());
        writeLine(log, QStringLiteral("dropped"));
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "test_logfile.moc"
