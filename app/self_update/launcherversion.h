#pragma once

// Which launcher is the newest, and whether the running one may still be used.

#include "common/json.h"

#include <QString>

#include <compare>
#include <string>

namespace quenholt {

// A launcher's version: three whole numbers, compared number by number (1.11.3 is newer than 1.9.12).
struct LauncherVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    // Three decimal whole numbers joined by ".". A part that is not a whole number fails with
    // FormatError before the parts are counted; any other count than three fails with FormatError
    // "Not a launcher version: " followed by the text.
    static LauncherVersion parse(const QString& text);

    // Negative, zero or positive as this version is older than, equal to or newer than `other`.
    int compareTo(const LauncherVersion& other) const;
    auto operator<=>(const LauncherVersion&) const = default;

    // The three numbers in decimal joined by ".".
    QString toString() const;
};

// The release pointer of the launcher's releases.
struct LauncherRelease {
    QString version; // the newest published launcher, the one the self-updater installs
    QString minimum; // the oldest launcher still allowed to run

    bool operator==(const LauncherRelease&) const = default;

    // From the decoded pointer: "version" a string, "minimum" a string or absent/null (then the
    // version). Anything else is MalformedAnswer.
    static LauncherRelease fromJson(const Json& object);
};

enum class UpdateNeed {
    none,     // the running launcher is current (or newer than the published one)
    wanted,   // a newer launcher exists; the running one may still be used
    required, // the running launcher is older than the minimum and must not be used to play
};

// "UpdateNeed.<name>"
std::string toText(UpdateNeed need);

// What `release` means for the running launcher (the build's runningVersion). A minimum that does
// not parse fails with FormatError; so does a version that does not parse, unless the running
// launcher is already below the minimum (then it is `required`).
UpdateNeed updateNeed(const LauncherRelease& release);
// The same for a launcher of version `running`.
UpdateNeed updateNeed(const LauncherRelease& release, const LauncherVersion& running);

} // namespace quenholt
