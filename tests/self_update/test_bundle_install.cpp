// `cmake --install` lays a program out as the launcher's bundle: the stand-in builds A and B installed
// through the build's own install rules into a fresh prefix, each running on the library in its bundle.

#include "buildconstants.h"
#include "self_update/propertylist.h"
#include "support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace quenholt;

namespace {

using quenholt::test::contentOf;
using quenholt::test::treeOf;

const QString bundlePath = QStringLiteral("Quenholt Launcher.app");
const QString programPath = bundlePath + QStringLiteral("/Contents/MacOS/Quenholt Launcher");
const QString plistPath = bundlePath + QStringLiteral("/Contents/Info.plist");

struct Run {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

} // namespace

class TestBundleInstall : public QObject {
    Q_OBJECT
private slots:
    void installsTheBundleLayout_data();
    void installsTheBundleLayout();
};

void TestBundleInstall::installsTheBundleLayout_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("partVersion"); // of the library in the bundle
    QTest::newRow("stand-in A") << "standin-a" << QStringLiteral(QUENHOLT_STANDIN_A_VERSION)
                                << QStringLiteral(QUENHOLT_STANDIN_A_PART_VERSION);
    QTest::newRow("stand-in B") << "standin-b" << QStringLiteral(QUENHOLT_STANDIN_B_VERSION)
                                << QStringLiteral(QUENHOLT_STANDIN_B_PART_VERSION);
}

void TestBundleInstall::installsTheBundleLayout()
{
    QFETCH(QString, component);
    QFETCH(QString, version);
    QFETCH(QString, partVersion);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());

    const Run install =
        run(QStringLiteral(QUENHOLT_CMAKE_COMMAND),
            {"--install", QStringLiteral(QUENHOLT_BUILD_DIR), "--prefix", prefix.path(), "--component", component});
    QVERIFY2(install.finished && install.exitCode == 0, install.output.constData());

    // The bundle and nothing else: the library's file, with its SONAME's link beside it.
    const QString frameworks = bundlePath + "/Contents/Frameworks/";
    const QString library = "libquenholt-standin-part.so.1";
    const QString file = "libquenholt-standin-part.so." + partVersion;
    QCOMPARE(treeOf(prefix.path()),
             QStringList({frameworks + library, frameworks + file, bundlePath + "/Contents/Info.plist", programPath,
                          bundlePath + "/Contents/Resources/standin-resource.txt"}));
    QCOMPARE(QFileInfo(prefix.filePath(frameworks + library)).symLinkTarget(), prefix.filePath(frameworks + file));
    QCOMPARE(contentOf(prefix.filePath(bundlePath + "/Contents/Resources/standin-resource.txt")),
             QByteArray("A resource of the stand-in bundle.\n"));

    // The property list, as the self-updater and the publisher read it.
    const QString plist = prefix.filePath(plistPath);
    QCOMPARE(propertyListFileValue(plist, "CFBundleIdentifier").value_or("<none>"),
             QString::fromUtf8(build::bundleIdentifier));
    QCOMPARE(propertyListFileValue(plist, "CFBundleShortVersionString").value_or("<none>"), version);
    QCOMPARE(propertyListFileValue(plist, "CFBundleExecutable").value_or("<none>"),
             QStringLiteral("Quenholt Launcher"));
    QCOMPARE(propertyListFileValue(plist, "CFBundleName").value_or("<none>"), QStringLiteral("Quenholt Launcher"));

    // The program under its bundle name is the build of that version, and it runs.
    const QString program = prefix.filePath(programPath);
    QVERIFY(QFileInfo(program).isFile() && !QFileInfo(program).isSymLink());
    QVERIFY(QFileInfo(program).permissions() & QFileDevice::ExeOwner);
    const Run asked = run(program, {"--version"});
    QVERIFY(asked.finished);
    QCOMPARE(asked.exitCode, 0);
    QCOMPARE(asked.output, (version + " with part " + partVersion).toUtf8() + '\n');

    // Started without arguments, as the self-updater starts a bundle, it records itself in the file
    // the environment names.
    const QString record = prefix.filePath("started.txt");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUENHOLT_STANDIN_RECORD", record);
    const Run started = run(program, {}, environment);
    QVERIFY(started.finished);
    QCOMPARE(started.exitCode, 0);
    QCOMPARE(contentOf(record), version.toUtf8() + '\t' + partVersion.toUtf8() + '\t' +
                                    QFile::encodeName(QFileInfo(program).canonicalFilePath()) + '\n');
}

QTEST_GUILESS_MAIN(TestBundleInstall)
#include "test_bundle_install.moc"
