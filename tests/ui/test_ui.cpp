// The screen kit's elements as a person sees and uses them: what each one shows for its data, which
// controls respond, the error marking of fields, the copy confirmation and the limits of the friends list.

#include "uitesting.h"

#include "controller/accountlists.h"

#include <QAccessible>

#include <QClipboard>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QTest>

using quenholt::test::Stage;

namespace {

const QColor accent(0xfff4b247);
const QColor good(0xff6fc3bf);
const QColor problem(0xffee8b7c);
const QColor muted(0xff9fb0c2);
const QColor bright(0xffeef2f6);
const QColor offlineDot(0xff3a4a5c);
const QColor disabledFill(0xff16212e);

QColor colourOf(const QObject* object, const char* property = "color")
{
    return object->property(property).value<QColor>();
}

QStringList texts(const QList<QQuickItem*>& rows, const QString& part)
{
    QStringList result;
    for (QQuickItem* row : rows)
        result.append(Stage::visibleItems(row, part).value(0)->property("text").toString());
    return result;
}

void typeText(QWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

} // namespace

class TestUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        quenholt::ui::applyTheme(*qGuiApp);
        QVERIFY(quenholt::ui::registerFonts());
    }

    void friendsPanel_data();
    void friendsPanel();
    void characterPanel();
    void controlsRunTheirActionOnlyWhenGiven_data();
    void controlsRunTheirActionOnlyWhenGiven();
    void actionFollowsItsBinding();
    void mainButtonLooksFlatWhenDisabled();
    void fieldOutline_data();
    void fieldOutline();
    void passwordFieldObscuresAndSubmits();
    void fieldTextByPieces_data();
    void fieldTextByPieces();
    void autofocusedFieldTakesTheFocus();
    void progressLineWithoutValueShowsOnlyTheMovingBar();
    void progressLineWithValue();
    void progressTextsKeepFiguresOneWidthAndCut();
    void copyLineKeepsTheCheckUntilAfterTheLastPress();
    void copyLineRemovedLeavesNoPendingRevert();
    void frameShowsTitleTaglineAndOptionalParts();
};

void TestUi::friendsPanel_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<bool>>("online");
    QTest::addColumn<QString>("countText");
    QTest::addColumn<QStringList>("shownNames");
    QTest::addColumn<QString>("shownTrailing");

    const QStringList nine{"Ansa", "Brisk", "Corm", "Dela", "Eyvind", "Fenn", "Gisla", "Hake", "Ivo"};
    QTest::newRow("nine friends: only the first six rows")
        << nine << QList<bool>{true, true, true, false, false, false, false, false, false} << "3 online"
        << nine.mid(0, 6) << "3 ONLINE";
    QTest::newRow("count of online friends beyond the rows shown")
        << nine << QList<bool>(9, true) << "9 online" << nine.mid(0, 6) << "9 ONLINE";
    QTest::newRow("four friends, none online: no count")
        << nine.mid(0, 4) << QList<bool>(4, false) << "" << nine.mid(0, 4) << "";
    QTest::newRow("no friends") << QStringList{} << QList<bool>{} << "" << QStringList{} << "";
}

void TestUi::friendsPanel()
{
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, online);
    QFETCH(QString, countText);
    QFETCH(QStringList, shownNames);
    QFETCH(QString, shownTrailing);

    QStringList professions;
    std::vector<quenholt::Friend> friends;
    quenholt::GameData gameData;
    for (const char* road : {"Cartographer", "Smith"})
        gameData.professions.insert(QLatin1String(road), quenholt::RoadInfo{QLatin1String(road), QString(), {0}});
    for (qsizetype i = 0; i < names.size(); ++i) {
        professions.append(i == 1 ? QString() : i == 2 ? QStringLiteral("Cartographer") : QStringLiteral("Smith"));
        friends.push_back(quenholt::Friend{names[i], online[i], professions[i]});
    }
    // The controller's list of the friends shown, as the screen is given it.
    quenholt::FriendList friendRows(nullptr);
    friendRows.show(friends, gameData);
    Stage stage;
    stage.engine.rootContext()->setContextProperty(QStringLiteral("friendRows"), &friendRows);
    QVERIFY(stage.show("FriendsPanel { objectName: \"subject\"; title: \"Friends\"; countText: \"" +
                       countText.toUtf8() +
                       "\"; emptyText: \"No friends yet. You add them in the game.\"; rows: friendRows }"));
    QQuickItem* panel = stage.find("subject");
    QVERIFY(panel);

    QCOMPARE(stage.find("cardTitle")->property("text").toString(), QStringLiteral("FRIENDS"));
    QQuickItem* trailing = stage.find("cardTrailing");
    QCOMPARE(trailing->isVisible(), !shownTrailing.isEmpty());
    if (!shownTrailing.isEmpty()) {
        QCOMPARE(trailing->property("text").toString(), shownTrailing);
        QCOMPARE(colourOf(trailing), good);
    }
    QCOMPARE(stage.find("emptyText")->isVisible(), names.isEmpty());

    const QList<QQuickItem*> rows = Stage::visibleItems(panel, QStringLiteral("friendRow"));
    QCOMPARE(texts(rows, QStringLiteral("name")), shownNames);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(colourOf(rows[i]->findChild<QQuickItem*>(QStringLiteral("dot"))), online[i] ? good : offlineDot);
        QCOMPARE(colourOf(rows[i]->findChild<QQuickItem*>(QStringLiteral("name"))), online[i] ? bright : muted);
        QQuickItem* profession = rows[i]->findChild<QQuickItem*>(QStringLiteral("profession"));
        QCOMPARE(profession->property("text").toString(), professions[i]);
        // Short names and professions are shown whole, the profession at the right end of the row.
        QVERIFY(!profession->property("truncated").toBool());
        QVERIFY(!rows[i]->findChild<QQuickItem*>(QStringLiteral("name"))->property("truncated").toBool());
        QVERIFY(std::abs(profession->x() + profession->width() - rows[i]->width()) <= 1);
    }
}

void TestUi::characterPanel()
{
    Stage stage;
    QVERIFY(stage.show(
        "ColumnLayout {\n"
        "  CharacterPanel { objectName: \"subject\"; title: \"Your characters\"; onlineLabel: \"Online\"\n"
        "    emptyText: \"No characters yet.\"\n"
        "    rows: ListModel {\n"
        "      ListElement { name: \"Maren Ashdown of the Northern Reaches Beyond the Sea\"; isOnline: true\n"
        "        description: \"Crafter · Smith · Level 12\" }\n"
        "      ListElement { name: \"Tobbe\"; isOnline: false; description: \"\" }\n"
        "      ListElement { name: \"Quill\"; isOnline: false; description: \"Still to be made\" } } }\n"
        "  CharacterPanel { objectName: \"none\"; title: \"Your characters\"; emptyText: \"No characters yet.\" }\n"
        "}",
        QSize(460, 500)));
    QQuickItem* panel = stage.find("subject");
    QCOMPARE(stage.find("cardTitle")->property("text").toString(), QStringLiteral("YOUR CHARACTERS"));
    QVERIFY(!panel->findChild<QQuickItem*>(QStringLiteral("cardTrailing"))->isVisible());
    QVERIFY(!panel->findChild<QQuickItem*>(QStringLiteral("emptyText"))->isVisible());

    const QList<QQuickItem*> rows = Stage::visibleItems(panel, QStringLiteral("characterRow"));
    QCOMPARE(texts(rows, QStringLiteral("name")),
             (QStringList{"Maren Ashdown of the Northern Reaches Beyond the Sea", "Tobbe", "Quill"}));

    // Online: a teal dot and label at the right; offline: neither.
    const auto part = [&](int row, const char* name) { return rows[row]->findChild<QQuickItem*>(QLatin1String(name)); };
    QVERIFY(part(0, "onlineDot")->isVisible());
    QCOMPARE(colourOf(part(0, "onlineDot")), good);
    QCOMPARE(part(0, "onlineLabel")->property("text").toString(), QStringLiteral("Online"));
    QCOMPARE(colourOf(part(0, "onlineLabel")), good);
    // A name too long for the card is cut; the online label keeps its room inside the card.
    QVERIFY(part(0, "name")->property("truncated").toBool());
    QVERIFY(!part(1, "name")->property("truncated").toBool());
    QVERIFY(part(0, "onlineLabel")->mapToItem(rows[0], QPointF(part(0, "onlineLabel")->width(), 0)).x() <=
            rows[0]->width() + 0.5);
    for (const int offline : {1, 2}) {
        QVERIFY(!part(offline, "onlineDot")->isVisible());
        QVERIFY(!part(offline, "onlineLabel")->isVisible());
    }
    // Without a description the row is one line high; with one, two.
    QVERIFY(!part(1, "description")->isVisible());
    QVERIFY(part(0, "description")->isVisible());
    QCOMPARE(colourOf(part(0, "description")), muted);
    QCOMPARE(rows[1]->height(), part(1, "name")->height());
    QVERIFY(rows[0]->height() > part(0, "name")->height() + part(0, "description")->height() - 1);

    QQuickItem* none = stage.find("none");
    QVERIFY(Stage::visibleItems(none, QStringLiteral("characterRow")).isEmpty());
    QQuickItem* emptyText = none->findChild<QQuickItem*>(QStringLiteral("emptyText"));
    QVERIFY(emptyText->isVisible());
    QCOMPARE(colourOf(emptyText), muted);
}

void TestUi::controlsRunTheirActionOnlyWhenGiven_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QByteArray>("clickable");
    QTest::addColumn<bool>("withAction");

    for (const bool withAction : {true, false}) {
        const char* suffix = withAction ? " with an action" : " without an action";
        QTest::addRow("main button%s", suffix)
            << QByteArray("MainButton { label: \"Play\"") << QByteArray("subject") << withAction;
        QTest::addRow("secondary button%s", suffix)
            << QByteArray("SecondaryButton { label: \"Try again\"") << QByteArray("subject") << withAction;
        QTest::addRow("quiet link%s", suffix)
            << QByteArray("QuietLink { label: \"Settings\"") << QByteArray("subject") << withAction;
        QTest::addRow("prompt link%s", suffix)
            << QByteArray("PromptLink { prompt: \"New here?\"; label: \"Create an account\"")
            << QByteArray("promptLink") << withAction;
    }
}

void TestUi::controlsRunTheirActionOnlyWhenGiven()
{
    QFETCH(QByteArray, element);
    QFETCH(QByteArray, clickable);
    QFETCH(bool, withAction);

    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 400\n" + element + "; objectName: \"subject\"" +
                       (withAction ? "; pressAction: run" : "") + " } }"));
    QQuickItem* subject = stage.find("subject");
    QVERIFY(subject);
    QQuickItem* target = clickable == "promptLink" ? subject->property("link").value<QQuickItem*>() : subject;
    QVERIFY(target);
    QCOMPARE(target->isEnabled(), withAction);
    stage.click(target);
    stage.click(target);
    QCOMPARE(stage.runs(), withAction ? 2 : 0);
    if (element.startsWith("QuietLink") || element.startsWith("PromptLink")) {
        auto* text = target->findChild<QQuickItem*>(QStringLiteral("linkText"));
        QCOMPARE(colourOf(text), withAction ? accent : muted);
        QCOMPARE(text->opacity(), withAction ? 1.0 : 0.6);
    }
    QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.join('\n')));
}

// A screen disables a control by binding its action to null while it is busy.
void TestUi::actionFollowsItsBinding()
{
    Stage stage;
    QVERIFY(stage.show("property bool busy: false\n"
                       "ColumnLayout { width: 400\n"
                       "  MainButton { objectName: \"subject\"; label: \"Log in\"\n"
                       "    pressAction: busy ? null : () => run() } }"));
    QQuickItem* button = stage.find("subject");
    QVERIFY(button->isEnabled());
    stage.click(button);
    QCOMPARE(stage.runs(), 1);

    stage.window->setProperty("busy", true);
    QVERIFY(!button->isEnabled());
    stage.click(button);
    QCOMPARE(stage.runs(), 1);

    stage.window->setProperty("busy", false);
    QVERIFY(button->isEnabled());
    stage.click(button);
    QCOMPARE(stage.runs(), 2);
    QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.join('\n')));
}

void TestUi::mainButtonLooksFlatWhenDisabled()
{
    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 400\n"
                       "  MainButton { objectName: \"on\"; label: \"Play\"; pressAction: run }\n"
                       "  MainButton { objectName: \"off\"; label: \"Play\" } }"));
    const auto fill = [&](const char* name) { return colourOf(stage.find(name)->findChild<QQuickItem*>("fill")); };
    QTest::mouseMove(stage.window.get(), QPoint(stage.window->width() - 2, stage.window->height() - 2));
    QTRY_COMPARE(fill("on"), accent);
    QCOMPARE(fill("off"), disabledFill);
    // Both take the whole width.
    QCOMPARE(stage.find("on")->width(), 400.0);
    QCOMPARE(stage.find("off")->width(), 400.0);
    // Keyboard activation of the disabled one does nothing either.
    stage.find("off")->forceActiveFocus();
    QTest::keyClick(stage.window.get(), Qt::Key_Space);
    QCOMPARE(stage.runs(), 0);
}

void TestUi::fieldOutline_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("width");

    QTest::newRow("idle") << false << false << QColor(0xff26364a) << 1;
    QTest::newRow("focused") << false << true << accent << 2;
    QTest::newRow("in error, idle") << true << false << problem << 1;
    QTest::newRow("in error, focused") << true << true << problem << 2;
}

void TestUi::fieldOutline()
{
    QFETCH(bool, error);
    QFETCH(bool, focused);
    QFETCH(QColor, colour);
    QFETCH(int, width);

    Stage stage;
    QVERIFY(stage.show(QByteArray("ColumnLayout { width: 400\n"
                                  "  LabelledField { objectName: \"subject\"; label: \"Email\"; error: ") +
                       (error ? "true" : "false") +
                       " }\n"
                       "  LabelledField { objectName: \"other\"; label: \"Password\" } }"));
    QQuickItem* input = stage.find("subject")->findChild<QQuickItem*>(QStringLiteral("input"));
    if (focused)
        stage.click(input);
    else
        stage.click(stage.find("other")->findChild<QQuickItem*>(QStringLiteral("input")));
    QTRY_COMPARE(input->hasActiveFocus(), focused);
    QQuickItem* outline = input->findChild<QQuickItem*>(QStringLiteral("outline"));
    if (!outline)
        outline = input->property("background").value<QQuickItem*>();
    QVERIFY(outline);
    QObject* border = outline->property("border").value<QObject*>();
    QVERIFY(border);
    QCOMPARE(colourOf(border), colour);
    QCOMPARE(border->property("width").toInt(), width);
}

void TestUi::passwordFieldObscuresAndSubmits()
{
    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 400\n"
                       "  property string typed\n"
                       "  LabelledField { objectName: \"password\"; label: \"Password\"; obscure: true\n"
                       "    submitAction: run; onEdited: text => parent.typed = text }\n"
                       "  LabelledField { objectName: \"email\"; label: \"Email\" } }"));
    QQuickItem* password = stage.find("password")->findChild<QQuickItem*>(QStringLiteral("input"));
    stage.click(password);
    QTRY_VERIFY(password->hasActiveFocus());
    typeText(stage.window.get(), "s3cret-\"x\"");
    QCOMPARE(password->property("text").toString(), QStringLiteral("s3cret-\"x\""));
    QCOMPARE(password->property("displayText").toString(), QString(10, QChar(0x2022)));
    QCOMPARE(stage.find("password")->parentItem()->property("typed").toString(), QStringLiteral("s3cret-\"x\""));
    QTest::keyClick(stage.window.get(), Qt::Key_Return);
    QCOMPARE(stage.runs(), 1);

    // A field without a submit action ignores Enter, and shows what is typed.
    QQuickItem* email = stage.find("email")->findChild<QQuickItem*>(QStringLiteral("input"));
    stage.click(email);
    QTRY_VERIFY(email->hasActiveFocus());
    typeText(stage.window.get(), "a@b.c");
    QCOMPARE(email->property("displayText").toString(), QStringLiteral("a@b.c"));
    QTest::keyClick(stage.window.get(), Qt::Key_Return);
    QCOMPARE(stage.runs(), 1);
    QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.join('\n')));
}

// A field's text as a screen reader reads it over the accessibility bus, a character, a word (with the
// spaces after it) or the line at a time: at, before and after an offset; -1 is the end of the text and
// -2 the caret. At the end of the text there is no item.
void TestUi::fieldTextByPieces_data()
{
    QTest::addColumn<int>("boundary");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    const int character = QAccessible::CharBoundary;
    const int word = QAccessible::WordBoundary;
    const int line = QAccessible::LineBoundary;
    QTest::newRow("character at the start") << character << "at" << 0 << "a" << 0 << 1;
    QTest::newRow("character at the end") << character << "at" << 5 << "" << 5 << 5;
    QTest::newRow("character before the end") << character << "before" << 5 << "d" << 4 << 5;
    QTest::newRow("character after the last") << character << "after" << 4 << "" << -1 << -1;
    QTest::newRow("word at the start") << word << "at" << 0 << "ab " << 0 << 3;
    QTest::newRow("word in the middle") << word << "at" << 4 << "cd" << 3 << 5;
    QTest::newRow("word at the end") << word << "at" << 5 << "" << 5 << 5;
    QTest::newRow("word at the end, as -1") << word << "at" << -1 << "" << 5 << 5;
    QTest::newRow("word at the caret") << word << "at" << -2 << "ab " << 0 << 3;
    QTest::newRow("word before the end") << word << "before" << 5 << "cd" << 3 << 5;
    QTest::newRow("word before the second") << word << "before" << 3 << "ab " << 0 << 3;
    QTest::newRow("word before the first") << word << "before" << 1 << "" << -1 << -1;
    QTest::newRow("word after the first") << word << "after" << 1 << "cd" << 3 << 5;
    QTest::newRow("word after the last") << word << "after" << 3 << "" << -1 << -1;
    QTest::newRow("line at the middle") << line << "at" << 2 << "ab cd" << 0 << 5;
    QTest::newRow("line before the only one") << line << "before" << 2 << "" << -1 << -1;
    QTest::newRow("past the end") << character << "at" << 6 << "" << -1 << -1;
}

void TestUi::fieldTextByPieces()
{
    QFETCH(int, boundary);
    QFETCH(QString, where);
    QFETCH(int, offset);
    Stage stage;
    QVERIFY(stage.show("LabelledField { objectName: \"field\"; label: \"Invite code\"; text: \"ab cd\"\n"
                       "  Component.onCompleted: input.cursorPosition = 1 }"));
    QAccessibleInterface* field =
        QAccessible::queryAccessibleInterface(stage.find("field")->findChild<QQuickItem*>(QStringLiteral("input")));
    QVERIFY(field && field->textInterface());
    QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Invite code"));
    QCOMPARE(field->textInterface()->characterCount(), 5);
    const auto type = QAccessible::TextBoundaryType(boundary);
    int start = -3;
    int end = -3;
    const QString piece = where == "at"       ? field->textInterface()->textAtOffset(offset, type, &start, &end)
                          : where == "before" ? field->textInterface()->textBeforeOffset(offset, type, &start, &end)
                                              : field->textInterface()->textAfterOffset(offset, type, &start, &end);
    QTEST(piece, "piece");
    QTEST(start, "start");
    QTEST(end, "end");
}

void TestUi::autofocusedFieldTakesTheFocus()
{
    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 400\n"
                       "  LabelledField { objectName: \"first\"; label: \"Invite code\" }\n"
                       "  LabelledField { objectName: \"second\"; label: \"Email\"; autofocus: true\n"
                       "    keyboardType: Qt.ImhEmailCharactersOnly } }"));
    QQuickItem* second = stage.find("second")->findChild<QQuickItem*>(QStringLiteral("input"));
    QTRY_VERIFY(second->hasActiveFocus());
    QVERIFY(second->property("inputMethodHints").toInt() & Qt::ImhEmailCharactersOnly);
    QVERIFY(!stage.find("first")->findChild<QQuickItem*>(QStringLiteral("input"))->hasActiveFocus());
}

void TestUi::progressLineWithoutValueShowsOnlyTheMovingBar()
{
    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 400; ProgressLine { objectName: \"subject\" } }"));
    QQuickItem* line = stage.find("subject");
    QQuickItem* segment = line->findChild<QQuickItem*>(QStringLiteral("segment"));
    QVERIFY(segment->isVisible());
    QCOMPARE(colourOf(segment), accent);
    QVERIFY(!line->findChild<QQuickItem*>(QStringLiteral("fill"))->isVisible());
    QVERIFY(!line->findChild<QQuickItem*>(QStringLiteral("texts"))->isVisible());
    // The segment keeps moving.
    const qreal first = segment->x();
    QTRY_VERIFY(std::abs(segment->x() - first) > 20);
    const qreal second = segment->x();
    QTRY_VERIFY(std::abs(segment->x() - second) > 20);
    // Nothing but the bar takes room.
    QCOMPARE(line->height(), line->findChild<QQuickItem*>(QStringLiteral("track"))->height());
}

void TestUi::progressLineWithValue()
{
    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 400; ProgressLine { objectName: \"subject\"; value: 0.25\n"
                       "  leftText: \"File 3 of 12\"; rightText: \"4.2 MB/s · 2 min left\" } }"));
    QQuickItem* line = stage.find("subject");
    QQuickItem* track = line->findChild<QQuickItem*>(QStringLiteral("track"));
    QQuickItem* fill = line->findChild<QQuickItem*>(QStringLiteral("fill"));
    QVERIFY(fill->isVisible());
    QVERIFY(!line->findChild<QQuickItem*>(QStringLiteral("segment"))->isVisible());
    QCOMPARE(fill->width(), track->width() * 0.25);
    QCOMPARE(track->width(), 400.0);
    QQuickItem* left = line->findChild<QQuickItem*>(QStringLiteral("leftText"));
    QQuickItem* right = line->findChild<QQuickItem*>(QStringLiteral("rightText"));
    QVERIFY(left->isVisible() && right->isVisible());
    QCOMPARE(left->property("shownText").toString(), QStringLiteral("File 3 of 12"));
    QCOMPARE(right->property("shownText").toString(), QStringLiteral("4.2 MB/s · 2 min left"));
    QCOMPARE(colourOf(left), muted);
    // The right text sits at the right end.
    QCOMPARE(right->mapToItem(line, QPointF(right->width(), 0)).x(), 400.0);

    // Without a right text, the left one has the row to itself.
    line->setProperty("rightText", QString());
    QTRY_VERIFY(!right->isVisible());
    QTRY_COMPARE(left->width(), 400.0);
}

void TestUi::progressTextsKeepFiguresOneWidthAndCut()
{
    Stage stage;
    QVERIFY(stage.show("ColumnLayout { width: 160; ProgressLine { objectName: \"subject\"; value: 0.5\n"
                       "  leftText: \"File 111 of 999\" } }\n"
                       "TabularText { objectName: \"ones\"; text: \"111.1\"; font.family: Theme.body }\n"
                       "TabularText { objectName: \"eights\"; text: \"888.8\"; font.family: Theme.body }"));
    QCOMPARE(stage.find("ones")->implicitWidth(), stage.find("eights")->implicitWidth());
    QQuickItem* left = stage.find("subject")->findChild<QQuickItem*>(QStringLiteral("leftText"));
    QCOMPARE(left->property("shownText").toString(), QStringLiteral("File 111 of 999"));

    stage.find("subject")->parentItem()->setWidth(60);
    QTRY_VERIFY(left->property("shownText").toString().endsWith(QChar(0x2026)));
    const QString cut = left->property("shownText").toString();
    QVERIFY2(QStringLiteral("File 111 of 999").startsWith(cut.chopped(1).trimmed()), qPrintable(cut));
    QVERIFY(left->width() <= 60);
}

void TestUi::copyLineKeepsTheCheckUntilAfterTheLastPress()
{
    constexpr int interval = 1000;
    Stage stage;
    QVERIFY(stage.show("CopyLine { objectName: \"subject\"; value: \"VELD-7Q2K-M4XP\"; confirmInterval: " +
                       QByteArray::number(interval) +
                       "\n  copyTooltip: \"Copy invite code\"; copiedTooltip: \"Copied\" }"));
    QQuickItem* line = stage.find("subject");
    QQuickItem* icon = line->findChild<QQuickItem*>(QStringLiteral("icon"));
    QQuickItem* button = line->property("button").value<QQuickItem*>();
    QObject* tooltip = line->findChild<QObject*>(QStringLiteral("tooltip"));
    QCOMPARE(icon->property("kind").toString(), QStringLiteral("copy"));
    QCOMPARE(colourOf(icon), muted);
    QCOMPARE(tooltip->property("text").toString(), QStringLiteral("Copy invite code"));

    QGuiApplication::clipboard()->clear();
    QSignalSpy reverted(line, SIGNAL(copiedChanged()));
    QElapsedTimer clock;
    stage.click(button);
    clock.start();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("VELD-7Q2K-M4XP"));
    QVERIFY(line->property("copied").toBool());
    QCOMPARE(icon->property("kind").toString(), QStringLiteral("check"));
    QCOMPARE(colourOf(icon), good);
    QCOMPARE(tooltip->property("text").toString(), QStringLiteral("Copied"));

    // A second press part-way through starts the confirmation over.
    QTest::qWait(interval / 2);
    QVERIFY(line->property("copied").toBool());
    stage.click(button);
    const qint64 secondPress = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!line->property("copied").toBool(), 10 * interval);
    const qint64 revertedAt = clock.elapsed();
    // Cleared once, and only a full interval after the second press (well after one from the first).
    QCOMPARE(reverted.count(), 2);
    QVERIFY2(revertedAt - secondPress >= interval * 9 / 10,
             qPrintable(QStringLiteral("reverted %1 ms after the second press").arg(revertedAt - secondPress)));
    QCOMPARE(icon->property("kind").toString(), QStringLiteral("copy"));
    QCOMPARE(tooltip->property("text").toString(), QStringLiteral("Copy invite code"));
}

void TestUi::copyLineRemovedLeavesNoPendingRevert()
{
    constexpr int interval = 300;
    Stage stage;
    QVERIFY(stage.show("Loader { objectName: \"holder\"; sourceComponent: CopyLine { objectName: \"subject\"\n"
                       "  value: \"ABC\"; confirmInterval: " +
                       QByteArray::number(interval) + "; copyTooltip: \"Copy\"; copiedTooltip: \"Copied\" } }"));
    QQuickItem* line = stage.find("subject");
    stage.click(line->property("button").value<QQuickItem*>());
    QVERIFY(line->property("copied").toBool());
    QPointer<QObject> revert = line->findChild<QObject*>(QStringLiteral("revertTimer"));
    QVERIFY(revert);
    QVERIFY(revert->property("running").toBool());

    QPointer<QQuickItem> gone = line;
    stage.find("holder")->setProperty("active", false);
    QTRY_VERIFY(gone.isNull());
    QVERIFY(revert.isNull());
    // Past the moment the confirmation would have ended, nothing runs on its behalf.
    QTest::qWait(interval * 2);
    QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.join('\n')));
}

void TestUi::frameShowsTitleTaglineAndOptionalParts()
{
    Stage stage;
    QVERIFY(stage.show("LauncherLayout { objectName: \"subject\"; anchors.fill: parent\n"
                       "  title: \"VELDSPIRE\"; tagline: \"Your job is your class\"; versionLine: \"Launcher 1.11.3\"\n"
                       "  body: Component { ColumnLayout { Heading { text: \"Log in\" } } } }",
                       QSize(1100, 700)));
    QQuickItem* frame = stage.find("subject");
    QQuickItem* logo = stage.find("logo");
    QQmlExpression accessibleName(qmlContext(logo), logo, QStringLiteral("Accessible.name"));
    QCOMPARE(accessibleName.evaluate().toString(), QStringLiteral("VELDSPIRE"));
    QCOMPARE(logo->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(stage.find("background")->property("status").toInt(), 1);
    QCOMPARE(stage.find("tagline")->property("text").toString(), QStringLiteral("YOUR JOB IS YOUR CLASS"));
    QCOMPARE(colourOf(stage.find("tagline")), accent);
    QCOMPARE(stage.find("versionLine")->property("text").toString(), QStringLiteral("Launcher 1.11.3"));
    QVERIFY(!stage.find("statusLine")->isVisible());
    QVERIFY(!frame->property("sideItem").value<QObject*>());
    QVERIFY(!frame->property("newsItem").value<QObject*>());

    // The view is centred in the height left between the tagline and the footer.
    QQuickItem* scroll = stage.find("bodyScroll");
    QQuickItem* body = frame->property("bodyItem").value<QQuickItem*>();
    QVERIFY(body);
    const qreal above = body->mapToItem(scroll, QPointF(0, 0)).y();
    const qreal below = scroll->height() - (above + body->height());
    QVERIFY2(std::abs(above - below) <= 1, qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));

    frame->setProperty("statusLine", QStringLiteral("Veldhollow · 212 of 500 online"));
    QVERIFY(stage.find("statusLine")->isVisible());

    // The side column sits in the top-left corner of the sky, the news along its bottom, below it.
    QQmlComponent parts(&stage.engine);
    parts.setData("import QtQuick\nimport Quenholt.Ui\nQtObject {\n"
                  "  property Component side: Component { Card { title: \"Friends\" } }\n"
                  "  property Component news: Component { Rectangle { implicitHeight: 150 } } }",
                  QUrl(QStringLiteral("qrc:/test/Parts.qml")));
    QObject* given = parts.create();
    QVERIFY2(given, qPrintable(parts.errorString()));
    given->setParent(stage.window.get());
    frame->setProperty("side", given->property("side"));
    frame->setProperty("news", given->property("news"));
    QTRY_VERIFY(frame->property("sideItem").value<QQuickItem*>());
    QTRY_VERIFY(frame->property("newsItem").value<QQuickItem*>());
    auto* side = frame->property("sideItem").value<QQuickItem*>();
    auto* news = frame->property("newsItem").value<QQuickItem*>();
    const auto newsAtBottom = [&] {
        const QRectF at = news->mapRectToItem(frame, QRectF(0, 0, news->width(), news->height()));
        return at.bottom() > frame->height() - 60 && at.bottom() <= frame->height();
    };
    QTRY_VERIFY(newsAtBottom());
    const QPointF sideAt = side->mapToItem(frame, QPointF(0, 0));
    const QRectF newsAt = news->mapRectToItem(frame, QRectF(0, 0, news->width(), news->height()));
    QVERIFY(sideAt.x() >= stage.find("panel")->width() && sideAt.x() < stage.find("panel")->width() + 60);
    QVERIFY(sideAt.y() < 60);
    QVERIFY(newsAt.top() > sideAt.y() + side->height());
    QCOMPARE(newsAt.width(), frame->width() - stage.find("panel")->width() - 64);

    // A view taller than the room scrolls instead of squeezing.
    QQmlComponent tall(&stage.engine);
    tall.setData("import QtQuick\nimport QtQuick.Layouts\nimport Quenholt.Ui\n"
                 "Component { ColumnLayout { Repeater { model: 30; Heading { text: \"Line \" + index } } } }",
                 QUrl(QStringLiteral("qrc:/test/Tall.qml")));
    QObject* tallView = tall.create();
    QVERIFY2(tallView, qPrintable(tall.errorString()));
    frame->setProperty("body", QVariant::fromValue(tallView));
    QTRY_VERIFY(scroll->property("interactive").toBool());
    QVERIFY(scroll->property("contentHeight").toReal() > scroll->height());
    tallView->setParent(stage.window.get());
}

QTEST_MAIN(TestUi)

#include "test_ui.moc"
