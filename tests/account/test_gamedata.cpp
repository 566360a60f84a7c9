#include "account/gamedata.h"
#include "common/failure.h"

#include <QTest>

using namespace quenholt;

namespace {

GameData withTable(std::int64_t startingLevel)
{
    GameData data;
    data.startingLevel = startingLevel;
    data.professions.insert("smith", RoadInfo{"Smith", "Crafter", {0, 100, 250}});
    data.professions.insert("short", RoadInfo{"Short", "Crafter", {0}});
    return data;
}

} // namespace

class TestGameData : public QObject {
    Q_OBJECT
private slots:
    void levelFor_data();
    void levelFor();
    void parsesTheDocument();
    void malformed_data();
    void malformed();
    void notJson();
};

void TestGameData::levelFor_data()
{
    QTest::addColumn<qint64>("startingLevel");
    QTest::addColumn<QString>("profession");
    QTest::addColumn<qint64>("xp");
    QTest::addColumn<qint64>("level");
    QTest::newRow("0") << qint64(1) << "smith" << qint64(0) << qint64(1);
    QTest::newRow("99") << qint64(1) << "smith" << qint64(99) << qint64(1);
    QTest::newRow("100") << qint64(1) << "smith" << qint64(100) << qint64(2);
    QTest::newRow("249") << qint64(1) << "smith" << qint64(249) << qint64(2);
    QTest::newRow("250") << qint64(1) << "smith" << qint64(250) << qint64(3);
    QTest::newRow("10000") << qint64(1) << "smith" << qint64(10000) << qint64(3);
    QTest::newRow("starting level 2 lifts xp 0") << qint64(2) << "smith" << qint64(0) << qint64(2);
    QTest::newRow("starting level below the table") << qint64(2) << "smith" << qint64(250) << qint64(3);
    QTest::newRow("unknown profession") << qint64(1) << "nobody" << qint64(5000) << qint64(1);
    QTest::newRow("unknown profession, starting level") << qint64(4) << "nobody" << qint64(5000) << qint64(4);
    QTest::newRow("one-entry table") << qint64(1) << "short" << qint64(5000) << qint64(1);
}

void TestGameData::levelFor()
{
    QFETCH(qint64, startingLevel);
    QFETCH(QString, profession);
    QFETCH(qint64, xp);
    QFETCH(qint64, level);
    QCOMPARE(withTable(startingLevel).levelFor(profession, xp), level);
}

void TestGameData::parsesTheDocument()
{
    const GameData data = GameData::parse(R"({
        "startingLevel": null,
        "extra": true,
        "professions": [
            {"id": "smith", "name": {"en": "Smith", "de": "Schmied"}, "baseClass": {"en": "Crafter"},
             "xpToReachLevel": [0, 100]},
            {"id": "scout", "name": {"de": "Späher"}, "baseClass": {"en": null}, "xpToReachLevel": []},
            {"id": "smith", "name": {"en": "Blacksmith"}, "baseClass": {"en": "Crafter"},
             "xpToReachLevel": [0, 50, 80]}
        ]})");
    QCOMPARE(data.startingLevel, 1);
    QCOMPARE(data.professions.size(), 2);
    QCOMPARE(data.professions.value("smith"), (RoadInfo{"Blacksmith", "Crafter", {0, 50, 80}}));
    QCOMPARE(data.professions.value("scout"), (RoadInfo{"", "", {}}));
    QCOMPARE(GameData::parse(R"({"startingLevel": 3, "professions": []})").startingLevel, 3);
}

void TestGameData::malformed_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("not an object") << QByteArray("[]");
    QTest::newRow("no professions") << QByteArray(R"({"startingLevel": 1})");
    QTest::newRow("professions not an array") << QByteArray(R"({"professions": {}})");
    QTest::newRow("starting level a real") << QByteArray(R"({"startingLevel": 1.5, "professions": []})");
    QTest::newRow("id missing") << QByteArray(
        R"({"professions": [{"name": {"en": "A"}, "baseClass": {"en": "B"}, "xpToReachLevel": []}]})");
    QTest::newRow("name a plain string") << QByteArray(
        R"({"professions": [{"id": "a", "name": "A", "baseClass": {"en": "B"}, "xpToReachLevel": []}]})");
    QTest::newRow("english name a number") << QByteArray(
        R"({"professions": [{"id": "a", "name": {"en": 1}, "baseClass": {"en": "B"}, "xpToReachLevel": []}]})");
    QTest::newRow("xp a real") << QByteArray(
        R"({"professions": [{"id": "a", "name": {"en": "A"}, "baseClass": {"en": "B"}, "xpToReachLevel": [0, 1.0]}]})");
    QTest::newRow("xp missing") << QByteArray(R"({"professions": [{"id": "a", "name": {}, "baseClass": {}}]})");
}

void TestGameData::malformed()
{
    QFETCH(QByteArray, document);
    QVERIFY_THROWS_EXCEPTION(MalformedAnswer, GameData::parse(document));
}

void TestGameData::notJson()
{
    QVERIFY_THROWS_EXCEPTION(FormatError, GameData::parse("<html>"));
    QVERIFY_THROWS_EXCEPTION(FormatError, GameData::parse("{\"professions\": [\"\xff\"]}"));
}

QTEST_GUILESS_MAIN(TestGameData)
#include "test_gamedata.moc"
