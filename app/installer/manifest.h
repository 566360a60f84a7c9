#pragma once

// The data model of one published release: the manifest, its files and their binary deltas.

#include "common/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quenholt {

// A binary delta that turns an older file into a newer one.
struct PatchDelta {
    QString from;   // SHA-256 of the older file the delta applies to
    QString sha256; // SHA-256 of the delta file itself, which is also its download name
    std::int64_t size = 0;

    bool operator==(const PatchDelta&) const = default;
};

// One file of a release.
struct PatchFile {
    QString path; // relative to the game folder, "/"-separated
    std::int64_t size = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    std::optional<PatchDelta> delta;
    bool executable = false; // must be runnable by its owner

    bool operator==(const PatchFile&) const = default;

    // Reads one element of a manifest's "files". A negative size or a malformed hash fails with
    // PatchException(corrupt); a member of the wrong type, or a missing one, with MalformedAnswer.
    static PatchFile fromJson(const Json& object);

private:
    // Exactly 64 characters, each a digit or a lower-case a to f.
    static bool isHash(const QString& text);
};

// One release, as its signed manifest describes it.
struct Manifest {
    std::optional<QString> platform;
    std::optional<QString> channel;
    QString version;
    QString executable; // the path of the game's executable, relative to the game folder
    std::vector<PatchFile> files;

    bool operator==(const Manifest&) const = default;

    // One bad file fails the whole manifest (see PatchFile::fromJson); a member of the wrong type,
    // or a missing required one, fails with MalformedAnswer.
    static Manifest fromJson(const Json& object);

    // The absolute path of the executable under `folder`. Fails with PatchException(unsafePath) when
    // the executable is not one of the files, is an absolute path, or leads out of the folder.
    QString executableIn(const QString& folder) const;
};

} // namespace quenholt
