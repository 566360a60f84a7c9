/*
 * Keeps the player's settings and the note about the last action, and runs the steps that change
 * them. The settings are read from the file at first use and then served from memory; save()
 * writes the file first and replaces the copy in memory only when that worked. Steps that fail
 * tell the player through showNote(), which sets the note and redraws. Each coroutine checks after
 * waiting that the part still exists before it uses a member.
 */
#include "controller/settingspart.h"

#include "common/failure.h"
#include "common/log.h"
#include "controller/log.h"
#include "controller/setfield.h"
#include "l10n/applocalizations.h"
#include "platform/gamefolder.h"

#include <QDir>
#include <QPointer>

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
    // Reached only by a value that has no case above.
    return texts.noteFolderNotWritable();
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Each setting a save changed, old -> new, so that a log says what the run after it ran with.
void logChanges(const LauncherSettings& before, const LauncherSettings& after, const QString& defaultFolder)
{
    // Compares the folders in effect, so going from no chosen folder to the default folder's own
    // path logs no change.
    const QString oldFolder = before.folderOr(defaultFolder);
    const QString newFolder = after.folderOr(defaultFolder);
    if (oldFolder != newFolder)
        qCInfo(controllerLog).noquote() << "settings: game folder" << oldFolder << "->" << newFolder;
    if (before.parallelDownloads != after.parallelDownloads)
        qCInfo(controllerLog).noquote() << "settings: parallel downloads" << onOff(before.parallelDownloads) << "->"
                                        << onOff(after.parallelDownloads);
}

} // namespace

SettingsPart::SettingsPart(PlatformSource platform, const AppLocalizations& texts, Redraw redraw, QObject* parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_texts(texts)
    , m_redraw(std::move(redraw))
{
}

QString SettingsPart::home() const
{
    return m_platform()->home();
}

QString SettingsPart::settingsFile() const
{
    return QDir(home()).filePath(QStringLiteral("settings.json"));
}

QString SettingsPart::defaultGameFolder() const
{
    return QDir(home()).filePath(QStringLiteral("Game"));
}

const LauncherSettings& SettingsPart::launcherSettings() const
{
    // Loads only once, so a later edit of the file by another program goes unnoticed. The member
    // is mutable to allow this in a const getter.
    if (!m_loaded)
        m_loaded = LauncherSettings::load(settingsFile());
    return *m_loaded;
}

QString SettingsPart::gameFolder() const
{
    return launcherSettings().folderOr(defaultGameFolder());
}

bool SettingsPart::isDefaultFolder() const
{
    // The comparison is of text: "Game/" and "./Game" both become "Game", but a symbolic link to
    // the folder counts as a different one.
    return QDir::cleanPath(gameFolder()) == QDir::cleanPath(defaultGameFolder());
}

void SettingsPart::setSettings(LauncherSettings settings)
{
    // Settings nothing has read yet have shown nothing: there is no change to announce.
    const bool wasShown = m_loaded.has_value();
    // setField() stands first because the value must be stored even when nothing was shown; with
    // the operands swapped, the first settings would be lost.
    if (setField(m_loaded, std::optional(std::move(settings))) && wasShown)
        emit settingsChanged();
}

void SettingsPart::setNote(std::optional<QString> text, bool isProblem)
{
    // Both fields are set before the one signal, so a listener never sees the new text with the
    // old flag. The result is kept in a variable because || could skip the second call.
    const bool textMoved = setField(m_note, std::move(text));
    if (setField(m_noteIsProblem, isProblem) || textMoved)
        emit noteChanged();
}

void SettingsPart::showNote(const QString& text, bool isProblem)
{
    setNote(text, isProblem);
    m_redraw();
}

// Holding the picker by shared pointer keeps it alive while the dialog is open.
QCoro::Task<std::optional<LauncherSettings>> SettingsPart::pickFolder(std::shared_ptr<FolderPicker> picker)
{
    QPointer<SettingsPart> self(this);
    // Cleaned in the same way as the picked path below, so that a trailing slash doesn't make the
    // same folder look new.
    const QString current = QDir::cleanPath(gameFolder());
    auto picking = picker->pickFolder(current, m_texts.useThisFolder());
    const std::optional<QString> picked = co_await std::move(picking);
    if (!self || !picked)
        co_return std::nullopt;
    const QString chosen = QDir::cleanPath(*picked);
    if (chosen == current) {
        showNote(m_texts.noteAlreadyGameFolder(), false);
        co_return std::nullopt;
    }
    const auto platformInUse = m_platform();
    // Captures the platform instead of `this`, so the check can still call it after this part is
    // destroyed.
    ProtectFolder protect = [platformInUse](QString folder) {
        return platformInUse->protectForCurrentUser(std::move(folder));
    };
    auto checking =
        checkGameFolder(chosen, defaultGameFolder(), home(), platformInUse->launcherFolder(), std::move(protect));
    const std::optional<FolderProblem> problem = co_await std::move(checking);
    if (!self)
        co_return std::nullopt;
    if (problem) {
        showNote(noteFor(m_texts, *problem), true);
        co_return std::nullopt;
    }
    // Only a proposal: nothing is in force until the caller passes it to save().
    co_return launcherSettings().copyWith({.gameFolder = chosen});
}

QCoro::Task<bool> SettingsPart::save(LauncherSettings settings, QString problem)
{
    QPointer<SettingsPart> self(this);
    bool saved = true;
    try {
        auto saving = settings.save(settingsFile());
        co_await std::move(saving);
    } catch (const FileSystemError& caught) {
        // Only a file error becomes a note; other exceptions go on to the caller.
        logCaught(controllerLog, "saving the settings", caught);
        saved = false;
    }
    // Gives false here even when the file was written, so that the caller stops.
    if (!self)
        co_return false;
    if (!saved) {
        showNote(problem, true);
        co_return false;
    }
    // Has to come before setSettings(), which replaces the old settings and moves from `settings`.
    logChanges(launcherSettings(), settings, defaultGameFolder());
    setSettings(std::move(settings));
    co_return true;
}

QCoro::Task<void> SettingsPart::openGameFolder()
{
    QPointer<SettingsPart> self(this);
    const QString folder = gameFolder();
    if (!isUsablePath(folder)) {
        showNote(m_texts.noteFolderCannotOpen(), true);
        co_return;
    }
    // Also makes missing parent folders, and gives true when the folder already exists.
    bool opened = QDir().mkpath(folder);
    if (opened) {
        const auto platformInUse = m_platform();
        try {
            auto opening = platformInUse->openFolder(folder);
            co_await std::move(opening);
        } catch (const Failure& caught) {
            logCaught(controllerLog, "opening a folder", caught);
            opened = false;
        }
    }
    // Covers both a folder that couldn't be made and one the system didn't open.
    if (self && !opened)
        showNote(m_texts.noteFolderCannotOpen(), true);
}

} // namespace quenholt
