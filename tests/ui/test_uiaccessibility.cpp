// The sign-in form as the desktop's accessibility bus shows it, read by a real client of the bus: the
// host program (accessibilityhost.cpp) on an X server of the test's own, inside a D-Bus session of its
// own, and passwordfield_atspi.py (pyatspi) reading it while a password is typed. The password field is
// named by its label and said to be a password field, and the password shows nowhere on the bus.

#include "l10n/applocalizations.h"

#include <QLocale>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestUiAccessibility : public QObject {
    Q_OBJECT

private slots:
    void passwordFieldKeepsItsSecret()
    {
        const auto texts = quenholt::lookupAppLocalizations(QLocale(QLocale::English));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt's bridge to the bus only works on a real display; it is on without a screen reader.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        for (const char* inherited : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(inherited));

        QProcess reader;
        reader.setProcessEnvironment(environment);
        reader.setProcessChannelMode(QProcess::MergedChannels);
        reader.start(QStringLiteral("xvfb-run"),
                     {QStringLiteral("--auto-servernum"),
                      QStringLiteral("--server-args=-screen 0 1400x900x24 -nolisten tcp"),
                      QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral(QUENHOLT_DEBIAN_PYTHON),
                      QStringLiteral(QUENHOLT_ATSPI_SCRIPT), QStringLiteral(QUENHOLT_ACCESSIBILITY_HOST),
                      texts->password(), texts->email()});
        QVERIFY2(reader.waitForStarted(10'000), qPrintable(reader.errorString()));
        QVERIFY(reader.waitForFinished(280'000));
        const QByteArray output = reader.readAll();
        const bool held =
            reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0 && output.contains("all checks hold");
        if (!held)
            qWarning().noquote() << output;
        QVERIFY(held);
    }
};

QTEST_GUILESS_MAIN(TestUiAccessibility)

#include "test_uiaccessibility.moc"
