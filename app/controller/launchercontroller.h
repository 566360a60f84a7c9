#pragma once

// The controller of the whole launcher, behind its one screen: it owns every long-lived object, holds
// the stage, the sign-in form and the failure to report, runs the start-up sequence and every flow,
// and lets only one long flow run at a time. What the screen shows besides lives in parts that own
// their data and behaviour: the progress line, the account's data, the world line, the devlog and the
// settings. Each value announces its own change; each change step ends with one changed().

#include "account/authfailure.h"
#include "account/launcherconfig.h"
#include "account/securestore.h"
#include "controller/accountpart.h"
#include "controller/accountsession.h"
#include "controller/keptfailure.h"
#include "controller/newspart.h"
#include "controller/progresspart.h"
#include "controller/seams.h"
#include "controller/settingspart.h"
#include "controller/worldpart.h"
#include "installer/manifest.h"
#include "installer/patchfailure.h"
#include "platform/launcherplatform.h"
#include "self_update/selfupdater.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

class AppLocalizations;
class Patcher;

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

class LauncherController : public QObject {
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
    static constexpr int parallelDownloads = 6;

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
    Q_PROPERTY(quenholt::ProgressPart* progress READ progress CONSTANT)
    Q_PROPERTY(quenholt::AccountPart* account READ account CONSTANT)
    Q_PROPERTY(quenholt::WorldPart* worldLine READ worldLine CONSTANT)
    Q_PROPERTY(quenholt::NewsPart* newsFeed READ newsFeed CONSTANT)
    Q_PROPERTY(quenholt::SettingsPart* settings READ settings CONSTANT)

    explicit LauncherController(ControllerParts parts = {}, QObject* parent = nullptr);
    // Disposal: the timers stop, a running download is closed, the news client is closed; flows
    // still running finish without touching the screen.
    ~LauncherController() override;

    // Runs the start-up sequence; its owner calls it right after making the controller (and
    // connecting to it). Later calls do nothing.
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

    Stage stage() const { return m_stage; }
    Stage stageBeforeSettings() const { return m_stageBeforeSettings; }
    bool isSignedIn() const;
    bool isBusy() const { return m_busy; }
    bool isRegistering() const { return m_registering; }
    bool isInviteRequired() const { return m_inviteRequired; }
    std::optional<AuthFailure> authFailure() const { return m_failure.auth; }
    std::optional<PatchFailure> patchFailure() const { return m_failure.patch; }
    bool hasAuthFailure() const { return m_failure.auth.has_value(); }
    QString authErrorText() const;
    QString failureText() const;
    QString emailField() const { return m_emailField; }
    QString passwordField() const { return m_passwordField; }
    QString inviteField() const { return m_inviteField; }
    const std::optional<LauncherConfig>& config() const { return m_config; }
    const std::optional<Manifest>& manifest() const { return m_manifest; }
    bool hasManifest() const { return m_manifest.has_value(); }
    QString gameVersion() const { return m_manifest ? m_manifest->version : QString(); }
    bool cannotSelfUpdate() const { return m_cannotSelfUpdate; }
    bool hasConfig() const { return m_config.has_value(); }
    bool hasAuth() const { return m_session != nullptr; }

    // The values a change step sets; each announces its own change, and only a real one. A flow sets
    // them inside change(); a screen's test puts a scene in place with them.
    void setStage(Stage stage);
    void setStageBeforeSettings(Stage stage);
    void setBusy(bool busy);
    void setRegistering(bool registering);
    void setInviteRequired(bool required);
    // The failure the failed view and the sign-in form report (and no other).
    void setFailure(KeptFailure failure);
    void setManifest(std::optional<Manifest> manifest);
    void setCannotSelfUpdate(bool value);
    // The service the flows talk to, and a new account client for it (with no session yet).
    void setService(LauncherConfig config);
    // The text inputs change as the player types; that is no change step of the screen's state.
    void setEmailField(const QString& text);
    void setPasswordField(const QString& text);
    void setInviteField(const QString& text);
    // Ends a change step made with the setters: the screen draws once.
    void redraw() { emit changed(); }

    // The platform in use (taken at first use) and its launcher folder.
    LauncherPlatform& platform();
    QString launcherFolder() const;

    ProgressPart* progress() const { return m_progress; }
    AccountPart* account() const { return m_account; }
    WorldPart* worldLine() const { return m_world; }
    NewsPart* newsFeed() const { return m_news; }
    SettingsPart* settings() const { return m_settings; }

    // The catalogue the texts come from.
    const AppLocalizations& texts() const { return *m_texts; }

signals:
    // The screen shows something new: one per change step, after the values' own signals.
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
    using Action = std::function<QCoro::Task<void>()>;

    // One change step: applies `assign` (through the setters) and tells the screen once.
    template <typename Assign> void change(Assign assign)
    {
        assign();
        redraw();
    }

    // Long flows (start-up, play, the launcher's update, signing in and out, and the settings
    // actions that may install the game) all may run the game update or change the stage; only one
    // runs at a time, and a second start while one runs is refused.
    void startLongFlow(Action flow);
    QCoro::Task<void> runLongFlow(Action flow);
    // A settings action: refused while another (or, for one that may run a long flow, while any
    // long flow) runs; busy while it runs.
    void settingsAction(Action action, bool runsLongFlow);
    QCoro::Task<void> runSettingsAction(Action action, bool runsLongFlow);
    // One change: the failed view, reporting this failure.
    void showFailure(KeptFailure failure);
    void setConfig(LauncherConfig config);
    void setSession(std::shared_ptr<AccountSession> session);

    // Start-up and "Try again".
    QCoro::Task<void> resume();
    std::shared_ptr<AccountSession> makeSession(const LauncherConfig& config);
    // The log's line about the service and the settings this run starts with, said once.
    void logService();
    // Downloads at once, as the settings say.
    int downloadsAtOnce() const;

    // The game update flow, and the installation step of it: the release installed, none when nothing
    // is published for this system yet. The installation takes the game folder's lock into `lock`,
    // which the flow holds to its end.
    QCoro::Task<void> update();
    QCoro::Task<std::optional<Manifest>> install(std::shared_ptr<Patcher> patcher, QString folder,
                                                 std::shared_ptr<std::unique_ptr<QLockFile>> lock);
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
    QCoro::Task<void> setParallelDownloadsFlow(bool value);
    QCoro::Task<void> openLinkFlow(QUrl address);

    // The start of a download: progress reset and ticker started, then, in one change, `stage`.
    ProgressPart::Callbacks beginDownload(Stage stage);

    ControllerParts m_parts;
    std::unique_ptr<AppLocalizations> m_texts;
    std::shared_ptr<LauncherPlatform> m_platform;

    QString m_emailField;
    QString m_passwordField;
    QString m_inviteField;
    std::optional<LauncherConfig> m_config;
    std::shared_ptr<AccountSession> m_session;
    std::optional<Manifest> m_manifest;
    Stage m_stage = Stage::resuming;
    Stage m_stageBeforeSettings = Stage::ready;
    KeptFailure m_failure;
    bool m_registering = false;
    bool m_inviteRequired = false;
    bool m_busy = false;
    bool m_cannotSelfUpdate = false;

    ProgressPart* m_progress = nullptr;
    AccountPart* m_account = nullptr;
    WorldPart* m_world = nullptr;
    NewsPart* m_news = nullptr;
    SettingsPart* m_settings = nullptr;

    bool m_started = false;
    bool m_saidService = false;
    bool m_longFlow = false;
    Patcher* m_runningPatcher = nullptr; // the game update's installer while one runs
};

} // namespace quenholt
