#pragma once

// The settings view's part of the controller: the player's settings (read from the settings file
// once something needs them, and kept), the folders they name, and the note of the last settings
// action; and the actions' own steps (picking and checking a folder, saving, opening the folder).

#include "controller/seams.h"
#include "platform/launcherplatform.h"
#include "platform/launchersettings.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

class AppLocalizations;

// The platform in use, taken at first use.
using PlatformSource = std::function<std::shared_ptr<LauncherPlatform>()>;

class SettingsPart : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString gameFolder READ gameFolder NOTIFY settingsChanged)
    Q_PROPERTY(QString defaultGameFolder READ defaultGameFolder NOTIFY settingsChanged)
    Q_PROPERTY(bool isDefaultFolder READ isDefaultFolder NOTIFY settingsChanged)
    Q_PROPERTY(bool parallelDownloadsOn READ parallelDownloadsOn NOTIFY settingsChanged)
    Q_PROPERTY(bool hasSettingsNote READ hasSettingsNote NOTIFY noteChanged)
    Q_PROPERTY(QString settingsNote READ settingsNoteText NOTIFY noteChanged)
    Q_PROPERTY(bool settingsNoteIsProblem READ settingsNoteIsProblem NOTIFY noteChanged)

public:
    // `texts` outlives the part.
    SettingsPart(PlatformSource platform, const AppLocalizations& texts, Redraw redraw, QObject* parent);

    // The launcher's data folder, its settings file and the default game folder in it.
    QString home() const;
    QString settingsFile() const;
    QString defaultGameFolder() const;
    // The settings in force: the file's the first time they are asked for.
    const LauncherSettings& launcherSettings() const;
    // The chosen game folder, or the default one.
    QString gameFolder() const;
    // Whether the game folder is the default one (by their normalised paths).
    bool isDefaultFolder() const;
    bool parallelDownloadsOn() const { return launcherSettings().parallelDownloads; }
    bool hasSettingsNote() const { return m_note.has_value(); }
    QString settingsNoteText() const { return m_note.value_or(QString()); }
    bool settingsNoteIsProblem() const { return m_noteIsProblem; }

    // The settings in force from now on (saved already).
    void setSettings(LauncherSettings settings);
    // The note (none: no note); each announces its own change.
    void setNote(std::optional<QString> text, bool isProblem);
    // One change step: this note is shown.
    void showNote(const QString& text, bool isProblem);

    // The folder picker, then the folder rules: the settings with the picked folder when it may be the
    // game folder; none, with a note when it may not, when the player cancelled or picked the game
    // folder itself.
    QCoro::Task<std::optional<LauncherSettings>> pickFolder(std::shared_ptr<FolderPicker> picker);
    // Saves the settings and puts them in force; when the file cannot be written, shows `problem` as
    // the note, keeps the old settings and gives false.
    QCoro::Task<bool> save(LauncherSettings settings, QString problem);
    // Opens the game folder (made when missing) in the system's file manager; a note when it can't.
    QCoro::Task<void> openGameFolder();

signals:
    void settingsChanged();
    void noteChanged();

private:
    PlatformSource m_platform;
    const AppLocalizations& m_texts;
    Redraw m_redraw;
    mutable std::optional<LauncherSettings> m_loaded;
    std::optional<QString> m_note;
    bool m_noteIsProblem = false;
};

} // namespace quenholt
