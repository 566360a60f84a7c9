#pragma once

// What the controller's tests drive it with: a clock and timers moved by hand, a platform whose
// folders lie in a temporary folder, and the development service
// with a published game release.

#include "controller/launchercontroller.h"
#include "controller/testplatform.h"
#include "installer/installertesting.h"
#include "installer/releasefixture.h"
#include "support/authprinting.h"
#include "support/memorystore.h"

#include "account/authclient.h"
#include "account/securetokens.h"
#include "account/sharedoutcome.h"

#include <QMetaEnum>
#include <QPointer>
#include <QSignalSpy>

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quenholt::test {

using Stage = LauncherController::Stage;

inline QString stageName(Stage stage)
{
    return QString::fromLatin1(QMetaEnum::fromType<Stage>().valueToKey(int(stage)));
}

// Time that moves only when the test says so. Stopwatches read its clock; timers fire from advance().
class ManualTime final : public TimeSource, public std::enable_shared_from_this<ManualTime> {
public:
    struct Timer {
        std::chrono::milliseconds period;
        std::function<void()> tick;
        std::chrono::microseconds next;
        bool alive = true;
    };

    std::chrono::microseconds now{0};
    std::vector<std::shared_ptr<Timer>> timers; // every timer ever made, stopped ones too

    std::unique_ptr<Stopwatch> stopwatch() override { return std::make_unique<ManualStopwatch>(shared_from_this()); }

    std::unique_ptr<RepeatingTimer> every(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        auto timer = std::make_shared<Timer>(Timer{period, std::move(tick), now + period});
        timers.push_back(timer);
        return std::make_unique<Handle>(timer);
    }

    // Moves the clock on, firing every running timer as often as it falls due on the way.
    void advance(std::chrono::milliseconds by)
    {
        const auto end = now + std::chrono::duration_cast<std::chrono::microseconds>(by);
        for (;;) {
            std::shared_ptr<Timer> due;
            for (const auto& timer : timers)
                if (timer->alive && timer->next <= end && (!due || timer->next < due->next))
                    due = timer;
            if (!due)
                break;
            now = due->next;
            due->next += due->period;
            due->tick();
        }
        now = end;
    }

    int made(std::chrono::milliseconds period) const
    {
        int count = 0;
        for (const auto& timer : timers)
            count += timer->period == period;
        return count;
    }
    int running(std::chrono::milliseconds period) const
    {
        int count = 0;
        for (const auto& timer : timers)
            count += timer->alive && timer->period == period;
        return count;
    }

private:
    class Handle final : public RepeatingTimer {
    public:
        explicit Handle(std::shared_ptr<Timer> timer)
            : m_timer(std::move(timer))
        {
        }
        ~Handle() override { m_timer->alive = false; }

    private:
        std::shared_ptr<Timer> m_timer;
    };

    class ManualStopwatch final : public Stopwatch {
    public:
        explicit ManualStopwatch(std::shared_ptr<ManualTime> time)
            : m_time(std::move(time))
        {
        }
        void start() override
        {
            if (!m_startedAt)
                m_startedAt = m_time->now;
        }
        void stop() override
        {
            if (!m_startedAt)
                return;
            m_before += m_time->now - *m_startedAt;
            m_startedAt.reset();
        }
        void reset() override
        {
            m_before = std::chrono::microseconds(0);
            if (m_startedAt)
                m_startedAt = m_time->now;
        }
        std::chrono::microseconds elapsed() const override
        {
            return m_before + (m_startedAt ? m_time->now - *m_startedAt : std::chrono::microseconds(0));
        }

    private:
        std::shared_ptr<ManualTime> m_time;
        std::chrono::microseconds m_before{0};
        std::optional<std::chrono::microseconds> m_startedAt;
    };
};

// A folder picker that gives the answer it was set up with. While held, it answers only once the
// test lets it go.
class TestFolderPicker final : public FolderPicker {
public:
    std::optional<QString> answer;
    QStringList startFolders;
    QStringList confirmTexts;

    void hold() { m_gate = std::make_shared<SharedOutcome<bool>>(); }
    void letGo() { std::exchange(m_gate, nullptr)->settle(true); }

    QCoro::Task<std::optional<QString>> pickFolder(QString startFolder, QString confirmText) override
    {
        startFolders.append(startFolder);
        confirmTexts.append(confirmText);
        if (const auto gate = m_gate) {
            auto opened = SharedOutcome<bool>::wait(gate);
            co_await std::move(opened);
        }
        co_return std::optional<QString>(answer);
    }

private:
    std::shared_ptr<SharedOutcome<bool>> m_gate; // while held: settled when the answer may be given
};

// A game file of a release: its path, contents and whether it is the executable.
struct GameFile {
    QString path;
    QByteArray contents;
    bool executable = false;
};

// The development service with the game's release root, an account with a session kept in an
// in-memory secure store, and the controller's parts pointing at all of it.
struct ControllerFixture {
    ReleaseFixture release;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>(release.dir.filePath("launcher"));
    std::shared_ptr<TestFolderPicker> picker = std::make_shared<TestFolderPicker>();
    std::optional<QUrl> serviceOverride; // another service address (one where nothing listens)

    ControllerParts parts() const
    {
        ControllerParts parts;
        parts.platform = platform;
        parts.secureStore = store;
        parts.time = time;
        parts.folderPicker = picker;
        parts.config = LauncherConfig::fromUrl(serviceOverride.value_or(release.serviceAddress()).toString());
        parts.releaseKey = release.key.publicKey();
        return parts;
    }

    QString gameFolder() const { return platform->home() + QStringLiteral("/Game"); }

    // Signs in as the launcher would, so that the secure store (the fixture's, or `into`) holds a
    // refresh token.
    bool storeSession(const std::shared_ptr<MemoryStore>& into = nullptr)
    {
        QNetworkAccessManager http;
        AuthClient client(release.serviceAddress(), std::make_shared<SecureTokens>(into ? into : store), &http);
        return await(client.logIn(QStringLiteral("player@veldspire.test"), QStringLiteral("correct horse battery")))
            .ok();
    }
    bool hasStoredSession() const { return store->entries.contains(QStringLiteral("refresh_token")); }

    // Publishes `files` as game release `version` (signed with the fixture's key) with `executable`.
    Manifest publish(const QString& version, const std::vector<GameFile>& files, const QString& executable)
    {
        Json list = Json::array();
        Manifest manifest;
        manifest.version = version;
        manifest.executable = executable;
        for (const GameFile& file : files) {
            const QString hash = hexSha256(file.contents);
            release.putReleaseFile(QStringLiteral("blobs/") + hash, file.contents);
            list.push_back(Json{{"path", file.path.toStdString()},
                                {"size", file.contents.size()},
                                {"sha256", hash.toStdString()},
                                {"executable", file.executable}});
            manifest.files.push_back(PatchFile{file.path, file.contents.size(), hash, std::nullopt, file.executable});
        }
        const Json document{{"version", version.toStdString()},
                            {"executable", executable.toStdString()},
                            {"files", list},
                            {"channel", "game"},
                            {"platform", systemName}};
        release.publish(toJsonBytes(document), version);
        return manifest;
    }

    // Puts the files in the game folder by hand, as an earlier installation would have.
    void install(const std::vector<GameFile>& files) const
    {
        for (const GameFile& file : files) {
            writeFile(gameFolder() + u'/' + file.path, file.contents);
            if (file.executable)
                setOwnerExecutable(gameFolder() + u'/' + file.path, true);
        }
    }
};

// Starts the game no further than writing down how it would have been started.
class RecordingStarter final : public ProcessStarter {
public:
    std::vector<GameStart> started;
    ProcessStart startDetached(const GameStart& start) override
    {
        started.push_back(start);
        return ProcessStart{.processId = 4242, .problem = QString()};
    }
};

// Records the stages a controller goes through: the one it is in, then one entry per change of stage.
class StageRecorder {
public:
    explicit StageRecorder(LauncherController& state)
        : stages{stageName(state.stage())}
        , m_state(state)
    {
        QObject::connect(&state, &LauncherController::changed, &m_context, [this] {
            ++changes;
            if (stages.last() != stageName(m_state.stage()))
                stages.append(stageName(m_state.stage()));
        });
    }
    QStringList stages;
    int changes = 0;

private:
    LauncherController& m_state;
    QObject m_context;
};

// Whether the stage is one a flow rests in (no flow of the controller runs on from it by itself).
inline bool isRestingStage(Stage stage)
{
    return stage == Stage::ready || stage == Stage::failed || stage == Stage::loggedOut || stage == Stage::notYetHere ||
           stage == Stage::launcherTooOld;
}

} // namespace quenholt::test
