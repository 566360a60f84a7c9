#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quenholt {

// The player's choices that outlive the launcher: where the game is installed and whether several
// files are downloaded at once. Kept in "settings.json" in the launcher's data folder. Immutable: a
// change makes a new value.
struct LauncherSettings {
    // The game folder the player chose (absolute); none means the default game folder.
    std::optional<QString> gameFolder;
    // Download several files at once.
    bool parallelDownloads = true;

    // What copyWith changes; every member may be left out: settings.copyWith({.parallelDownloads = false}).
    // (Each member has an explicit initialiser, so that leaving it out draws no warning.)
    struct Changes {
        // Replaces the chosen folder; left out, the folder stays.
        std::optional<QString> gameFolder = std::nullopt;
        // Replaces the switch; left out, it stays.
        std::optional<bool> parallelDownloads = std::nullopt;
        // Back to the default game folder, whatever gameFolder says.
        bool defaultFolder = false;
    };

    // The settings stored in the file, or the defaults when it is missing, unreadable or not what it
    // should be. A stored folder that isUsablePath refuses is dropped. Never fails and never writes.
    static LauncherSettings load(const QString& file);

    // Writes these settings to the file: first to the file's path followed by ".tmp", then renamed
    // over the old file in one step, so that a failed save leaves the old file as it was. Creates the
    // parent folders. Fails with FileSystemError.
    QCoro::Task<void> save(QString file) const;

    LauncherSettings copyWith(const Changes& changes) const;

    // The chosen game folder, or `defaultFolder` when none is chosen.
    QString folderOr(const QString& defaultFolder) const;

    bool operator==(const LauncherSettings&) const = default;
};

} // namespace quenholt
