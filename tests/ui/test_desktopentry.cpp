// The launcher's entry in the player's application menu: the Exec line for program paths with
// spaces and the characters a desktop entry treats specially, read back by GLib's own launcher
// (gio launch, as GNOME starts menu entries); the entry and icon written into a real data folder,
// rewritten when the bundle moved and left alone when they are right; the data folder per XDG.

#include "desktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quenholt::host;

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeProgram(const QString& path, const QByteArray& script)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n" + script) > 0 && file.flush() &&
           file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray entryTemplate()
{
    return contentOf(QStringLiteral(":/quenholt/host/desktop-entry"));
}

// The line of `entry` that starts with `key` followed by "=", without them.
QByteArray valueOf(const QByteArray& entry, const QByteArray& key)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return {};
}

QString bundleProgram(const QString& folder)
{
    return folder + QStringLiteral("/Quenholt Launcher.app/Contents/MacOS/Quenholt Launcher");
}

} // namespace

class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    void execLineStartsThatProgram_data()
    {
        QTest::addColumn<QString>("folder");  // below a temporary folder
        QTest::addColumn<QByteArray>("exec"); // the Exec value, with TEMP for the temporary folder
        // GLib looks for the Exec line's program before it turns "%%" back into "%", so it does not
        // load an entry whose program path holds a "%" (other desktops do): that row is not launched.
        QTest::addColumn<bool>("launched");
        QTest::newRow("plain") << QStringLiteral("apps") << QByteArray("\"TEMP/apps/Quenholt Launcher.app") << true;
        QTest::newRow("spaces") << QStringLiteral("My Games/new one")
                                << QByteArray("\"TEMP/My Games/new one/Quenholt Launcher.app") << true;
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"")
                                      << QByteArray("\"TEMP/say \\\\\"hi\\\\\"/Quenholt Launcher.app") << true;
        QTest::newRow("dollar and backtick")
            << QStringLiteral("$HOME `id`") << QByteArray("\"TEMP/\\\\$HOME \\\\`id\\\\`/Quenholt Launcher.app")
            << true;
        QTest::newRow("backslash") << QStringLiteral("back\\slash")
                                   << QByteArray("\"TEMP/back\\\\\\\\slash/Quenholt Launcher.app") << true;
        QTest::newRow("percent, a field code otherwise")
            << QStringLiteral("100% %f") << QByteArray("\"TEMP/100%% %%f/Quenholt Launcher.app") << false;
        QTest::newRow("shell characters")
            << QStringLiteral("a'b;c&d|e<f>g*h?i#j(k)~l")
            << QByteArray("\"TEMP/a'b;c&d|e<f>g*h?i#j(k)~l/Quenholt Launcher.app") << true;
        QTest::newRow("not ASCII") << QStringLiteral("Spiele \u00e9t\u00e9 \u65e5\u672c")
                                   << QByteArray("\"TEMP/Spiele \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"
                                                 "/Quenholt Launcher.app")
                                   << true;
    }

    void execLineStartsThatProgram()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, exec);
        QFETCH(bool, launched);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = bundleProgram(dir.filePath(folder));
        const QString record = dir.filePath(QStringLiteral("started.txt"));
        QVERIFY(writeProgram(program, "printf '%s' \"$0\" > '" + QFile::encodeName(record) + "'\n"));

        const std::optional<QByteArray> entry = desktopEntryText(entryTemplate(), program);
        QVERIFY(entry);
        QCOMPARE(valueOf(*entry, "Exec"),
                 exec.replace("TEMP", QFile::encodeName(dir.path())) + "/Contents/MacOS/Quenholt Launcher\"");
        QCOMPARE(valueOf(*entry, "Terminal"), QByteArray("false"));
        QVERIFY(!entry->contains('@')); // every placeholder filled

        // GLib reads the entry back and starts exactly that program.
        if (!launched)
            return;
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        if (gio.isEmpty())
            QSKIP("gio (Debian package libglib2.0-bin) is not installed");
        const QString entryFile = dir.filePath(QStringLiteral("quenholt-launcher.desktop"));
        QFile out(entryFile);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(*entry) == entry->size());
        out.close();
        QProcess launch;
        launch.start(gio, {QStringLiteral("launch"), entryFile});
        QVERIFY(launch.waitForFinished(30'000));
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(record), QFile::encodeName(program), 30'000);
    }

    void pathsAnEntryCantHoldAreRefused_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("line break") << QStringLiteral("/home/p/a\nb/Quenholt Launcher.app/Contents/MacOS/x");
        QTest::newRow("tab") << QStringLiteral("/home/p/a\tb/Quenholt Launcher.app/Contents/MacOS/x");
        QTest::newRow("empty") << QString();
    }

    void pathsAnEntryCantHoldAreRefused()
    {
        QFETCH(QString, program);
        QCOMPARE(desktopEntryText(entryTemplate(), program), std::optional<QByteArray>());
    }

    void writtenRewrittenAfterAMoveAndLeftWhenRight()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath(QStringLiteral("share"));
        const QByteArray icon = squareIcon(QStringLiteral(":/quenholt/assets/logo.png"));
        QVERIFY(!icon.isEmpty());
        const QImage iconImage = QImage::fromData(icon, "PNG");
        QCOMPARE(iconImage.size(), QSize(256, 256));

        // The first start writes both, making the folders.
        const std::optional<QByteArray> first = desktopEntryText(entryTemplate(), bundleProgram(dir.filePath("a")));
        QVERIFY(first);
        QCOMPARE(registerInDesktop(data, *first, icon), DesktopRegistration::written);
        QCOMPARE(desktopEntryPath(data), data + QStringLiteral("/applications/quenholt-launcher.desktop"));
        QCOMPARE(desktopIconPath(data), data + QStringLiteral("/icons/hicolor/256x256/apps/quenholt-launcher.png"));
        QCOMPARE(contentOf(desktopEntryPath(data)), *first);
        QCOMPARE(contentOf(desktopIconPath(data)), icon);

        // The next start finds them right and writes nothing (the file stays the same file).
        const QDateTime written = QFileInfo(desktopEntryPath(data)).lastModified();
        const QDateTime changed = QFileInfo(desktopEntryPath(data)).fileTime(QFileDevice::FileMetadataChangeTime);
        QCOMPARE(registerInDesktop(data, *first, icon), DesktopRegistration::unchanged);
        QCOMPARE(QFileInfo(desktopEntryPath(data)).lastModified(), written);
        QCOMPARE(QFileInfo(desktopEntryPath(data)).fileTime(QFileDevice::FileMetadataChangeTime), changed);

        // After a move the entry names the new place; nothing else is left in the folders.
        const std::optional<QByteArray> moved = desktopEntryText(entryTemplate(), bundleProgram(dir.filePath("b c")));
        QVERIFY(moved && *moved != *first);
        QCOMPARE(registerInDesktop(data, *moved, icon), DesktopRegistration::written);
        QCOMPARE(contentOf(desktopEntryPath(data)), *moved);
        QCOMPARE(QDir(data + QStringLiteral("/applications"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("quenholt-launcher.desktop")});

        // A damaged icon is put right too.
        QFile damaged(desktopIconPath(data));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate) && damaged.write("x") == 1);
        damaged.close();
        QCOMPARE(registerInDesktop(data, *moved, icon), DesktopRegistration::written);
        QCOMPARE(contentOf(desktopIconPath(data)), icon);
    }

    // The start-up step: a bundle registers itself in the player's data folder, a build tree does not.
    void onlyABundleRegistersItself_data()
    {
        QTest::addColumn<QString>("program"); // below the temporary folder
        QTest::addColumn<bool>("registers");
        QTest::newRow("bundle") << QStringLiteral("games/Quenholt Launcher.app/Contents/MacOS/Quenholt Launcher")
                                << true;
        QTest::newRow("renamed bundle") << QStringLiteral("games/Mine.app/Contents/MacOS/Quenholt Launcher") << true;
        QTest::newRow("build tree") << QStringLiteral("build/dev/host/quenholt-launcher") << false;
    }

    void onlyABundleRegistersItself()
    {
        QFETCH(QString, program);
        QFETCH(bool, registers);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        registerLauncherInDesktop(dir.filePath(program), environment);
        const QString entry = desktopEntryPath(dir.filePath(QStringLiteral("home/.local/share")));
        QCOMPARE(QFileInfo::exists(entry), registers);
        if (registers)
            QCOMPARE(valueOf(contentOf(entry), "TryExec"), QFile::encodeName(dir.filePath(program)));
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("home"))), registers);
    }

    void dataFolderFollowsXdg_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("folder"); // empty: none
        QTest::newRow("home") << QStringLiteral("/home/p") << QString() << QStringLiteral("/home/p/.local/share");
        QTest::newRow("XDG_DATA_HOME") << QStringLiteral("/home/p") << QStringLiteral("/data/p/")
                                       << QStringLiteral("/data/p");
        QTest::newRow("relative XDG_DATA_HOME is ignored")
            << QStringLiteral("/home/p") << QStringLiteral("share") << QStringLiteral("/home/p/.local/share");
        QTest::newRow("XDG_DATA_HOME alone") << QString() << QStringLiteral("/data/p") << QStringLiteral("/data/p");
        QTest::newRow("neither") << QString() << QString() << QString();
        QTest::newRow("relative HOME") << QStringLiteral("p") << QString() << QString();
    }

    void dataFolderFollowsXdg()
    {
        QFETCH(QString, home);
        QFETCH(QString, xdg);
        QFETCH(QString, folder);
        QProcessEnvironment environment;
        if (!home.isEmpty())
            environment.insert(QStringLiteral("HOME"), home);
        if (!xdg.isEmpty())
            environment.insert(QStringLiteral("XDG_DATA_HOME"), xdg);
        QCOMPARE(playerDataFolder(environment), folder.isEmpty() ? std::optional<QString>() : folder);
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "test_desktopentry.moc"
