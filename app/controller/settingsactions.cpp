#include "controller/launchercontroller.h"

#include "common/log.h"
#include "controller/log.h"
#include "l10n/applocalizations.h"

#include <QPointer>

#include <exception>

namespace quenholt {

void LauncherController::openSettings()
{
    const bool allowed =
        m_stage == Stage::ready || m_stage == Stage::notYetHere || (m_stage == Stage::failed && m_config && m_session);
    if (!allowed)
        return;
    change([&] {
        m_settings->setNote(std::nullopt, m_settings->settingsNoteIsProblem());
        setStageBeforeSettings(m_stage);
        setStage(Stage::settings);
    });
}

void LauncherController::leaveSettings()
{
    if (m_stage != Stage::settings || m_busy)
        return;
    change([&] { setStage(m_stageBeforeSettings); });
}

void LauncherController::settingsAction(Action action, bool runsLongFlow)
{
    if (m_busy || (runsLongFlow && m_longFlow))
        return;
    runSettingsAction(std::move(action), runsLongFlow);
}

QCoro::Task<void> LauncherController::runSettingsAction(Action action, bool runsLongFlow)
{
    QPointer<LauncherController> self(this);
    if (runsLongFlow)
        m_longFlow = true;
    change([&] { setBusy(true); });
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
        change([&] { setBusy(false); });
    }
    if (error) {
        logEscaped(controllerLog, "a settings action", error);
        std::rethrow_exception(error);
    }
}

void LauncherController::changeFolder()
{
    if (m_stage != Stage::settings || !m_parts.folderPicker)
        return;
    settingsAction([this] { return changeFolderFlow(); }, true);
}

QCoro::Task<void> LauncherController::changeFolderFlow()
{
    QPointer<LauncherController> self(this);
    auto picking = m_settings->pickFolder(m_parts.folderPicker);
    const std::optional<LauncherSettings> chosen = co_await std::move(picking);
    if (!self || !chosen)
        co_return;
    auto using_ = useFolder(*chosen);
    co_await std::move(using_);
}

void LauncherController::useDefaultFolder()
{
    if (m_stage != Stage::settings)
        return;
    settingsAction([this] { return useFolder(m_settings->launcherSettings().copyWith({.defaultFolder = true})); },
                   true);
}

QCoro::Task<void> LauncherController::useFolder(LauncherSettings settings)
{
    QPointer<LauncherController> self(this);
    auto saving = m_settings->save(std::move(settings), m_texts->noteFolderNotWritable());
    const bool saved = co_await std::move(saving);
    if (!self || !saved)
        co_return;
    auto updating = update();
    co_await std::move(updating);
}

void LauncherController::openGameFolder()
{
    if (m_stage != Stage::settings || m_busy)
        return;
    platform();
    m_settings->openGameFolder();
}

void LauncherController::setParallelDownloads(bool value)
{
    if (m_stage != Stage::settings)
        return;
    settingsAction([this, value] { return setParallelDownloadsFlow(value); }, false);
}

QCoro::Task<void> LauncherController::setParallelDownloadsFlow(bool value)
{
    QPointer<LauncherController> self(this);
    const LauncherSettings next = m_settings->launcherSettings().copyWith({.parallelDownloads = value});
    // When it cannot be saved, the old settings stay in force, and the box shows the old value.
    auto saving = m_settings->save(next, m_texts->noteSettingNotSaved());
    const bool saved = co_await std::move(saving);
    if (!self || !saved)
        co_return;
    change([&] { m_settings->setNote(std::nullopt, m_settings->settingsNoteIsProblem()); });
}

void LauncherController::openLink(const QUrl& address)
{
    openLinkFlow(address);
}

QCoro::Task<void> LauncherController::openLinkFlow(QUrl address)
{
    platform();
    const auto platformInUse = m_platform;
    try {
        auto opening = platformInUse->openLink(std::move(address));
        co_await std::move(opening);
    } catch (const Failure& caught) {
        keepFailure("opening a link", caught);
    }
}

} // namespace quenholt
