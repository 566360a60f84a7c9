// The launcher's screen drawn from a real controller state put into each stage: the texts a person
// reads, which controls can be pressed, the side panels and the devlog strip. Each scene is also saved
// to ui-screens/ in the working folder, for looking at it.

#include "uitesting.h"

#include "controller/launcherscreenstate.h"
#include "devserver/devserver.h"
#include "l10n/applocalizations.h"
#include "ui/screentexts.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace quenholt::test {

// Puts the controller's state where a scene needs it, as the flows would have left it.
class ControllerAccess {
public:
    using State = LauncherScreenState;

    static void setStage(State& state, State::Stage stage) { state.m_stage = stage; }
    static void setBusy(State& state, bool busy) { state.m_busy = busy; }
    static void setRegistering(State& state, bool registering, bool inviteRequired)
    {
        state.m_registering = registering;
        state.m_inviteRequired = inviteRequired;
    }
    static void setFailures(State& state, std::optional<AuthFailure> auth, std::optional<PatchFailure> patch)
    {
        state.m_authFailure = auth;
        state.m_patchFailure = patch;
    }
    static void setProgress(State& state, std::int64_t shownDone, std::int64_t total, int fileIndex, int fileCount)
    {
        state.m_shownDone = shownDone;
        state.m_done = shownDone;
        state.m_total = total;
        state.m_fileIndex = fileIndex;
        state.m_fileCount = fileCount;
    }
    static void setManifest(State& state, const QString& version)
    {
        Manifest manifest;
        manifest.version = version;
        state.m_manifest = manifest;
    }
    static void setAccount(State& state)
    {
        state.m_email = QStringLiteral("maren@example.com");
        state.m_invite = MyInvite{QStringLiteral("VELD-7Q2K-M4XP"), 3};
        GameData data;
        data.startingLevel = 1;
        data.professions.insert(QStringLiteral("smith"),
                                RoadInfo{QStringLiteral("Blacksmith"), QStringLiteral("Crafter"), {0, 100, 300, 600}});
        data.professions.insert(QStringLiteral("herb"),
                                RoadInfo{QStringLiteral("Herbalist"), QStringLiteral("Gatherer"), {0, 50}});
        state.m_gameData = data;
        state.m_characters = std::vector<AccountCharacter>{
            {QStringLiteral("Maren Ashdown"), true, QStringLiteral("smith"), 350},
            {QStringLiteral("Tobbe"), false, QString(), 0},
            {QStringLiteral("Quill"), false, QStringLiteral("unknown"), 10},
        };
        // Eight friends, three online; sorted, the online ones come first, by name without regard to case.
        state.m_friends = std::vector<Friend>{
            {QStringLiteral("aldo"), false, QStringLiteral("herb")},
            {QStringLiteral("Brisk"), true, QStringLiteral("smith")},
            {QStringLiteral("corm"), true, QString()},
            {QStringLiteral("Dela"), false, QString()},
            {QStringLiteral("Eyvind"), false, QString()},
            {QStringLiteral("Ansa"), true, QStringLiteral("herb")},
            {QStringLiteral("Fenn"), false, QString()},
            {QStringLiteral("Gisla"), false, QString()},
        };
        state.m_world = WorldStatus{QStringLiteral("Veldhollow"), 212, 500};
    }
    static void setNews(State& state, int count)
    {
        state.m_news.clear();
        for (int i = 1; i <= count; ++i)
            state.m_news.append(
                NewsPost{i % 2 ? QStringLiteral("Milestone %1").arg(i) : QString(),
                         QStringLiteral("Devlog post number %1").arg(i),
                         i == 3 ? QString() : QStringLiteral("2026-12-%1").arg(10 + i, 2, 10, QLatin1Char('0')),
                         std::nullopt, QUrl(QStringLiteral("https://example.com/devlog/%1").arg(i))});
    }
    static void setNewsPicture(State& state, int index, const QUrl& picture) { state.m_news[index].picture = picture; }
    static void setNewsTitle(State& state, int index, const QString& title) { state.m_news[index].title = title; }
    static void setService(State& state)
    {
        state.m_config = LauncherConfig::fromUrl(QStringLiteral("http://127.0.0.1:9/"));
        state.m_session = std::make_shared<State::AccountSession>();
    }
    static void setSettings(State& state, std::optional<QString> folder, bool parallel)
    {
        state.m_loadedSettings = LauncherSettings{std::move(folder), parallel};
    }
    static void setSettingsNote(State& state, const QString& text, bool isProblem)
    {
        state.m_settingsNote = text;
        state.m_settingsNoteIsProblem = isProblem;
    }
    static void setEveryoneOffline(State& state)
    {
        for (Friend& person : *state.m_friends)
            person.isOnline = false;
    }
    static void setCannotSelfUpdate(State& state, bool value) { state.m_cannotSelfUpdate = value; }
    static void redraw(State& state) { state.redraw(); }
};

} // namespace quenholt::test

namespace {

using quenholt::AppLocalizations;
using quenholt::AuthFailure;
using quenholt::LauncherScreenState;
using quenholt::PatchFailure;
using Access = quenholt::test::ControllerAccess;
using ScreenStage = LauncherScreenState::Stage;

// The launcher's folders in the test's own folder; opening folders and links is recorded.
class FolderPlatform final : public quenholt::LauncherPlatform {
public:
    explicit FolderPlatform(QString root)
        : m_root(std::move(root))
    {
    }
    QStringList opened;
    QString home() const override { return m_root + QStringLiteral("/home"); }
    QString launcherFolder() const override { return m_root + QStringLiteral("/apps/Quenholt Launcher.app"); }
    QCoro::Task<void> openFolder(QString folder) override
    {
        opened.append(folder);
        co_return;
    }
    QCoro::Task<void> openLink(QUrl address) override
    {
        opened.append(address.toString());
        co_return;
    }
    QCoro::Task<bool> protectForCurrentUser(QString) override { co_return true; }

private:
    QString m_root;
};

// One screen on a controller state of its own.
struct Screen {
    QTemporaryDir dir;
    std::shared_ptr<FolderPlatform> platform = std::make_shared<FolderPlatform>(dir.path());
    LauncherScreenState state{parts()};
    quenholt::ui::ScreenTexts texts{state.texts()};
    quenholt::test::Stage stage;

    quenholt::ControllerParts parts() const
    {
        quenholt::ControllerParts parts;
        parts.platform = platform;
        return parts;
    }

    const AppLocalizations& l() const { return state.texts(); }

    QQuickWindow* show()
    {
        stage.engine.rootContext()->setContextProperty(QStringLiteral("screenController"), &state);
        stage.engine.rootContext()->setContextProperty(QStringLiteral("screenTexts"), &texts);
        return stage.show("LauncherScreen { objectName: \"screen\"; anchors.fill: parent; "
                          "controller: screenController; texts: screenTexts }",
                          QSize(1280, 800));
    }

    QQuickItem* item(const QString& name) const { return stage.find(name); }

    // The only visible item of that name.
    QQuickItem* shown(const QString& name) const
    {
        const QList<QQuickItem*> items = quenholt::test::Stage::visibleItems(stage.window->contentItem(), name);
        return items.size() == 1 ? items.first() : nullptr;
    }

    bool isShown(const QString& name) const
    {
        return !quenholt::test::Stage::visibleItems(stage.window->contentItem(), name).isEmpty();
    }

    QImage save(const QString& name)
    {
        QTest::qWait(300);
        const QImage image = stage.window->grabWindow();
        const QString folder = QDir::current().filePath(QStringLiteral("ui-screens"));
        QDir().mkpath(folder);
        image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }
};

// Every item called `name` inside `scope`, shown or not, in the order they are laid out.
QList<QQuickItem*> itemsCalled(QQuickItem* scope, const QString& name)
{
    QList<QQuickItem*> result;
    for (QQuickItem* child : scope->childItems()) {
        if (child->objectName() == name)
            result.append(child);
        result.append(itemsCalled(child, name));
    }
    return result;
}

QString textOf(QQuickItem* item)
{
    if (!item)
        return QStringLiteral("<missing>");
    for (const char* name : {"label", "text"}) {
        const QVariant value = item->property(name);
        if (value.isValid())
            return value.toString();
    }
    return QString();
}

// What a scene shows: the visible controls with whether they can be pressed, and texts that must be
// on the screen under these names.
struct Expect {
    QString heading;
    QList<std::pair<QString, bool>> controls;
    QList<std::pair<QString, QString>> texts;
    QStringList absent;
};

using Setup = std::function<Expect(Screen&)>;

// The screen on the game view with `count` devlog posts, looked at through its carousel.
struct Carousel {
    Screen s;

    const AppLocalizations& texts() const { return s.l(); }

    bool show(int count)
    {
        Access::setStage(s.state, ScreenStage::resuming);
        Access::setNews(s.state, count);
        return s.show() != nullptr && carousel() != nullptr;
    }
    QQuickItem* carousel() const { return s.item(QStringLiteral("newsCarousel")); }
    QQuickItem* item(const char* name) const { return s.item(QString::fromLatin1(name)); }
    QString page() const
    {
        QQuickItem* label = item("pageLabel");
        return label && label->isVisible() ? label->property("text").toString() : QString();
    }
    QStringList cardTitles() const
    {
        QStringList titles;
        for (QQuickItem* card : quenholt::test::Stage::visibleItems(carousel(), QStringLiteral("newsCard")))
            titles.append(card->property("shownTitle").toString());
        return titles;
    }
    void save(const char* name) { s.save(QString::fromLatin1(name)); }
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestUiScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quenholt::ui::applyTheme(*qGuiApp); }

    void stage_data()
    {
        QTest::addColumn<Setup>("setup");

        QTest::newRow("resuming") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::resuming);
            Access::setAccount(s.state);
            return Expect{
                s.l().gettingTheGameReady(),
                {{"playButton", false}, {"settingsLink", false}, {"logOutLink", false}},
                {{"statusNote", s.l().checkingForUpdates()}, {"statusLine", s.l().worldStatus("Veldhollow", 212, 500)}},
                {"characterPanel", "friendsPanel", "inviteBlock", "loggedInAs"}};
        });
        QTest::newRow("downloading") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::downloading);
            Access::setProgress(s.state, 1'499'999, 52'500'000, 3, 12);
            Access::setNews(s.state, 3);
            return Expect{s.l().gettingTheGameReady(),
                          {{"playButton", false}, {"settingsLink", false}, {"logOutLink", false}},
                          {{"statusNote", s.l().downloading(1, 53)},
                           {"leftText", s.l().downloadFiles(3, 12)},
                           {"rightText", s.state.rateText()}},
                          {"pageLabel", "newerArrow", "olderArrow"}};
        });
        QTest::newRow("ready") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::ready);
            Access::setManifest(s.state, QStringLiteral("0.42.0"));
            Access::setAccount(s.state);
            Access::setNews(s.state, 4);
            return Expect{s.l().readyToPlay(),
                          {{"playButton", true},
                           {"settingsLink", true},
                           {"logOutLink", true},
                           {"olderArrow", true},
                           {"newerArrow", false}},
                          {{"statusNote", s.l().ready("0.42.0")},
                           {"invitesLeft", s.l().invitesLeft(3)},
                           {"loggedInAs", s.l().loggedInAs("maren@example.com")},
                           {"pageLabel", s.l().newsPage(1, 3, 4)},
                           {"statusLine", s.l().worldStatus("Veldhollow", 212, 500)}},
                          {"progressLine"}};
        });
        QTest::newRow("ready, nothing known") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::ready);
            Access::setManifest(s.state, QStringLiteral("0.42.0"));
            return Expect{
                s.l().readyToPlay(),
                {{"playButton", true}, {"settingsLink", true}, {"logOutLink", true}},
                {{"statusNote", s.l().ready("0.42.0")}},
                {"inviteBlock", "loggedInAs", "progressLine", "characterPanel", "newsCarousel", "statusLine"}};
        });
        QTest::newRow("updatingLauncher") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::updatingLauncher);
            Access::setProgress(s.state, 7'500'000, 20'000'000, 1, 1);
            return Expect{s.l().updatingTheLauncher(),
                          {},
                          {{"statusNote", s.l().downloading(8, 20)},
                           {"restartNote", s.l().launcherRestartsItself()},
                           {"leftText", s.l().downloadFiles(1, 1)}},
                          {"playButton"}};
        });
        QTest::newRow("launcherTooOld") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::launcherTooOld);
            return Expect{
                s.l().updateNeeded(), {{"updateNowButton", true}}, {{"tooOldNote", s.l().tooOldUpdateIt()}}, {}};
        });
        QTest::newRow("launcherTooOld, cannot update itself") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::launcherTooOld);
            Access::setCannotSelfUpdate(s.state, true);
            return Expect{
                s.l().updateNeeded(), {}, {{"tooOldNote", s.l().tooOldCannotUpdateItself()}}, {"updateNowButton"}};
        });
        QTest::newRow("loggedOut, failed sign-in") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::loggedOut);
            Access::setAccount(s.state); // loaded before: still no side panels here
            Access::setFailures(s.state, AuthFailure::invalidCredentials, std::nullopt);
            s.state.setEmailField(QStringLiteral("maren@example"));
            return Expect{s.l().logIn(),
                          {{"submitButton", true}, {"toggleLink", true}},
                          {{"authError", LauncherScreenState::authError(s.l(), AuthFailure::invalidCredentials)},
                           {"submitButton", s.l().logIn()},
                           {"toggleLink", s.l().createAnAccount()}},
                          {"inviteField", "characterPanel", "friendsPanel"}};
        });
        QTest::newRow("loggedOut, creating an account while busy") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::loggedOut);
            Access::setRegistering(s.state, true, true);
            Access::setBusy(s.state, true);
            return Expect{s.l().createAccount(),
                          {{"submitButton", false}, {"toggleLink", false}},
                          {{"submitButton", s.l().createAccount()}, {"toggleLink", s.l().logIn()}},
                          {"authError"}};
        });
        QTest::newRow("loggedOut, creating an account without invites") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::loggedOut);
            Access::setRegistering(s.state, true, false);
            return Expect{s.l().createAccount(), {{"submitButton", true}, {"toggleLink", true}}, {}, {"inviteField"}};
        });
        QTest::newRow("failed, with Settings") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::failed);
            Access::setService(s.state);
            Access::setAccount(s.state);
            Access::setFailures(s.state, std::nullopt, PatchFailure::corrupt);
            return Expect{s.l().cannotConnect(),
                          {{"tryAgainButton", true}, {"settingsLink", true}},
                          {{"failureNote", s.l().failureCorrupt()}},
                          {"characterPanel", "friendsPanel"}};
        });
        QTest::newRow("failed, without Settings") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::failed);
            Access::setFailures(s.state, std::nullopt, PatchFailure::unavailable);
            return Expect{s.l().cannotConnect(),
                          {{"tryAgainButton", true}},
                          {{"failureNote", s.l().failureUnavailable()}},
                          {"settingsLink"}};
        });
        QTest::newRow("settings, with a note") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::settings);
            Access::setAccount(s.state);
            Access::setSettings(s.state, std::nullopt, true);
            Access::setSettingsNote(s.state, s.l().noteFolderNotEmpty(), true);
            return Expect{s.l().settings(),
                          {{"changeFolderButton", true},
                           {"openFolderLink", true},
                           {"parallelDownloads", true},
                           {"checkUpdatesButton", true},
                           {"backButton", true}},
                          {{"settingsNote", s.l().noteFolderNotEmpty()},
                           {"gameFolder", s.state.defaultGameFolder()},
                           {"versions", s.l().settingsVersions(s.l().notInstalled())}},
                          {"defaultFolderLink"}};
        });
        QTest::newRow("settings, while busy") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::settings);
            Access::setManifest(s.state, QStringLiteral("0.42.0"));
            Access::setSettings(s.state, s.dir.filePath(QStringLiteral("Elsewhere")), false);
            Access::setBusy(s.state, true);
            return Expect{s.l().settings(),
                          {{"changeFolderButton", false},
                           {"defaultFolderLink", false},
                           {"openFolderLink", false},
                           {"parallelDownloads", false},
                           {"checkUpdatesButton", false},
                           {"backButton", false}},
                          {{"gameFolder", s.dir.filePath(QStringLiteral("Elsewhere"))},
                           {"versions", s.l().settingsVersions("0.42.0")}},
                          {"settingsNote"}};
        });
        QTest::newRow("notYetHere") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::notYetHere);
            Access::setAccount(s.state);
            return Expect{s.l().notReadyOnThisSystem(),
                          {{"settingsLink", true}, {"logOutLink", true}},
                          {{"loggedInAs", s.l().loggedInAs("maren@example.com")}},
                          {"playButton"}};
        });
    }

    void stage()
    {
        QFETCH(Setup, setup);
        Screen s;
        const Expect expect = setup(s);
        QVERIFY(s.show());
        QTest::qWait(100);

        QCOMPARE(textOf(s.shown(QStringLiteral("heading"))), expect.heading);
        QCOMPARE(s.item(QStringLiteral("logo"))->property("visible").toBool(), true);
        for (const auto& [name, enabled] : expect.controls) {
            QQuickItem* control = s.shown(name);
            QVERIFY2(control, qPrintable(name));
            // A prompt link is pressed on its link.
            if (auto* link = control->property("link").value<QQuickItem*>())
                control = link;
            QVERIFY2(control->isEnabled() == enabled, qPrintable(name));
        }
        for (const auto& [name, text] : expect.texts)
            QCOMPARE(textOf(s.shown(name)), text);
        for (const QString& name : expect.absent)
            QVERIFY2(!s.isShown(name), qPrintable(name));
        QVERIFY2(s.stage.warnings.isEmpty(), qPrintable(s.stage.warnings.join('\n')));

        const QImage image =
            s.save(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-zA-Z]+"), "-"));
        QCOMPARE(image.size(), QSize(1280, 800));
    }

    // The frame's title and the logo's name come from the catalogue.
    void frame()
    {
        Screen s;
        QVERIFY(s.show());
        QQuickItem* logo = s.item(QStringLiteral("logo"));
        QVERIFY(logo);
        QCOMPARE(s.item(QStringLiteral("screen"))->property("title").toString(), QStringLiteral("VELDSPIRE"));
        QCOMPARE(textOf(s.item(QStringLiteral("tagline"))), s.l().tagline().toUpper());
        QCOMPARE(logo->property("visible").toBool(), true);
        QAccessibleInterface* logoAccess = QAccessible::queryAccessibleInterface(logo);
        QVERIFY(logoAccess);
        QCOMPARE(logoAccess->text(QAccessible::Name), QStringLiteral("VELDSPIRE"));
        QCOMPARE(textOf(s.item(QStringLiteral("versionLine"))), s.l().launcherVersionLine());
    }

    // The characters' descriptions and the friends' order, professions and count.
    void sidePanels()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::ready);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        Access::setAccount(s.state);
        QVERIFY(s.show());

        QQuickItem* characters = s.shown(QStringLiteral("characterPanel"));
        QVERIFY(characters);
        QCOMPARE(characters->property("descriptions").toStringList(),
                 QStringList({s.l().characterLine("Crafter", "Blacksmith", 3), s.l().characterToBeMade(), QString()}));

        QQuickItem* friends = s.shown(QStringLiteral("friendsPanel"));
        QVERIFY(friends);
        QCOMPARE(friends->property("countText").toString(), s.l().friendsOnline(3));
        QCOMPARE(friends->property("names").toStringList(),
                 QStringList({"Ansa", "Brisk", "corm", "aldo", "Dela", "Eyvind", "Fenn", "Gisla"}));
        QCOMPARE(friends->property("professionNames").toStringList(),
                 QStringList({"Herbalist", "Blacksmith", "", "Herbalist", "", "", "", ""}));
        QCOMPARE(quenholt::test::Stage::visibleItems(friends, QStringLiteral("friendRow")).size(), 6);

        // With nobody online, no count; an offline friend whose name sorts first now leads.
        Access::setEveryoneOffline(s.state);
        Access::redraw(s.state);
        QCOMPARE(friends->property("countText").toString(), QString());
        QCOMPARE(friends->property("names").toStringList().first(), QStringLiteral("aldo"));
    }

    // Paging through the devlog: the label, the arrows and the cards of each page.
    void carouselPages()
    {
        Carousel c;
        QVERIFY(c.show(4));
        QCOMPARE(c.page(), c.texts().newsPage(1, 3, 4));
        QCOMPARE(c.cardTitles(), QStringList({"DEVLOG POST NUMBER 1", "DEVLOG POST NUMBER 2", "DEVLOG POST NUMBER 3"}));
        QVERIFY(!c.item("newerArrow")->isEnabled());
        QVERIFY(c.item("olderArrow")->isEnabled());
        c.save("carousel-4-first");

        c.s.stage.click(c.item("olderArrow"));
        QCOMPARE(c.page(), c.texts().newsPage(4, 4, 4));
        QCOMPARE(c.cardTitles(), QStringList({"DEVLOG POST NUMBER 4"}));
        QCOMPARE(quenholt::test::Stage::visibleItems(c.carousel(), QStringLiteral("newsSlot")).size(), 3);
        QVERIFY(c.item("newerArrow")->isEnabled());
        QVERIFY(!c.item("olderArrow")->isEnabled());
        c.save("carousel-4-second");

        c.s.stage.click(c.item("newerArrow"));
        QCOMPARE(c.page(), c.texts().newsPage(1, 3, 4));
    }

    // Three posts: no page label and no arrows.
    void carouselOnePage()
    {
        Carousel c;
        QVERIFY(c.show(3));
        QVERIFY(!c.s.isShown(QStringLiteral("pageLabel")));
        QVERIFY(!c.s.isShown(QStringLiteral("newerArrow")));
        QVERIFY(!c.s.isShown(QStringLiteral("olderArrow")));
        QCOMPARE(c.cardTitles().size(), 3);
    }

    // A new list shorter than the page shown goes back to the first page; one that still reaches it
    // stays there.
    void carouselNewList_data()
    {
        QTest::addColumn<int>("pagesOn");
        QTest::addColumn<int>("newCount");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("third page of 9, then 5")
            << 2 << 5 << QStringList({"DEVLOG POST NUMBER 1", "DEVLOG POST NUMBER 2", "DEVLOG POST NUMBER 3"});
        QTest::newRow("second page of 9, then 4") << 1 << 4 << QStringList({"DEVLOG POST NUMBER 4"});
    }

    void carouselNewList()
    {
        QFETCH(int, pagesOn);
        QFETCH(int, newCount);
        QFETCH(QStringList, titles);
        Carousel c;
        QVERIFY(c.show(9));
        for (int i = 0; i < pagesOn; ++i)
            c.s.stage.click(c.item("olderArrow"));
        QCOMPARE(c.carousel()->property("first").toInt(), pagesOn * 3);
        Access::setNews(c.s.state, newCount);
        Access::redraw(c.s.state);
        QCOMPARE(c.cardTitles(), titles);
    }

    // The date line leaves out what is empty; a long title is cut after two lines.
    void carouselCards()
    {
        Carousel c;
        QVERIFY(c.show(3));
        const QList<QQuickItem*> dates = quenholt::test::Stage::visibleItems(c.carousel(), QStringLiteral("dateLine"));
        QCOMPARE(dates.size(), 3);
        QCOMPARE(dates[0]->property("text").toString(), QStringLiteral("MILESTONE 1 | 2026-12-11"));
        QCOMPARE(dates[1]->property("text").toString(), QStringLiteral("2026-12-12"));
        QCOMPARE(dates[2]->property("text").toString().trimmed(), QStringLiteral("MILESTONE 3"));

        // German sharp s becomes two capitals; a title of three long lines ends after the second.
        Access::setNewsTitle(c.s.state, 0, QStringLiteral("Straße"));
        Access::setNewsTitle(c.s.state, 1,
                             QStringLiteral("The long road north through the marshes, the hills and the "
                                            "old quarries, with every stop on the way described"));
        Access::redraw(c.s.state);
        QCOMPARE(c.cardTitles().first(), QStringLiteral("STRASSE"));
        const QList<QQuickItem*> titles =
            quenholt::test::Stage::visibleItems(c.carousel(), QStringLiteral("cardTitle"));
        QCOMPARE(titles.size(), 3);
        QCOMPARE(titles[0]->property("lineCount").toInt(), 1);
        QCOMPARE(titles[1]->property("lineCount").toInt(), 2);
        QVERIFY(titles[1]->property("truncated").toBool());
        c.save("carousel-long-title");
    }

    // A picture fetched over HTTP fills its band; one that answers 404, and none at all, leave the plain fill.
    void carouselPictures()
    {
        quenholt::devserver::DevServer server;
        server.start();
        const QUrl base(QString::fromStdString(server.baseUrl()));
        Carousel c;
        Access::setNews(c.s.state, 3);
        Access::setNewsPicture(c.s.state, 0, base.resolved(QUrl(QStringLiteral("devlog/harbour-district.webp"))));
        Access::setNewsPicture(c.s.state, 1, base.resolved(QUrl(QStringLiteral("devlog/no-such-post.webp"))));
        QVERIFY(c.s.show());
        const QList<QQuickItem*> pictures = itemsCalled(c.carousel(), QStringLiteral("picture"));
        QCOMPARE(pictures.size(), 3);
        QTRY_VERIFY(pictures[0]->isVisible());
        QTRY_COMPARE(pictures[1]->property("status").toInt(), 3); // Image.Error
        QVERIFY(!pictures[1]->isVisible());
        QVERIFY(!pictures[2]->isVisible());
        QVERIFY(pictures[2]->property("source").toUrl().isEmpty());
        c.save("carousel-pictures");
    }

    // Pressing a card opens exactly that post's page, on any page.
    void carouselOpens()
    {
        Carousel c;
        QVERIFY(c.show(5));
        c.s.stage.click(c.item("olderArrow"));
        const QList<QQuickItem*> cards = quenholt::test::Stage::visibleItems(c.carousel(), QStringLiteral("newsCard"));
        QCOMPARE(cards.size(), 2);
        c.s.stage.click(cards[1]);
        QTRY_COMPARE(c.s.platform->opened, QStringList({"https://example.com/devlog/5"}));
    }

    // Pressing the controls runs the controller's actions: here the ones that only change the stage.
    void backLeavesSettings()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::settings);
        QVERIFY(s.show());
        QSignalSpy changes(&s.state, &LauncherScreenState::changed);
        s.stage.click(s.shown(QStringLiteral("backButton")));
        QCOMPARE(s.state.stage(), ScreenStage::ready);
        QCOMPARE(changes.size(), 1);
    }

    // Typing into the sign-in form writes the controller's fields.
    void formWritesFields()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::loggedOut);
        QVERIFY(s.show());
        QQuickItem* email = s.shown(QStringLiteral("emailField"));
        QVERIFY(email);
        QTRY_VERIFY(email->findChild<QQuickItem*>(QStringLiteral("input"))->hasActiveFocus());
        for (const QChar c : QStringLiteral("maren@example.com"))
            QTest::keyClick(s.stage.window.get(), c.toLatin1());
        QCOMPARE(s.state.emailField(), QStringLiteral("maren@example.com"));
    }
};

QTEST_MAIN(TestUiScreen)

#include "test_uiscreen.moc"
