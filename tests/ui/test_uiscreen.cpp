// The launcher's screen drawn from a real controller state put into each stage: the texts a person
// reads, which controls can be pressed, the side panels and the devlog strip. Each scene is also saved
// to ui-screens/ in the working folder, for looking at it.

#include "publishedgame.h"
#include "sampleaccount.h"
#include "uitesting.h"

#include "controller/launchercontroller.h"
#include "controller/testplatform.h"
#include "devserver/devserver.h"
#include "installer/downloadspeed.h"
#include "l10n/applocalizations.h"
#include "l10n/ratetexts.h"
#include "support/memorystore.h"
#include "support/recordingserver.h"
#include "ui/screentexts.h"
#include "ui/windowsize.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace quenholt::test {

// Puts the controller where a scene needs it, as the flows would have left it, through the setters of
// the controller and its parts.
struct Scene {
    using State = LauncherController;

    static void setStage(State& state, State::Stage stage) { state.setStage(stage); }
    static void setBusy(State& state, bool busy) { state.setBusy(busy); }
    static void setEstimate(State& state, SpeedEstimate estimate) { state.progress()->setEstimate(estimate); }
    static void setRegistering(State& state, bool registering, bool inviteRequired)
    {
        state.setRegistering(registering);
        state.setInviteRequired(inviteRequired);
    }
    static void setFailures(State& state, std::optional<AuthFailure> auth, std::optional<PatchFailure> patch)
    {
        state.setFailure(KeptFailure{.auth = auth, .patch = patch});
    }
    static void setProgress(State& state, std::int64_t shownDone, std::int64_t total, int fileIndex, int fileCount)
    {
        state.progress()->setShownDone(shownDone);
        state.progress()->setDone(shownDone);
        state.progress()->setTotal(total);
        state.progress()->setFiles(fileIndex, fileCount);
    }
    static void setManifest(State& state, const QString& version)
    {
        Manifest manifest;
        manifest.version = version;
        state.setManifest(manifest);
    }
    static void setAccount(State& state, SampleAccount account = sampleAccount())
    {
        std::move(account).showIn(*state.account(), *state.worldLine());
    }
    static void setNews(State& state, int count)
    {
        QList<NewsPost> posts;
        for (int i = 1; i <= count; ++i)
            posts.append(
                NewsPost{i % 2 ? QStringLiteral("Milestone %1").arg(i) : QString(),
                         QStringLiteral("Devlog post number %1").arg(i),
                         i == 3 ? QString() : QStringLiteral("2026-12-%1").arg(10 + i, 2, 10, QLatin1Char('0')),
                         std::nullopt, QUrl(QStringLiteral("https://example.com/devlog/%1").arg(i))});
        state.newsFeed()->setNews(std::move(posts));
    }
    // One post changed as `edit` changes it.
    static void editPost(State& state, int index, const std::function<void(NewsPost&)>& edit)
    {
        QList<NewsPost> posts = state.newsFeed()->news();
        edit(posts[index]);
        state.newsFeed()->setNews(std::move(posts));
    }
    static void setNewsPicture(State& state, int index, const QUrl& picture)
    {
        editPost(state, index, [&](NewsPost& post) { post.picture = picture; });
    }
    static void setNewsTitle(State& state, int index, const QString& title)
    {
        editPost(state, index, [&](NewsPost& post) { post.title = title; });
    }
    static void setNewsDateLine(State& state, int index, const QString& milestone, const QString& date)
    {
        editPost(state, index, [&](NewsPost& post) {
            post.milestone = milestone;
            post.date = date;
        });
    }
    static void setService(State& state) { connect(state, QUrl(QStringLiteral("http://127.0.0.1:9/"))); }
    static void setSettings(State& state, std::optional<QString> folder, bool parallel)
    {
        state.settings()->setSettings(LauncherSettings{std::move(folder), parallel});
    }
    static void setSettingsNote(State& state, const QString& text, bool isProblem)
    {
        state.settings()->setNote(text, isProblem);
    }
    static void setEveryoneOffline(State& state)
    {
        std::vector<Friend> friends = state.account()->friends().value();
        for (Friend& person : friends)
            person.isOnline = false;
        state.account()->setFriends(std::move(friends));
    }
    static void setCannotSelfUpdate(State& state, bool value) { state.setCannotSelfUpdate(value); }
    static void setCharacters(State& state, std::vector<AccountCharacter> characters)
    {
        state.account()->setCharacters(std::move(characters));
    }
    static void setFriends(State& state, std::vector<Friend> friends)
    {
        state.account()->setFriends(std::move(friends));
    }
    static void addProfession(State& state, const QString& id, RoadInfo road)
    {
        GameData data = state.account()->gameData().value();
        data.professions.insert(id, std::move(road));
        state.account()->setGameData(std::move(data));
    }
    // The account client of a start-up that found no stored session, talking to `service`.
    static void connect(State& state, const QUrl& service)
    {
        state.setService(LauncherConfig::fromUrl(service.toString()));
    }
    static void redraw(State& state) { state.redraw(); }
};

} // namespace quenholt::test

namespace {

using quenholt::AppLocalizations;
using quenholt::AuthFailure;
using quenholt::LauncherController;
using quenholt::PatchFailure;
using Access = quenholt::test::Scene;
using ScreenStage = LauncherController::Stage;

// The size the launcher's window opens at on a roomy screen, or the smallest it can be made.
QSize hostWindowSize(bool smallest = false)
{
    return smallest ? quenholt::ui::smallestWindowSize : quenholt::ui::openingWindowSize;
}

// One screen on a controller state of its own, in a window of the launcher's size.
struct Screen {
    QTemporaryDir dir;
    std::shared_ptr<quenholt::test::TestPlatform> platform = std::make_shared<quenholt::test::TestPlatform>(dir.path());
    std::shared_ptr<quenholt::test::MemoryStore> store = std::make_shared<quenholt::test::MemoryStore>();
    LauncherController state{parts()};
    quenholt::ui::ScreenTexts texts{state.texts()};
    quenholt::test::Stage stage;

    Screen() = default;
    // On a controller made of `given` (a service, a release, a game start of a test's own).
    explicit Screen(quenholt::ControllerParts given)
        : state(std::move(given))
    {
    }

    quenholt::ControllerParts parts() const
    {
        quenholt::ControllerParts parts;
        parts.platform = platform;
        parts.secureStore = store;
        return parts;
    }

    const AppLocalizations& l() const { return state.texts(); }

    // `properties`: more of the screen's properties, as QML.
    QQuickWindow* show(const QByteArray& properties = {}, bool smallestWindow = false)
    {
        return showAt(hostWindowSize(smallestWindow), properties);
    }

    QQuickWindow* showAt(QSize size, const QByteArray& properties = {})
    {
        // The scene ends with the change step's redraw, as a flow's does.
        quenholt::test::Scene::redraw(state);
        stage.engine.rootContext()->setContextProperty(QStringLiteral("screenController"), &state);
        stage.engine.rootContext()->setContextProperty(QStringLiteral("screenTexts"), &texts);
        return stage.show("LauncherScreen { objectName: \"screen\"; anchors.fill: parent; "
                          "controller: screenController; texts: screenTexts\n" +
                              properties + " }",
                          size);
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
        if (!stage.settle()) {
            QTest::qFail("The screen did not settle before its picture", __FILE__, __LINE__);
            return {};
        }
        QImage image = stage.window->grabWindow();
        const QString folder = QDir::current().filePath(QStringLiteral("ui-screens"));
        QDir().mkpath(folder);
        image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }
};

// Whether the control shows the focus ring.
bool showsFocusRing(QQuickItem* control)
{
    const QList<QQuickItem*> children = control ? control->childItems() : QList<QQuickItem*>();
    return std::any_of(children.begin(), children.end(), [](QQuickItem* child) {
        return child->objectName() == QLatin1String("focusRing") && child->isVisible();
    });
}

// The control with the keyboard's focus, and its name.
QQuickItem* focused(QQuickWindow* window)
{
    return window->activeFocusItem();
}
QString focusedName(QQuickWindow* window)
{
    return focused(window) ? focused(window)->objectName() : QStringLiteral("<nothing>");
}

// Presses Tab until the control called `name` has the focus (false when it never does).
bool tabTo(QQuickWindow* window, const QString& name)
{
    for (int i = 0; i < 20 && focusedName(window) != name; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    return focusedName(window) == name;
}

// The description lines of a character panel's rows ("" where a row shows none).
QStringList characterDescriptions(QQuickItem* panel)
{
    QStringList lines;
    for (QQuickItem* row : quenholt::test::Stage::visibleItems(panel, QStringLiteral("characterRow"))) {
        auto* line = row->findChild<QQuickItem*>(QStringLiteral("description"));
        lines.append(line && line->isVisible() ? line->property("text").toString() : QString());
    }
    return lines;
}

// The texts of one part of each of a friends panel's rows.
QStringList friendTexts(QQuickItem* panel, const char* part)
{
    QStringList texts;
    for (QQuickItem* row : quenholt::test::Stage::visibleItems(panel, QStringLiteral("friendRow")))
        texts.append(row->findChild<QQuickItem*>(QLatin1String(part))->property("text").toString());
    return texts;
}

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

void typeText(QWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window, *c);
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

// Every text item inside `scope`, shown or not.
QList<QQuickItem*> textItems(QQuickItem* scope)
{
    QList<QQuickItem*> result;
    for (QQuickItem* child : scope->childItems()) {
        if (child->inherits("QQuickText") || child->inherits("QQuickTextEdit"))
            result.append(child);
        result.append(textItems(child));
    }
    return result;
}

// A scene whose outside data (from the service, the release, the devlog feed, the disk) holds markup:
// `picture` is an HTML picture whose address nothing may ask for. Gives, by item name ("scope/name" for
// the items of that name inside the item called scope), the texts the shown items of that name must
// hold, in the order they are laid out.
using MarkupScene = std::function<QList<std::pair<QString, QStringList>>(Screen&, const QString& picture)>;

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(MarkupScene)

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
            Access::setEstimate(s.state, quenholt::SpeedEstimate{2.5e6, std::chrono::seconds(21)});
            Access::setNews(s.state, 3);
            return Expect{
                s.l().gettingTheGameReady(),
                {{"playButton", false}, {"settingsLink", false}, {"logOutLink", false}},
                {{"statusNote", s.l().downloading(1, 53)},
                 {"leftText", s.l().downloadFiles(3, 12)},
                 {"rightText", s.l().downloadRate(quenholt::describeSpeed(s.l(), 2.5e6),
                                                  quenholt::describeTimeLeft(s.l(), std::chrono::seconds(21)))}},
                {"pageLabel", "newerArrow", "olderArrow"}};
        });
        QTest::newRow("downloading-measuring-speed") << Setup([](Screen& s) {
            Access::setStage(s.state, ScreenStage::downloading);
            Access::setProgress(s.state, 0, 52'500'000, 1, 12);
            return Expect{s.l().gettingTheGameReady(),
                          {{"playButton", false}},
                          {{"statusNote", s.l().downloading(0, 53)},
                           {"leftText", s.l().downloadFiles(1, 12)},
                           {"rightText", s.l().measuringSpeed()}},
                          {}};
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
                          {{"authError", LauncherController::authError(s.l(), AuthFailure::invalidCredentials)},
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
                           {"gameFolder", s.state.settings()->defaultGameFolder()},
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
        QCOMPARE(image.size(), hostWindowSize());
    }

    // A progress step announces only the progress line's values: the world line, the account's data,
    // the devlog and the settings are not evaluated again (the carousel's post list, a script array,
    // would be announced as new by any evaluation of its binding).
    void progressRedrawsOnlyTheProgressLine()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::downloading);
        Access::setAccount(s.state);
        Access::setProgress(s.state, 1'499'999, 52'500'000, 3, 12);
        Access::setNews(s.state, 3);
        Access::redraw(s.state);
        QVERIFY(s.show());
        QQuickItem* carousel = s.item(QStringLiteral("newsCarousel"));
        QVERIFY(carousel);
        QSignalSpy posts(carousel, SIGNAL(postsChanged()));
        QVERIFY(posts.isValid());

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        QStringList names;
        std::vector<QObject*> objects{&s.state};
        for (QObject* part : {static_cast<QObject*>(s.state.progress()), static_cast<QObject*>(s.state.account()),
                              static_cast<QObject*>(s.state.worldLine()), static_cast<QObject*>(s.state.newsFeed()),
                              static_cast<QObject*>(s.state.settings())})
            objects.push_back(part);
        for (QObject* object : objects) {
            const QMetaObject* meta = object->metaObject();
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() != QMetaMethod::Signal)
                    continue;
                spies.push_back(std::make_unique<QSignalSpy>(object, method));
                names.append(QString::fromLatin1(meta->className()) + QStringLiteral("::") +
                             QString::fromLatin1(method.name()));
            }
        }

        // The signals emitted since the last look, sorted.
        const auto emitted = [&] {
            QStringList list;
            for (std::size_t i = 0; i < spies.size(); ++i) {
                for (int n = 0; n < spies[i]->size(); ++n)
                    list.append(names[qsizetype(i)]);
                spies[i]->clear();
            }
            list.sort();
            return list;
        };

        Access::setProgress(s.state, 2'500'000, 52'500'000, 3, 12);
        Access::redraw(s.state);
        QCOMPARE(emitted(), QStringList({"quenholt::LauncherController::changed", "quenholt::ProgressPart::doneChanged",
                                         "quenholt::ProgressPart::shownDoneChanged"}));
        QCOMPARE(textOf(s.shown(QStringLiteral("statusNote"))), s.l().downloading(3, 53));
        QCOMPARE(posts.size(), 0);

        // A redraw that changes nothing announces nothing but the redraw itself.
        Access::redraw(s.state);
        QCOMPARE(emitted(), QStringList({"quenholt::LauncherController::changed"}));

        // New posts are announced: the carousel is given them.
        Access::setNews(s.state, 4);
        Access::redraw(s.state);
        QCOMPARE(posts.size(), 1);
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
        QCOMPARE(characterDescriptions(characters),
                 QStringList({s.l().characterLine("Crafter", "Blacksmith", 3), s.l().characterToBeMade(), QString()}));

        QQuickItem* friends = s.shown(QStringLiteral("friendsPanel"));
        QVERIFY(friends);
        QCOMPARE(friends->property("countText").toString(), s.l().friendsOnline(3));
        QStringList sortedNames;
        for (const quenholt::Friend& person : quenholt::FriendList::sorted(quenholt::test::sampleAccount().friends))
            sortedNames.append(person.name);
        QCOMPARE(sortedNames, QStringList({"Ansa", "Brisk", "corm", "aldo", "Dela", "Eyvind", "Fenn", "Gisla"}));
        QCOMPARE(friendTexts(friends, "name"), sortedNames.mid(0, 6));
        QCOMPARE(friendTexts(friends, "profession"), QStringList({"Herbalist", "Blacksmith", "", "Herbalist", "", ""}));
        QCOMPARE(quenholt::test::Stage::visibleItems(friends, QStringLiteral("friendRow")).size(), 6);

        // With nobody online, no count; an offline friend whose name sorts first now leads.
        Access::setEveryoneOffline(s.state);
        Access::redraw(s.state);
        QCOMPARE(friends->property("countText").toString(), QString());
        QCOMPARE(friendTexts(friends, "name").first(), QStringLiteral("aldo"));
    }

    void professionIdsAreOnlyTheGameDatas_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("known"); // whether the game data has a profession of that id
        for (const char* id : {"toString", "constructor", "__proto__", "hasOwnProperty", "valueOf"})
            QTest::newRow(id) << QString::fromLatin1(id) << false;
        QTest::newRow("constructor, in the game data") << QStringLiteral("constructor") << true;
        QTest::newRow("__proto__, in the game data") << QStringLiteral("__proto__") << true;
    }
    // A profession id that names something every script object has is still just an id: unknown to
    // the game data, it gives no description and no profession name.
    void professionIdsAreOnlyTheGameDatas()
    {
        QFETCH(QString, id);
        QFETCH(bool, known);
        Screen s;
        Access::setStage(s.state, ScreenStage::ready);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        Access::setAccount(s.state);
        if (known)
            Access::addProfession(s.state, id,
                                  quenholt::RoadInfo{QStringLiteral("Odd road"), QStringLiteral("Wanderer"), {0, 100}});
        const quenholt::GameData data = s.state.account()->gameData().value();
        Access::setCharacters(s.state, {{QStringLiteral("Maren"), true, id, 150}});
        Access::setFriends(s.state, {{QStringLiteral("Brisk"), true, id}});
        QVERIFY(s.show());

        QQuickItem* characters = s.shown(QStringLiteral("characterPanel"));
        QVERIFY(characters);
        const QString line = known ? s.l().characterLine("Wanderer", "Odd road", data.levelFor(id, 150)) : QString();
        QCOMPARE(characterDescriptions(characters), QStringList{line});
        QQuickItem* friends = s.shown(QStringLiteral("friendsPanel"));
        QVERIFY(friends);
        QCOMPARE(friendTexts(friends, "profession"), QStringList{known ? QStringLiteral("Odd road") : QString()});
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
        QTRY_VERIFY_WITH_TIMEOUT(pictures[0]->isVisible(), 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(pictures[1]->property("status").toInt(), 3, 30'000); // Image.Error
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
        QTRY_COMPARE_WITH_TIMEOUT(c.s.platform->opened, QStringList({"https://example.com/devlog/5"}), 30'000);
    }

    // Names, titles, lines and paths from outside are drawn as the characters they are: markup in them
    // neither styles the screen nor makes the launcher fetch a picture from an address in it.
    void outsideTextIsDrawnAsItIs_data()
    {
        QTest::addColumn<MarkupScene>("scene");
        QTest::newRow("ready, with the account and the devlog") << MarkupScene([](Screen& s, const QString& picture) {
            const QString version = QStringLiteral("<s>0.42</s>.0");
            const QString email = QStringLiteral("<b>maren</b>@example.com");
            const QString world = picture + QStringLiteral("<u>Veld</u>hollow");
            quenholt::test::SampleAccount account;
            account.email = email;
            account.invite = {QStringLiteral("<s>VELD</s>-7Q2K"), 2};
            account.gameData.startingLevel = 1;
            account.gameData.professions.insert(
                QStringLiteral("smith"),
                quenholt::RoadInfo{QStringLiteral("<i>Smith</i>"), picture + QStringLiteral("Crafter"), {0, 100}});
            account.characters = {{QStringLiteral("<b>Bo</b>"), true, QStringLiteral("smith"), 150},
                                  {picture + QStringLiteral("Zed"), false, QString(), 0}};
            account.friends = {{QStringLiteral("<b>Bo</b>"), true, QStringLiteral("smith")},
                               {QStringLiteral("<s>x</s>"), false, QString()},
                               {picture + QStringLiteral("Zed"), true, QString()}};
            account.world = {world, 7, 50};
            Access::setStage(s.state, ScreenStage::ready);
            Access::setManifest(s.state, version);
            Access::setAccount(s.state, account);
            Access::setNews(s.state, 4);
            Access::setNewsTitle(s.state, 0, picture + QStringLiteral("Harbour"));
            Access::setNewsDateLine(s.state, 0, QStringLiteral("<b>M1</b>"), QStringLiteral("<s>2026</s>-12-11"));
            Access::setNewsTitle(s.state, 1, QStringLiteral("<h1>Forges</h1>"));
            return QList<std::pair<QString, QStringList>>{
                {"statusNote", {s.l().ready(version)}},
                {"loggedInAs", {s.l().loggedInAs(email)}},
                {"valueText", {QStringLiteral("<s>VELD</s>-7Q2K")}},
                {"statusLine", {s.l().worldStatus(world, 7, 50)}},
                {"name",
                 {QStringLiteral("<b>Bo</b>"), picture + QStringLiteral("Zed"), QStringLiteral("<b>Bo</b>"),
                  picture + QStringLiteral("Zed"), QStringLiteral("<s>x</s>")}},
                {"description",
                 {s.l().characterLine(picture + QStringLiteral("Crafter"), QStringLiteral("<i>Smith</i>"), 2),
                  s.l().characterToBeMade()}},
                {"profession", {QStringLiteral("<i>Smith</i>"), QString(), QString()}},
                {"newsCarousel/dateLine",
                 {QStringLiteral("<B>M1</B> | <S>2026</S>-12-11"), QStringLiteral("2026-12-12"),
                  QStringLiteral("MILESTONE 3")}},
                {"newsCarousel/cardTitle",
                 {(picture + QStringLiteral("Harbour")).toUpper(), QStringLiteral("<H1>FORGES</H1>"),
                  QStringLiteral("DEVLOG POST NUMBER 3")}}};
        });
        QTest::newRow("settings, with the game folder") << MarkupScene([](Screen& s, const QString& picture) {
            const QString folder = s.dir.filePath(QStringLiteral("<b>Games</b>") + picture);
            Access::setStage(s.state, ScreenStage::settings);
            Access::setManifest(s.state, QStringLiteral("<s>0.42</s>"));
            Access::setSettings(s.state, folder, true);
            return QList<std::pair<QString, QStringList>>{
                {"gameFolder", {folder}}, {"versions", {s.l().settingsVersions(QStringLiteral("<s>0.42</s>"))}}};
        });
    }

    void outsideTextIsDrawnAsItIs()
    {
        QFETCH(MarkupScene, scene);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QImage dot(2, 2, QImage::Format_RGB32);
        dot.fill(Qt::white);
        QVERIFY(dot.save(&buffer, "PNG"));
        const auto aPicture = [png](const httplib::Request&, httplib::Response& response) {
            response.set_content(png.toStdString(), "image/png");
        };
        // The address the markup names, and one that a text the test sets as rich text on purpose names:
        // when that one has been asked for, the launcher's texts have been laid out and their pictures
        // asked for too.
        quenholt::test::RecordingServer elsewhere(aPicture);
        quenholt::test::RecordingServer control(aPicture);
        const QString picture = QStringLiteral("<img src=\"%1\">").arg(elsewhere.url("x.png").toString());
        Screen s;
        const QList<std::pair<QString, QStringList>> expected = scene(s, picture);
        const QByteArray controlText = "<img src=\"" + control.url("first.png").toEncoded() + "\">";
        QVERIFY(s.show("Text { objectName: \"control\"; textFormat: Text.RichText; text: '" + controlText + "' }"));
        QQuickItem* content = s.stage.window->contentItem();

        for (const auto& [name, texts] : expected) {
            const QStringList path = name.split(QLatin1Char('/'));
            QQuickItem* scope = path.size() > 1 ? s.item(path.first()) : content;
            QVERIFY2(scope, qPrintable(name));
            QStringList shown;
            for (QQuickItem* item : quenholt::test::Stage::visibleItems(scope, path.last()))
                shown.append(item->property("text").toString());
            QCOMPARE(shown, texts);
        }
        // Laid out as the characters they are: a name takes the width of its markup set in its font.
        for (QQuickItem* name : quenholt::test::Stage::visibleItems(content, QStringLiteral("name"))) {
            const QString text = name->property("text").toString();
            const qreal width = QFontMetricsF(name->property("font").value<QFont>()).horizontalAdvance(text);
            QVERIFY2(qAbs(name->property("implicitWidth").toReal() - width) < 2,
                     qPrintable(QStringLiteral("%1: %2 wide, its characters %3")
                                    .arg(text)
                                    .arg(name->property("implicitWidth").toReal())
                                    .arg(width)));
        }

        QTRY_COMPARE_WITH_TIMEOUT(control.seen().size(), 1u, 30'000);
        // Drawn, and a second round of laying out and fetching through.
        QVERIFY(!s.stage.window->grabWindow().isNull());
        s.item(QStringLiteral("control"))
            ->setProperty("text", QString::fromUtf8("<img src=\"" + control.url("second.png").toEncoded() + "\">"));
        QTRY_COMPARE_WITH_TIMEOUT(control.seen().size(), 2u, 30'000);
        QVERIFY(!s.stage.window->grabWindow().isNull());
        QCOMPARE(elsewhere.seen().size(), 0u);
        // Every text of the screen is set as plain text: styling comes from the elements, never from data.
        QStringList styled;
        for (QQuickItem* item : textItems(content)) {
            if (item->objectName() != QLatin1String("control") && item->property("textFormat").toInt() != 0)
                styled.append(QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(' ') +
                              item->objectName() + QStringLiteral(": ") + item->property("text").toString());
        }
        QVERIFY2(styled.isEmpty(), qPrintable(styled.join(QLatin1Char('\n'))));
        QVERIFY2(s.stage.warnings.isEmpty(), qPrintable(s.stage.warnings.join('\n')));
        s.save(QStringLiteral("markup-") +
               QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0));
    }

    // Tab goes through the view first, then the devlog strip, in the order they are read; every stop
    // shows the focus ring, and a click gives the focus without it.
    void tabFollowsReadingOrder()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::ready);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        Access::setAccount(s.state);
        Access::setNews(s.state, 4);
        QQuickWindow* window = s.show();
        QVERIFY(window);
        // Play is the view's first focus.
        QTRY_COMPARE(focusedName(window), QStringLiteral("playButton"));
        QVERIFY(showsFocusRing(focused(window)));
        QStringList stops{focusedName(window)};
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QVERIFY2(showsFocusRing(focused(window)), qPrintable(focusedName(window)));
            stops.append(focusedName(window));
        }
        QCOMPARE(stops, QStringList({"playButton", "copyButton", "settingsLink", "logOutLink", "olderArrow", "newsCard",
                                     "newsCard", "newsCard", "playButton"}));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(focused(window)->property("shownTitle").toString(), QStringLiteral("DEVLOG POST NUMBER 3"));
        QVERIFY(showsFocusRing(focused(window)));
        s.save(QStringLiteral("ready-news-card-focused"));

        // Enter on a card opens its post, as a click does.
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(s.platform->opened, QStringList({"https://example.com/devlog/3"}), 30'000);
        s.stage.click(s.shown(QStringLiteral("copyButton")));
        QCOMPARE(focusedName(window), QStringLiteral("copyButton"));
        QVERIFY(!showsFocusRing(focused(window)));
    }

    // Signing in, Settings and Play with the keyboard alone, against the development service with a
    // published game: typing, Tab, Enter and Space on the focused control, and Esc to leave Settings.
    void keyboardAlone()
    {
        quenholt::test::PublishedGame game;
        Screen s(game.parts());
        QQuickWindow* window = s.show();
        QVERIFY(window);
        s.state.start();
        QTRY_COMPARE_WITH_TIMEOUT(s.state.stage(), ScreenStage::loggedOut, 30'000);

        // The e-mail field has the focus; Tab goes on to the password and to the button.
        QTRY_COMPARE(focused(window)->parentItem()->objectName(), QStringLiteral("emailField"));
        typeText(window, "player@veldspire.test");
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focused(window)->parentItem()->objectName(), QStringLiteral("passwordField"));
        typeText(window, "correct horse battery");
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focusedName(window), QStringLiteral("submitButton"));
        QVERIFY(showsFocusRing(focused(window)));
        QTest::keyClick(window, Qt::Key_Return);

        // Signed in and installed: Play has the focus.
        QTRY_COMPARE_WITH_TIMEOUT(s.state.stage(), ScreenStage::ready, 30'000);
        QTRY_COMPARE(focusedName(window), QStringLiteral("playButton"));
        QVERIFY(showsFocusRing(focused(window)));

        // Enter on the Settings link opens Settings, whose first control takes the focus.
        QVERIFY(tabTo(window, QStringLiteral("settingsLink")));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(s.state.stage(), ScreenStage::settings);
        QTRY_COMPARE(focusedName(window), QStringLiteral("changeFolderButton"));
        QVERIFY(showsFocusRing(focused(window)));

        // Space and then Enter on the check box turn parallel downloads off and on again.
        QVERIFY(tabTo(window, QStringLiteral("parallelDownloads")));
        QVERIFY(showsFocusRing(focused(window)));
        const bool parallel = s.state.settings()->parallelDownloadsOn();
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            const bool before = s.state.settings()->parallelDownloadsOn();
            QTest::keyClick(window, key);
            QTRY_VERIFY_WITH_TIMEOUT(s.state.settings()->parallelDownloadsOn() != before && !s.state.isBusy(), 30'000);
            QTRY_COMPARE(focusedName(window), QStringLiteral("parallelDownloads"));
        }
        QCOMPARE(s.state.settings()->parallelDownloadsOn(), parallel);

        // Esc leaves Settings as Back does; Play has the focus again and Enter plays.
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(s.state.stage(), ScreenStage::ready);
        QTRY_COMPARE(focusedName(window), QStringLiteral("playButton"));
        QSignalSpy exits(&s.state, &LauncherController::exitRequested);
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(exits.wait(30'000));
        QCOMPARE(game.gamesStarted(), 1u);
        QVERIFY2(s.stage.warnings.isEmpty(), qPrintable(s.stage.warnings.join('\n')));
    }

    // The window opens inside the part of the screen windows may take, with room left for its title bar
    // and a panel, at the launcher's opening size where there is room for it; its smallest size fits too.
    // Screens by their pixels, the desktop's scale and a panel the free area leaves out (in pixels).
    void windowFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("panel");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1366x768 at 1, panel left out") << QSize(1366, 768) << 1.0 << 32 << QSize(1280, 656);
        QTest::newRow("1366x768 at 1, panel counted") << QSize(1366, 768) << 1.0 << 0 << QSize(1280, 688);
        QTest::newRow("1920x1080 at 1.5") << QSize(1920, 1080) << 1.5 << 48 << QSize(1216, 608);
        QTest::newRow("2560x1440 at 2") << QSize(2560, 1440) << 2.0 << 64 << QSize(1216, 608);
        QTest::newRow("2560x1440 at 1") << QSize(2560, 1440) << 1.0 << 32 << QSize(1280, 800);
        QTest::newRow("1024x600 at 1: smaller than the smallest") << QSize(1024, 600) << 1.0 << 0 << QSize(960, 520);
    }

    void windowFitsTheScreen()
    {
        QFETCH(QSize, pixels);
        QFETCH(qreal, scale);
        QFETCH(int, panel);
        QFETCH(QSize, expected);
        const QRect free(0, qRound(panel / scale), qRound(pixels.width() / scale),
                         qRound((pixels.height() - panel) / scale));
        const quenholt::ui::WindowGeometry fit = quenholt::ui::fitWindow(free);
        QCOMPARE(fit.place.size(), expected);
        QVERIFY(free.contains(fit.place));
        // Room above for the title bar.
        QVERIFY2(fit.place.top() - free.top() >= 32, qPrintable(QString::number(fit.place.top())));
        QVERIFY(fit.minimum.width() <= fit.place.width() && fit.minimum.height() <= fit.place.height());
        QCOMPARE(fit.minimum, quenholt::ui::smallestWindowSize.boundedTo(expected));
    }

    // Settings with another folder and a note, in the smallest window and at the opening size: nothing
    // cut off; where the view is taller than the room it scrolls, and Tab brings Back into sight.
    void settingsFits_data()
    {
        QTest::addColumn<bool>("smallest");
        QTest::newRow("smallest") << true;
        QTest::newRow("opening size") << false;
    }

    void settingsFits()
    {
        QFETCH(bool, smallest);
        Screen s;
        Access::setStage(s.state, ScreenStage::settings);
        Access::setAccount(s.state);
        Access::setNews(s.state, 4);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        Access::setSettings(s.state, s.dir.filePath(QStringLiteral("Games/Veldspire/the game folder chosen by hand")),
                            true);
        Access::setSettingsNote(s.state, s.l().noteFolderNotEmpty(), true);
        QQuickWindow* window = s.show({}, smallest);
        QVERIFY(window);
        s.save(smallest ? QStringLiteral("settings-note-smallest") : QStringLiteral("settings-note"));
        QQuickItem* scroll = s.item(QStringLiteral("bodyScroll"));
        const auto inSight = [scroll](QQuickItem* item) {
            const QRectF place = item->mapRectToItem(scroll, QRectF(0, 0, item->width(), item->height()));
            return place.top() >= 0 && place.bottom() <= scroll->height();
        };
        QVERIFY(tabTo(window, QStringLiteral("backButton")));
        QVERIFY(inSight(s.shown(QStringLiteral("backButton"))));
        QVERIFY(tabTo(window, QStringLiteral("changeFolderButton")));
        QVERIFY(inSight(s.shown(QStringLiteral("changeFolderButton"))));
        // The side column and the news do not overlap.
        QQuickItem* frame = s.item(QStringLiteral("screen"));
        auto* side = frame->property("sideItem").value<QQuickItem*>();
        auto* news = frame->property("newsItem").value<QQuickItem*>();
        QVERIFY(side && news);
        const QRectF sideShown = s.item(QStringLiteral("sideScroll"))
                                     ->mapRectToItem(frame, QRectF(0, 0, s.item(QStringLiteral("sideScroll"))->width(),
                                                                   s.item(QStringLiteral("sideScroll"))->height()));
        QVERIFY(sideShown.bottom() <= news->mapRectToItem(frame, QRectF(0, 0, news->width(), news->height())).top());
        QVERIFY2(s.stage.warnings.isEmpty(), qPrintable(s.stage.warnings.join('\n')));
    }

    // On a real screen of the desktop's scale (the test run starts this test again on 1366x768 at 1,
    // 1920x1080 at 1.5 and 2560x1440 at 2: QUENHOLT_FITTED_SCREEN names it), the window fitted to the
    // screen's free area shows the ready view and Settings with a note whole: every control of the view
    // and the side column inside the window, Back brought into sight with Tab. The pictures are saved.
    void fittedToTheScreen_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::newRow("ready") << false;
        QTest::newRow("settings with a note") << true;
    }

    void fittedToTheScreen()
    {
        QFETCH(bool, settings);
        const QString screenName = qEnvironmentVariable("QUENHOLT_FITTED_SCREEN");
        if (screenName.isEmpty())
            QSKIP("runs on the screens the test run gives it (QUENHOLT_FITTED_SCREEN)");
        const QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const quenholt::ui::WindowGeometry fit = quenholt::ui::fitWindow(screen->availableGeometry());
        QVERIFY(screen->availableGeometry().contains(fit.place));
        Screen s;
        Access::setStage(s.state, settings ? ScreenStage::settings : ScreenStage::ready);
        Access::setAccount(s.state);
        Access::setNews(s.state, 4);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        if (settings) {
            Access::setSettings(s.state, s.dir.filePath(QStringLiteral("Games/Veldspire/chosen by hand")), true);
            Access::setSettingsNote(s.state, s.l().noteFolderNotEmpty(), true);
        }
        QQuickWindow* window = s.showAt(fit.place.size());
        QVERIFY(window);
        const QImage picture = s.save(QStringLiteral("fitted-%1-%2").arg(screenName, settings ? "settings" : "ready"));
        QCOMPARE(picture.size(), fit.place.size() * screen->devicePixelRatio());
        const QRectF inside(QPointF(0, 0), QSizeF(fit.place.size()));
        const auto whole = [&](const QString& name) {
            QQuickItem* item = s.shown(name);
            return item && inside.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
        };
        if (settings) {
            for (const char* name : {"changeFolderButton", "backButton"}) {
                QVERIFY2(tabTo(window, QString::fromLatin1(name)), name);
                QVERIFY2(whole(QString::fromLatin1(name)), name);
            }
        } else {
            for (const char* name : {"playButton", "settingsLink", "logOutLink"})
                QVERIFY2(whole(QString::fromLatin1(name)), name);
        }
        QVERIFY2(s.stage.warnings.isEmpty(), qPrintable(s.stage.warnings.join('\n')));
    }

    // Pressing the controls runs the controller's actions: here the ones that only change the stage.
    void backLeavesSettings()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::settings);
        QVERIFY(s.show());
        QSignalSpy changes(&s.state, &LauncherController::changed);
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

    // Filling in the form and pressing Enter signs in, or creates the account, with what was typed;
    // Enter in the e-mail field sends nothing.
    void formSubmitsWithEnter_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("lastField");
        QTest::newRow("log in, Enter in the password") << false << "auth/login"
                                                       << "passwordField";
        QTest::newRow("create an account, Enter in the invite code") << true << "auth/register"
                                                                     << "inviteField";
    }

    void formSubmitsWithEnter()
    {
        QFETCH(bool, registering);
        QFETCH(QString, path);
        QFETCH(QString, lastField);
        quenholt::devserver::DevServer server;
        server.start();
        Screen s;
        Access::setStage(s.state, ScreenStage::loggedOut);
        Access::setRegistering(s.state, registering, true);
        Access::connect(s.state, QUrl(QString::fromStdString(server.baseUrl())));
        QVERIFY(s.show());
        QWindow* window = s.stage.window.get();
        const auto input = [&s](const char* field) {
            return s.shown(QString::fromLatin1(field))->findChild<QQuickItem*>(QStringLiteral("input"));
        };

        QTRY_VERIFY(input("emailField")->hasActiveFocus());
        typeText(window, "maren@example.com");
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(!s.state.isBusy());
        s.stage.click(input("passwordField"));
        QTRY_VERIFY(input("passwordField")->hasActiveFocus());
        typeText(window, "s3cret pass");
        if (registering) {
            s.stage.click(input("inviteField"));
            QTRY_VERIFY(input("inviteField")->hasActiveFocus());
            typeText(window, "VELD-7Q2K");
        }
        QVERIFY(server.seen().empty());
        QVERIFY(input(qPrintable(lastField))->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(!server.seen(path.toStdString()).empty(), 10'000);
        const auto seen = server.seen(path.toStdString());
        QCOMPARE(seen.size(), 1u);
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(seen.front().body)).object();
        QCOMPARE(body.value("email").toString(), QStringLiteral("maren@example.com"));
        QCOMPARE(body.value("password").toString(), QStringLiteral("s3cret pass"));
        QCOMPARE(body.value("inviteCode").toString(), registering ? QStringLiteral("VELD-7Q2K") : QString());
        // The service knows neither the account nor the invite: the form says so.
        QTRY_VERIFY_WITH_TIMEOUT(s.state.hasAuthFailure() && !s.state.isBusy(), 30'000);
        QVERIFY(s.shown(QStringLiteral("authError")));
        QCOMPARE(server.seen().size(), 1u);
    }

    // The link under the form switches between signing in and creating an account, and back; the
    // invite field is there only while creating an account on a service that asks for invites.
    void formSwitchesMode_data()
    {
        QTest::addColumn<bool>("inviteRequired");
        QTest::newRow("invites required") << true;
        QTest::newRow("no invites") << false;
    }

    void formSwitchesMode()
    {
        QFETCH(bool, inviteRequired);
        Screen s;
        Access::setStage(s.state, ScreenStage::loggedOut);
        Access::setRegistering(s.state, false, inviteRequired);
        Access::setFailures(s.state, AuthFailure::invalidCredentials, std::nullopt);
        QVERIFY(s.show());
        const auto mode = [&s] {
            QQuickItem* toggle = s.shown(QStringLiteral("toggleLink"));
            return QStringList(
                {textOf(s.shown(QStringLiteral("heading"))), textOf(s.shown(QStringLiteral("submitButton"))),
                 toggle ? toggle->property("prompt").toString() : QStringLiteral("<missing>"), textOf(toggle)});
        };
        const auto pressToggle = [&s] {
            s.stage.click(s.shown(QStringLiteral("toggleLink"))->property("link").value<QQuickItem*>());
        };
        QCOMPARE(mode(), QStringList({s.l().logIn(), s.l().logIn(), s.l().newHere(), s.l().createAnAccount()}));
        QVERIFY(!s.isShown(QStringLiteral("inviteField")));
        QVERIFY(s.isShown(QStringLiteral("authError")));

        pressToggle();
        QVERIFY(s.state.isRegistering());
        QCOMPARE(mode(),
                 QStringList({s.l().createAccount(), s.l().createAccount(), s.l().haveAnAccount(), s.l().logIn()}));
        QCOMPARE(s.isShown(QStringLiteral("inviteField")), inviteRequired);
        if (inviteRequired)
            QCOMPARE(textOf(s.shown(QStringLiteral("inviteField"))), s.l().inviteCode());
        // A new mode starts without the old failure.
        QVERIFY(!s.isShown(QStringLiteral("authError")));
        if (inviteRequired)
            s.save(QStringLiteral("loggedOut-creating-an-account"));

        pressToggle();
        QVERIFY(!s.state.isRegistering());
        QCOMPARE(mode(), QStringList({s.l().logIn(), s.l().logIn(), s.l().newHere(), s.l().createAnAccount()}));
        QVERIFY(!s.isShown(QStringLiteral("inviteField")));
    }

    // The invite code's copy button on the ready screen: the code goes to the clipboard and the check
    // mark shows for the confirmation time (2 s in the launcher, shortened here), then the copy symbol
    // comes back.
    void inviteCopyConfirms()
    {
        constexpr int interval = 300;
        const auto ready = [](Screen& screen) {
            Access::setStage(screen.state, ScreenStage::ready);
            Access::setManifest(screen.state, QStringLiteral("0.42.0"));
            Access::setAccount(screen.state);
        };
        {
            Screen plain;
            ready(plain);
            QVERIFY(plain.show());
            QCOMPARE(plain.shown(QStringLiteral("inviteCopy"))->property("confirmInterval").toInt(), 2000);
        }
        Screen s;
        ready(s);
        QVERIFY(s.show("copyConfirmInterval: " + QByteArray::number(interval)));
        QQuickItem* line = s.shown(QStringLiteral("inviteCopy"));
        QVERIFY(line);
        QQuickItem* icon = line->findChild<QQuickItem*>(QStringLiteral("icon"));
        QObject* tooltip = line->findChild<QObject*>(QStringLiteral("tooltip"));
        QCOMPARE(icon->property("kind").toString(), QStringLiteral("copy"));
        QCOMPARE(tooltip->property("text").toString(), s.l().copyInviteCode());

        QGuiApplication::clipboard()->clear();
        QElapsedTimer clock;
        s.stage.click(line->property("button").value<QQuickItem*>());
        clock.start();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("VELD-7Q2K-M4XP"));
        QCOMPARE(icon->property("kind").toString(), QStringLiteral("check"));
        QCOMPARE(tooltip->property("text").toString(), s.l().copied());
        s.save(QStringLiteral("ready-invite-copied"));

        QTRY_COMPARE_WITH_TIMEOUT(icon->property("kind").toString(), QStringLiteral("copy"), 5 * interval);
        QVERIFY2(clock.elapsed() >= interval * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(tooltip->property("text").toString(), s.l().copyInviteCode());
    }

    // The side column with four characters and a full friends card ends above the devlog strip: at the
    // size the window opens at it needs no scrolling; in the smallest window it scrolls, with its scroll
    // bar beside the cards.
    void sideColumnClearsTheNews_data()
    {
        QTest::addColumn<bool>("smallest");
        QTest::newRow("opening size") << false;
        QTest::newRow("smallest size") << true;
    }

    void sideColumnClearsTheNews()
    {
        QFETCH(bool, smallest);
        Screen s;
        Access::setStage(s.state, ScreenStage::ready);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        Access::setAccount(s.state);
        // Every character with a second line: the tallest card four can make.
        Access::setCharacters(s.state, {{QStringLiteral("Maren Ashdown"), true, QStringLiteral("smith"), 350},
                                        {QStringLiteral("Tobbe"), false, QString(), 0},
                                        {QStringLiteral("Sefa Lindqvist-Arbogast"), true, QStringLiteral("herb"), 60},
                                        {QStringLiteral("Quill"), false, QStringLiteral("smith"), 20}});
        Access::setNews(s.state, 4);
        QVERIFY(s.show({}, smallest));
        QQuickItem* frame = s.item(QStringLiteral("screen"));
        QQuickItem* scroll = s.item(QStringLiteral("sideScroll"));
        auto* side = frame->property("sideItem").value<QQuickItem*>();
        auto* news = frame->property("newsItem").value<QQuickItem*>();
        QVERIFY(side && news);
        QCOMPARE(quenholt::test::Stage::visibleItems(side, QStringLiteral("characterRow")).size(), 4);
        QCOMPARE(quenholt::test::Stage::visibleItems(side, QStringLiteral("friendRow")).size(), 6);
        s.save(smallest ? QStringLiteral("ready-four-characters-smallest") : QStringLiteral("ready-four-characters"));

        const auto inFrame = [frame](QQuickItem* item) {
            return item->mapRectToItem(frame, QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF shownAt = inFrame(scroll).intersected(inFrame(side));
        const QRectF newsAt = inFrame(news);
        QVERIFY2(
            shownAt.bottom() <= newsAt.top(),
            qPrintable(
                QStringLiteral("side column shown down to %1, news from %2").arg(shownAt.bottom()).arg(newsAt.top())));
        QCOMPARE(scroll->property("interactive").toBool(), smallest);
        if (smallest) {
            auto* bar = s.item(QStringLiteral("sideScrollBar"));
            QVERIFY(bar);
            const QRectF barAt = inFrame(bar);
            QVERIFY(bar->isVisible());
            QVERIFY2(
                barAt.left() >= inFrame(side).right() && barAt.left() <= inFrame(side).right() + 16,
                qPrintable(QStringLiteral("bar at %1, cards end at %2").arg(barAt.left()).arg(inFrame(side).right())));
        } else {
            QCOMPARE(shownAt, inFrame(side));
        }
    }

    // In the smallest window a view taller than the room scrolls, with its scroll bar in the panel's
    // margin beside the controls, not over them.
    void viewScrollsInTheSmallestWindow()
    {
        Screen s;
        Access::setStage(s.state, ScreenStage::settings);
        Access::setAccount(s.state);
        Access::setManifest(s.state, QStringLiteral("0.42.0"));
        Access::setSettings(s.state, s.dir.filePath(QStringLiteral("Elsewhere")), true);
        Access::setSettingsNote(s.state, s.l().noteFolderNotEmpty(), true);
        QVERIFY(s.show({}, true));
        QQuickItem* frame = s.item(QStringLiteral("screen"));
        const auto inFrame = [frame](QQuickItem* item) {
            return item->mapRectToItem(frame, QRectF(0, 0, item->width(), item->height()));
        };
        QQuickItem* bar = s.item(QStringLiteral("bodyScrollBar"));
        auto* view = frame->property("bodyItem").value<QQuickItem*>();
        QVERIFY(bar && view);
        QVERIFY(s.item(QStringLiteral("bodyScroll"))->property("interactive").toBool());
        QVERIFY(bar->isVisible());
        s.save(QStringLiteral("settings-smallest"));
        const QRectF barAt = inFrame(bar);
        const QRectF viewAt = inFrame(view);
        QVERIFY2(barAt.left() >= viewAt.right() + 4 &&
                     barAt.right() <= inFrame(s.item(QStringLiteral("panel"))).right() - 8,
                 qPrintable(QStringLiteral("bar from %1 to %2, view ends at %3")
                                .arg(barAt.left())
                                .arg(barAt.right())
                                .arg(viewAt.right())));
        QCOMPARE(inFrame(s.shown(QStringLiteral("backButton"))).right(), viewAt.right());
    }
};

QTEST_MAIN(TestUiScreen)

#include "test_uiscreen.moc"
