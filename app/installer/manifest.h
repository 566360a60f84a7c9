#pragma once

// The data model of one published release: the manifest, its files and their binary deltas.

#include "common/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quenholt {

// A binary delta that turns an older file into a newer one.
struct PatchDelta {
    QString from;   // SHA-256 of the older file the delta applies to
    QString sha256; // SHA-256 of the delta file itself, which is also its download name
    std::int64_t size = 0;

    bool operator==(const PatchDelta&) const = default;
};

// Another way to get a file than its whole blob or its delta: a blob that decodes to the file, alone
// (a compressed whole file) or with an older version of it (a patch). Kinds this launcher does not
// know are left out when the manifest is read, so that later kinds can be published beside these.
struct PatchEncoding {
    enum class Kind {
        zstd,      // "zstd": the whole file as one zstd frame
        zstdPatch, // "zstd-patch": one zstd frame with the older file as its reference prefix
        saDiff,    // "sadiff": a suffix-array difference against the older file (docs/sadiff.md)
        lzmaPatch, // "lzma-patch": an LZMA stream with the older file as its dictionary (docs/lzmapatch.md)
    };
    Kind kind = Kind::zstd;
    QString from;   // the patch kinds: SHA-256 of the older file; empty for a compressed whole file
    QString sha256; // SHA-256 of the blob, which is also its download name
    std::int64_t size = 0;

    bool isPatch() const { return kind != Kind::zstd; }
    bool operator==(const PatchEncoding&) const = default;

    // The kind's name in a manifest, and back (nothing for a name this launcher does not know).
    static QString nameOf(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view name);
};

// The member of a file object that lists its encodings.
inline constexpr std::string_view encodingsKey = "encodings";

// One file of a release.
struct PatchFile {
    QString path; // relative to the game folder, "/"-separated
    std::int64_t size = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    std::optional<PatchDelta> delta;
    bool executable = false;                // must be runnable by its owner
    std::vector<PatchEncoding> encodings{}; // in the manifest's order

    bool operator==(const PatchFile&) const = default;

    // Reads one element of a manifest's "files". A negative size or a malformed hash fails with
    // PatchException(corrupt); a member of the wrong type, or a missing one, with MalformedAnswer.
    // The same holds in an encoding of a known kind; a list that is not an array, an element that is
    // not an object, and an element of an unknown kind are skipped.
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
