#include "common/failure.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/url.h"

#include <QTest>

using namespace quenholt;

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void sha256KnownAnswers();
};

void TestCommon::sha256KnownAnswers()
{
    QCOMPARE(toHex(Sha256::of("abc")), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
