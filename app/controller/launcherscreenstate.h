#pragma once

// The state of the launcher's one screen, and the controller of the whole launcher: it owns every
// long-lived object, holds the current stage, runs the start-up sequence and every flow, and tells
// the screen to redraw after each change it shows (one changed() per change).

#include "account/authclient.h"
#include "account/authfailure.h"
#include "account/gamedata.h"
#include "account/launcherconfig.h"
#include "account/records.h"
#include "account/securestore.h"
#include "common/failure.h"
#include "controller/screengroups.h"
#include "controller/seams.h"
#include "installer/downloadspeed.h"
#include "installer/manifest.h"
#include "installer/patchfailure.h"
#include "news/newsfeed.h"
#include "platform/launcherplatform.h"
#include "platform/launchersettings.h"
#include "self_update/selfupdater.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quenholt {

class AppLocalizations;
class Patcher;

namespace test {
class ControllerAccess;
}

// What the controller is made with. Every part left out is the real one.
struct ControllerParts {
    std::shared_ptr<LauncherPlatform> platform; // LauncherPlatform::current()
    std::shared_ptr<SecureStore> secureStore;   // the system's keychain under the built-in account name
    std::shared_ptr<TimeSource> time;           // the system clock and Qt's timers
    std::shared_ptr<ProcessStarter> processes;  // the system's process start
    std::shared_ptr<FolderPicker> folderPicker; // none: the host provides it (settings actions need it)
    std::optional<LauncherConfig> config;       // the configuration of the platform's configuration file
    std::optional<QString> releaseKey;          // the release-signing key built into the launcher
    SelfUpdaterOptions selfUpdater;             // the self-updater's own parts (its release key: releaseKey)
    // Limit on the wait for each answer of the game's release root and of the account service, and for
    // each gap in a body (tests shorten it).
    std::chrono::milliseconds transferLimit = defaultTransferLimit;
    // The local time the account client measures its access token's life by (tests move it by hand).
    Clock clock = systemClock();
};

class LauncherScreenState : public QObject {
    Q_OBJECT

public:
    enum class Stage {
        resuming,
        updatingLauncher,
        launcherTooOld,
        loggedOut,
        checking,
        downloading,
        ready,
        failed,
        settings,
        notYetHere,
    };
    Q_ENUM(Stage)

    // The two variables the game is started with, besides the launcher's own environment.
    static inline const QString sessionVariable = QStringLiteral("QUENHOLT_SESSION");
    static inline const QString apiUrlVariable = QStringLiteral("QUENHOLT_API_URL");

    static constexpr std::chrono::milliseconds tickPeriod{1000};
    static constexpr std::chrono::milliseconds worldPeriod{30'000};
    static constexpr std::chrono::milliseconds redrawInterval{100};
    static constexpr int parallelDownloads = 6;

    // What the screen reads. The stage, the sign-in form and the failure are the state's own; the
    // parts that change together (the progress line, the account's data, the world line, the devlog,
    // the settings view) are objects of their own with their own change signals. Each signal is
    // emitted at the end of a change step, and only when a value it announces really changed.
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(Stage stageBeforeSettings READ stageBeforeSettings NOTIFY stageChanged)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY stageChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool registering READ isRegistering NOTIFY formChanged)
    Q_PROPERTY(bool inviteRequired READ isInviteRequired NOTIFY formChanged)
    Q_PROPERTY(bool hasAuthFailure READ hasAuthFailure NOTIFY failureChanged)
    Q_PROPERTY(QString authErrorText READ authErrorText NOTIFY failureChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureChanged)
    Q_PROPERTY(QString emailField READ emailField WRITE setEmailField NOTIFY emailFieldChanged)
    Q_PROPERTY(QString passwordField READ passwordField WRITE setPasswordField NOTIFY passwordFieldChanged)
    Q_PROPERTY(QString inviteField READ inviteField WRITE setInviteField NOTIFY inviteFieldChanged)
    Q_PROPERTY(bool hasManifest READ hasManifest NOTIFY manifestChanged)
    Q_PROPERTY(QString gameVersion READ gameVersion NOTIFY manifestChanged)
    Q_PROPERTY(bool cannotSelfUpdate READ cannotSelfUpdate NOTIFY cannotSelfUpdateChanged)
    Q_PROPERTY(bool hasConfig READ hasConfig NOTIFY serviceChanged)
    Q_PROPERTY(bool hasAuth READ hasAuth NOTIFY serviceChanged)
    Q_PROPERTY(quenholt::ProgressState* progress READ progress CONSTANT)
    Q_PROPERTY(quenholt::AccountState* account READ account CONSTANT)
    Q_PROPERTY(quenholt::WorldState* worldLine READ worldLine CONSTANT)
    Q_PROPERTY(quenholt::NewsState* newsFeed READ newsFeed CONSTANT)
    Q_PROPERTY(quenholt::SettingsState* settings READ settings CONSTANT)

    explicit LauncherScreenState(ControllerParts parts = {}, QObject* parent = nullptr);
    // Disposal: the timers stop, a running download is closed, the news client is closed; flows
    // still running finish without touching the screen.
    ~LauncherScreenState() override;

    // Runs the start-up sequence; its owner calls it right after making the state (and connecting
    // to it). Later calls do nothing.
    Q_INVOKABLE void start();
    // "Try again" of the failed view: the start-up sequence once more, with the same configuration
    // and account client. Refused while a long flow runs.
    Q_INVOKABLE void tryAgain();
    // The Play button.
    Q_INVOKABLE void play();
    // "Update now" of the launcher-too-old view.
    Q_INVOKABLE void updateNow();

    // The sign-in form: the main button (and Enter), and the link between signing in and creating
    // an account.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void toggleRegistering();
    // "Log out" of the game view and the not-yet-here view.
    Q_INVOKABLE void logOut();

    // The settings view: opening and leaving it, and its actions. Only one settings action runs at
    // a time; a second is refused while one runs.
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void leaveSettings();
    Q_INVOKABLE void changeFolder();
    Q_INVOKABLE void useDefaultFolder();
    Q_INVOKABLE void openGameFolder();
    Q_INVOKABLE void setParallelDownloads(bool value);
    Q_INVOKABLE void checkForUpdates();

    // Opens a web address (a devlog post) in the system's browser; a failure shows nothing.
    Q_INVOKABLE void openLink(const QUrl& address);

    // The message of the failed view: the account failure's first, else the installer failure's.
    QString failure(const AppLocalizations& texts) const;
    // The message for an account failure (also shown under the sign-in form).
    static QString authError(const AppLocalizations& texts, AuthFailure failure);

    // Plain accessors.
    Stage stage() const { return m_stage; }
    Stage stageBeforeSettings() const { return m_stageBeforeSettings; }
    bool isSignedIn() const;
    bool isBusy() const { return m_busy; }
    bool isRegistering() const { return m_registering; }
    bool isInviteRequired() const { return m_inviteRequired; }
    std::optional<AuthFailure> authFailure() const { return m_authFailure; }
    std::optional<PatchFailure> patchFailure() const { return m_patchFailure; }
    bool hasAuthFailure() const { return m_authFailure.has_value(); }
    QString authErrorText() const;
    QString failureText() const;
    QString emailField() const { return m_emailField; }
    QString passwordField() const { return m_passwordField; }
    QString inviteField() const { return m_inviteField; }
    // The text inputs change as the player types; that is no change step of the screen's state.
    void setEmailField(const QString& text);
    void setPasswordField(const QString& text);
    void setInviteField(const QString& text);
    const std::optional<LauncherConfig>& config() const { return m_config; }
    const std::optional<Manifest>& manifest() const { return m_manifest; }
    const std::optional<MyInvite>& invite() const { return m_invite; }
    const std::optional<QString>& email() const { return m_email; }
    const std::optional<std::vector<AccountCharacter>>& characters() const { return m_characters; }
    const std::optional<GameData>& gameData() const { return m_gameData; }
    const std::optional<std::vector<Friend>>& friends() const { return m_friends; }
    const std::optional<WorldStatus>& world() const { return m_world; }
    const QList<NewsPost>& news() const { return m_news; }
    const SpeedEstimate& estimate() const { return m_estimate; }
    bool hasManifest() const { return m_manifest.has_value(); }
    QString gameVersion() const { return m_manifest ? m_manifest->version : QString(); }
    qint64 shownDone() const { return m_shownDone; }
    qint64 total() const { return m_total; }
    qint64 done() const { return m_done; }
    qint64 fileIndex() const { return m_fileIndex; }
    qint64 fileCount() const { return m_fileCount; }
    QString rateText() const;
    bool isCheckingFiles() const { return m_checkingFiles; }
    bool isFinishing() const { return m_finishing; }
    bool hasSettingsNote() const { return m_settingsNote.has_value(); }
    QString settingsNoteText() const { return m_settingsNote.value_or(QString()); }
    bool settingsNoteIsProblem() const { return m_settingsNoteIsProblem; }
    bool cannotSelfUpdate() const { return m_cannotSelfUpdate; }
    bool hasConfig() const { return m_config.has_value(); }
    bool hasAuth() const { return m_session != nullptr; }
    bool parallelDownloadsOn() const;

    // Derived values.
    LauncherPlatform& platform();
    QString home() const;
    QString launcherFolder() const;
    QString settingsFile() const;
    const LauncherSettings& launcherSettings() const;
    QString defaultGameFolder() const;
    QString gameFolder() const;

    // The parts of the screen's state (owned by the state).
    ProgressState* progress() const { return m_progress; }
    AccountState* account() const { return m_account; }
    WorldState* worldLine() const { return m_worldLine; }
    NewsState* newsFeed() const { return m_newsFeed; }
    SettingsState* settings() const { return m_settings; }

    // The catalogue the properties' texts come from.
    const AppLocalizations& texts() const { return *m_texts; }

signals:
    // The screen shows something new: one per change step, after the properties' own signals.
    void changed();
    void stageChanged();
    void busyChanged();
    void formChanged();
    void failureChanged();
    void emailFieldChanged();
    void passwordFieldChanged();
    void inviteFieldChanged();
    void manifestChanged();
    void cannotSelfUpdateChanged();
    void serviceChanged();
    // The launcher has done its work (the game or a new launcher started) and asks its host to end
    // the application with this status.
    void exitRequested(int status);

private:
    friend class test::ControllerAccess;

    // The account client and the HTTP client it talks through. Flows hold it while they wait, so
    // that neither goes away under a request still running after disposal.
    struct AccountSession {
        std::unique_ptr<QNetworkAccessManager> http;
        std::unique_ptr<AuthClient> client;
    };

    struct AccountData {
        std::optional<MyInvite> invite;
        std::optional<QString> email;
        std::optional<std::vector<AccountCharacter>> characters;
        std::optional<GameData> gameData;
    };

    using Action = std::function<QCoro::Task<void>()>;

    // One change step: applies `assign` and tells the screen once.
    template <typename Assign> void change(Assign assign)
    {
        const Stage before = m_stage;
        assign();
        if (m_stage != before)
            logStage();
        redraw();
    }
    void logStage() const;
    // Announces every value that changed since the last change step, then changed().
    void redraw();

    // Long flows (start-up, play, the launcher's update, signing in and out, and the settings
    // actions that may install the game) all may run the game update or change the stage; only one
    // runs at a time, and a second start while one runs is refused.
    void startLongFlow(Action flow);
    QCoro::Task<void> runLongFlow(Action flow);
    // A settings action: refused while another (or, for one that may run a long flow, while any
    // long flow) runs; busy while it runs.
    void settingsAction(Action action, bool runsLongFlow);
    QCoro::Task<void> runSettingsAction(Action action, bool runsLongFlow);
    void showSettingsNote(const QString& text, bool isProblem);
    // One change: the failed view, reporting this failure and no other.
    // `spaceMissing`: with a full disk, the bytes the update was found to need beyond the free space.
    void showFailure(std::optional<AuthFailure> auth, std::optional<PatchFailure> patch, std::int64_t spaceMissing = 0);

    // Start-up and "Try again".
    QCoro::Task<void> resume();
    std::shared_ptr<AccountSession> makeSession(const LauncherConfig& config);

    // The game update flow.
    QCoro::Task<void> update();
    // Play.
    QCoro::Task<void> playGame();

    // The launcher's own update check: true when the caller may go on.
    QCoro::Task<bool> updateLauncher(LauncherConfig config, bool isAsked);
    bool afterFailedUpdate(UpdateNeed need);
    // The asked-for launcher check ("Update now", "Check for updates"); when the launcher may go on,
    // `next`.
    QCoro::Task<void> checkLauncherThen(Action next);

    // Account actions.
    QCoro::Task<void> submitFlow();
    QCoro::Task<void> logOutFlow();

    // Settings actions.
    QCoro::Task<void> changeFolderFlow();
    QCoro::Task<void> useFolder(LauncherSettings settings);
    QCoro::Task<void> openGameFolderFlow();
    QCoro::Task<void> setParallelDownloadsFlow(bool value);
    QCoro::Task<void> openLinkFlow(QUrl address);

    // Account data and the background refreshes.
    QCoro::Task<AccountData> account(std::shared_ptr<AccountSession> session);
    QCoro::Task<void> refreshFriends();
    void watchWorld();
    QCoro::Task<void> refreshWorld();
    QCoro::Task<void> loadNews(LauncherConfig config);

    // What the installer or the self-updater reports a download's progress through.
    struct ProgressCallbacks {
        std::function<void()> checking;
        std::function<void(int index, int count)> file;
        std::function<void(std::int64_t done, std::int64_t total)> progress;
    };

    // Progress of a download flow.
    // The start of a download: progress reset and ticker started, then, in one change, `stage`; the
    // callbacks lead to the progress steps below (with a redraw clock of this download) while the
    // state exists.
    ProgressCallbacks beginDownload(Stage stage);
    void startProgress();
    void tick();
    void onProgress(Stopwatch& redrawClock, std::int64_t done, std::int64_t total);
    void onFile(int index, int count);
    void onChecking();
    void resumeAfterChecking();
    void finishProgress();
    void stopProgress();

    ControllerParts m_parts;
    std::unique_ptr<AppLocalizations> m_texts;

    QString m_emailField;
    QString m_passwordField;
    QString m_inviteField;
    std::optional<LauncherConfig> m_config;
    std::shared_ptr<AccountSession> m_session;
    std::optional<Manifest> m_manifest;
    Stage m_stage = Stage::resuming;
    std::optional<PatchFailure> m_patchFailure;
    std::optional<AuthFailure> m_authFailure;
    std::int64_t m_spaceMissing = 0; // with m_patchFailure diskFull: bytes to free, 0 when not known
    bool m_registering = false;
    bool m_inviteRequired = false;
    std::optional<MyInvite> m_invite;
    std::optional<QString> m_email;
    std::optional<std::vector<AccountCharacter>> m_characters;
    std::optional<GameData> m_gameData;
    QList<NewsPost> m_news;
    std::optional<std::vector<Friend>> m_friends;
    std::unique_ptr<QNetworkAccessManager> m_newsClient;
    std::optional<WorldStatus> m_world;
    std::uint64_t m_worldAsked = 0; // refreshes of the world line started: only the latest one's answer is shown
    std::unique_ptr<RepeatingTimer> m_worldTimer;
    bool m_busy = false;
    std::int64_t m_shownDone = 0;
    std::int64_t m_total = 0;
    std::int64_t m_fileIndex = 0;
    std::int64_t m_fileCount = 0;
    DownloadSpeed m_speed;
    std::unique_ptr<Stopwatch> m_progressClock;
    std::unique_ptr<RepeatingTimer> m_ticker;
    SpeedEstimate m_estimate;
    std::int64_t m_done = 0;
    bool m_checkingFiles = false;
    bool m_finishing = false;
    std::shared_ptr<LauncherPlatform> m_platform;
    mutable std::optional<LauncherSettings> m_loadedSettings;
    std::optional<QString> m_settingsNote;
    bool m_settingsNoteIsProblem = false;
    Stage m_stageBeforeSettings = Stage::ready;
    bool m_cannotSelfUpdate = false;

    // What the state's own properties last announced; each member holds what one signal announces.
    struct Shown {
        std::pair<Stage, Stage> stage; // and the stage before the settings
        bool busy = false;
        std::pair<bool, bool> form;                             // registering, invite required
        std::pair<std::optional<AuthFailure>, QString> failure; // and its text
        std::optional<QString> gameVersion;                     // of the installed manifest
        bool cannotSelfUpdate = false;
        std::pair<bool, bool> service; // configuration, account client
    };
    Shown shownNow() const;
    Shown m_shown;
    ProgressState* m_progress = nullptr;
    AccountState* m_account = nullptr;
    WorldState* m_worldLine = nullptr;
    NewsState* m_newsFeed = nullptr;
    SettingsState* m_settings = nullptr;

    bool m_started = false;
    bool m_longFlow = false;
    Patcher* m_runningPatcher = nullptr; // the game update's installer while one runs
};

} // namespace quenholt
