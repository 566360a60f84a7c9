#include "controller/launcherscreenstate.h"

#include "common/log.h"
#include "controller/log.h"
#include "l10n/applocalizations.h"
#include "platform/gamefolder.h"

#include <QDir>

#include <exception>

namespace quenholt {

namespace {

QString noteFor(const AppLocalizations& texts, FolderProblem problem)
{
    switch (problem) {
    case FolderProblem::notEmpty:
        return texts.noteFolderNotEmpty();
    case FolderProblem::insideLauncher:
        return texts.noteFolderInsideLauncher();
    case FolderProblem::notWritable:
        return texts.noteFolderNotWritable();
    case FolderProblem::unsupported:
        return texts.noteFolderUnsupported();
    }
    return texts.noteFolderNotWritable();
}

// Writes the settings file; false when the file system refused it.
QCoro::Task<bool> saveSettings(LauncherSettings settings, QString file)
{
    try {
        auto saving = settings.save(file);
        co_await std::move(saving);
    } catch (const FileSystemError& caught) {
        logCaught(controllerLog, "saving the settings", caught);
        co_return false;
    }
    co_return true;
}

} // namespace

void LauncherScreenState::openSettings()
{
    const bool allowed =
        m_stage == Stage::ready || m_stage == Stage::notYetHere || (m_stage == Stage::failed && m_config && m_session);
    if (!allowed)
        return;
    change([&] {
        m_settingsNote.reset();
        m_stageBeforeSettings = m_stage;
        m_stage = Stage::settings;
    });
}

void LauncherScreenState::leaveSettings()
{
    if (m_stage != Stage::settings || m_busy)
        return;
    change([&] { m_stage = m_stageBeforeSettings; });
}

void LauncherScreenState::settingsAction(Action action, bool runsLongFlow)
{
    if (m_busy || (runsLongFlow && m_longFlow))
        return;
    runSettingsAction(std::move(action), runsLongFlow);
}

QCoro::Task<void> LauncherScreenState::runSettingsAction(Action action, bool runsLongFlow)
{
    QPointer<LauncherScreenState> self(this);
    if (runsLongFlow)
        m_longFlow = true;
    change([&] { m_busy = true; });
    std::exception_ptr error;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        if (runsLongFlow)
            m_longFlow = false;
        change([&] { m_busy = false; });
    }
    if (error) {
        logEscaped(controllerLog, "a settings action", error);
        std::rethrow_exception(error);
    }
}

void LauncherScreenState::showSettingsNote(const QString& text, bool isProblem)
{
    change([&] {
        m_settingsNote = text;
        m_settingsNoteIsProblem = isProblem;
    });
}

void LauncherScreenState::changeFolder()
{
    if (m_stage != Stage::settings || !m_parts.folderPicker)
        return;
    settingsAction([this] { return changeFolderFlow(); }, true);
}

QCoro::Task<void> LauncherScreenState::changeFolderFlow()
{
    QPointer<LauncherScreenState> self(this);
    const auto picker = m_parts.folderPicker;
    const QString current = QDir::cleanPath(gameFolder());
    auto picking = picker->pickFolder(current, m_texts->useThisFolder());
    const std::optional<QString> picked = co_await std::move(picking);
    if (!self || !picked)
        co_return;
    const QString chosen = QDir::cleanPath(*picked);
    if (chosen == current) {
        showSettingsNote(m_texts->noteAlreadyGameFolder(), false);
        co_return;
    }
    platform();
    const auto platformInUse = m_platform;
    ProtectFolder protect = [platformInUse](QString folder) {
        return platformInUse->protectForCurrentUser(std::move(folder));
    };
    auto checking = checkGameFolder(chosen, defaultGameFolder(), home(), launcherFolder(), std::move(protect));
    const std::optional<FolderProblem> problem = co_await std::move(checking);
    if (!self)
        co_return;
    if (problem) {
        showSettingsNote(noteFor(*m_texts, *problem), true);
        co_return;
    }
    auto using_ = useFolder(launcherSettings().copyWith({.gameFolder = chosen}));
    co_await std::move(using_);
}

void LauncherScreenState::useDefaultFolder()
{
    if (m_stage != Stage::settings)
        return;
    settingsAction([this] { return useFolder(launcherSettings().copyWith({.defaultFolder = true})); }, true);
}

QCoro::Task<void> LauncherScreenState::useFolder(LauncherSettings settings)
{
    QPointer<LauncherScreenState> self(this);
    auto saving = saveSettings(settings, settingsFile());
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (!saved) {
        showSettingsNote(m_texts->noteFolderNotWritable(), true);
        co_return;
    }
    m_loadedSettings = settings;
    auto updating = update();
    co_await std::move(updating);
}

void LauncherScreenState::openGameFolder()
{
    if (m_stage != Stage::settings || m_busy)
        return;
    openGameFolderFlow();
}

QCoro::Task<void> LauncherScreenState::openGameFolderFlow()
{
    QPointer<LauncherScreenState> self(this);
    const QString folder = gameFolder();
    if (!isUsablePath(folder)) {
        showSettingsNote(m_texts->noteFolderCannotOpen(), true);
        co_return;
    }
    bool opened = QDir().mkpath(folder);
    if (opened) {
        const auto platformInUse = m_platform;
        try {
            auto opening = platformInUse->openFolder(folder);
            co_await std::move(opening);
        } catch (const Failure& caught) {
            logCaught(controllerLog, "opening a folder", caught);
            opened = false;
        }
    }
    if (self && !opened)
        showSettingsNote(m_texts->noteFolderCannotOpen(), true);
}

void LauncherScreenState::setParallelDownloads(bool value)
{
    if (m_stage != Stage::settings)
        return;
    settingsAction([this, value] { return setParallelDownloadsFlow(value); }, false);
}

QCoro::Task<void> LauncherScreenState::setParallelDownloadsFlow(bool value)
{
    QPointer<LauncherScreenState> self(this);
    const LauncherSettings next = launcherSettings().copyWith({.parallelDownloads = value});
    auto saving = saveSettings(next, settingsFile());
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (!saved) {
        // The old settings stay in force, and the box shows the old value.
        showSettingsNote(m_texts->noteSettingNotSaved(), true);
        co_return;
    }
    change([&] {
        m_loadedSettings = next;
        m_settingsNote.reset();
    });
}

void LauncherScreenState::openLink(const QUrl& address)
{
    openLinkFlow(address);
}

QCoro::Task<void> LauncherScreenState::openLinkFlow(QUrl address)
{
    platform();
    const auto platformInUse = m_platform;
    try {
        auto opening = platformInUse->openLink(std::move(address));
        co_await std::move(opening);
    } catch (const Failure& caught) {
        logCaught(controllerLog, "opening a link", caught);
    }
}

} // namespace quenholt
