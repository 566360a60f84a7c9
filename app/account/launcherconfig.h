#pragma once

#include <QString>
#include <QUrl>

namespace quenholt {

// The single base address of the game's web service. Every other address of the launcher is a
// relative reference resolved against it.
struct LauncherConfig {
    // Absolute; its path ends in "/"; https, or http for the local machine only.
    QUrl apiUrl;

    // The base address built into this launcher.
    static QString defaultAddress();

    // Fails with FormatError when the address does not parse or is not secure.
    static LauncherConfig fromUrl(const QString& address);
    // The configuration of the launcher's home folder. The file's name is reserved and its contents
    // are not read: the base address is always the built-in one.
    static LauncherConfig load(const QString& configFile);

    // The address in full, as handed to the game.
    QString apiUrlText() const { return apiUrl.toString(QUrl::FullyEncoded); }

    bool operator==(const LauncherConfig&) const = default;
};

} // namespace quenholt
