// What the controller keeps of each kind of failure a flow catches, what a failure of start-up turns
// it into, and the log line each one leaves.

#include "account/authfailure.h"
#include "common/failure.h"
#include "controller/keptfailure.h"
#include "installer/patchfailure.h"
#include "self_update/selfupdater.h"
#include "support/authprinting.h"
#include "support/patchprinting.h"

#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>

using namespace quenholt;

using Throw = std::function<void()>;
// Table cells travel as QVariants, so a type used with addColumn() and QFETCH() has to be declared
// to Qt's metatype system.
Q_DECLARE_METATYPE(Throw)
Q_DECLARE_METATYPE(quenholt::KeptFailure)

namespace {

// Leaves auth at its default, so a row built with this also checks that a patch failure sets no
// auth. A spaceMissing of 0 means that no byte count is expected.
KeptFailure patch(PatchFailure failure, std::int64_t spaceMissing = 0)
{
    return KeptFailure{.patch = failure, .spaceMissing = spaceMissing};
}

KeptFailure auth(AuthFailure failure)
{
    return KeptFailure{.auth = failure};
}

} // namespace

class TestKeptFailure : public QObject {
    Q_OBJECT

private slots:
    void keepFailure_data()
    {
        // A cell holds a function that throws, not a caught failure, so the test catches the
        // exception with its full derived type.
        QTest::addColumn<Throw>("fail");
        // The type and text the log line names.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<KeptFailure>("kept");
        // In these rows an AuthFailure passes through start-up unchanged; everything else becomes
        // unavailable with no byte count.
        QTest::addColumn<KeptFailure>("atStartUp");

        const KeptFailure unreachable = patch(PatchFailure::unavailable);
        // The count survives in the kept failure but not at start-up: 734,003,200 (700 MiB)
        // becomes 0 there, along with the change from diskFull to unavailable.
        QTest::newRow("disk full, known before fetching")
            << Throw([] { throw DiskFullException(734'003'200); }) << "quenholt::DiskFullException PatchException"
            << patch(PatchFailure::diskFull, 734'003'200) << unreachable;
        QTest::newRow("disk full while writing")
            << Throw([] { throw DiskFullException(); }) << "quenholt::DiskFullException"
            << patch(PatchFailure::diskFull) << unreachable;
        for (const PatchFailure failure : {PatchFailure::unavailable, PatchFailure::unauthorised,
                                           PatchFailure::unsigned_, PatchFailure::corrupt, PatchFailure::unsafePath}) {
            const std::string text = toText(failure);
            // The lambda copies failure because it runs in the test function, long after this loop
            // has ended. The parenthesis is escaped since the logged text becomes part of a
            // regular expression.
            QTest::newRow(text.c_str()) << Throw([failure] { throw PatchException(failure); })
                                        << "quenholt::PatchException PatchException\\(" + QString::fromStdString(text)
                                        << patch(failure) << unreachable;
        }
        // A disk-full PatchException without the byte count of the derived one.
        QTest::newRow("PatchFailure.diskFull, thrown plain")
            << Throw([] { throw PatchException(PatchFailure::diskFull); }) << "quenholt::PatchException"
            << patch(PatchFailure::diskFull) << unreachable;
        for (const AuthFailure failure :
             {AuthFailure::sessionExpired, AuthFailure::invalidCredentials, AuthFailure::unavailable}) {
            const std::string text = toText(failure);
            QTest::newRow(text.c_str()) << Throw([failure] { throw AuthException(failure); })
                                        << "quenholt::AuthException AuthException\\(" + QString::fromStdString(text)
                                        << auth(failure) << auth(failure);
        }
        // From here on the failures are neither patch nor auth ones, so they are already kept as
        // unavailable and start-up changes nothing.
        QTest::newRow("a network failure") << Throw([] { throw NetworkError("connection refused"); })
                                           << "quenholt::NetworkError connection refused" << unreachable << unreachable;
        QTest::newRow("a full disk outside the installer")
            << Throw([] { throw NoSpaceError("no room for settings.json"); })
            << "quenholt::NoSpaceError no room for settings.json" << unreachable << unreachable;
        QTest::newRow("the launcher's own update")
            << Throw([] { throw SelfUpdateException("bundle not moved"); })
            << "quenholt::SelfUpdateException bundle not moved" << unreachable << unreachable;
        QTest::newRow("an ordinary failure") << Throw([] { throw Failure("something broke"); })
                                             << "quenholt::Failure something broke" << unreachable << unreachable;
    }

    void keepFailure()
    {
        QFETCH(Throw, fail);
        QFETCH(QString, logged);
        QFETCH(KeptFailure, kept);
        QFETCH(KeptFailure, atStartUp);

        // The log line tells what was being done and the failure, by its type and its text.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^failed: updating the game - " + logged));
        // Stays empty if fail() throws nothing, which the QVERIFY below reports before the value
        // is dereferenced.
        std::optional<KeptFailure> got;
        try {
            fail();
        } catch (const Failure& caught) {
            // The qualification is needed: inside this class the plain name finds the test slot,
            // which hides the free function. Catching by reference keeps the derived type, on
            // which the log line and the byte count depend.
            got = quenholt::keepFailure("updating the game", caught);
        }
        QVERIFY(got);
        QCOMPARE(got->auth, kept.auth);
        QCOMPARE(got->patch, kept.patch);
        QCOMPARE(got->spaceMissing, kept.spaceMissing);

        // Takes the failure actually kept rather than the expected one, so both steps are tested
        // in the order they are chained.
        const KeptFailure startUp = asStartUpFailure(*got);
        QCOMPARE(startUp.auth, atStartUp.auth);
        QCOMPARE(startUp.patch, atStartUp.patch);
        QCOMPARE(startUp.spaceMissing, atStartUp.spaceMissing);
    }
};

QTEST_GUILESS_MAIN(TestKeptFailure)

#include "test_keptfailure.moc"
