#pragma once

#include "installer/manifest.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace quenholt {

// One way to get a file of the plan: its whole blob, its delta, or one of its encodings.
struct FileWay {
    enum class Kind { whole, delta, encoding };
    Kind kind = Kind::whole;
    std::optional<PatchEncoding> encoding; // for an encoding
    QString source;                        // for the delta and the patch kinds: the index path of the older file
    std::int64_t size = 0;                 // the bytes it fetches

    bool operator==(const FileWay&) const = default;
};

// What an update has to do to bring the game folder to one manifest.
struct UpdatePlan {
    Manifest manifest;
    std::vector<PatchFile> files;         // the manifest's files that are not current, in manifest order
    QStringList stale;                    // installed paths the manifest no longer lists, in index order
    QHash<QString, QString> deltaSources; // path of a file built from its delta -> index path of the delta's source
    // Path of a file with patch encodings -> the SHA-256 of an older version ("from") -> the index path
    // of an installed copy of that version.
    QHash<QString, QHash<QString, QString>> encodingSources;

    bool operator==(const UpdatePlan&) const = default;

    // A delta is used only for files of at most this size: it is applied in memory.
    static constexpr std::int64_t largestDeltaTarget = 268'435'456;

    // The ways to get `file`, in the order they are tried: those that fetch fewer bytes than the whole
    // file, smallest first, then the whole file. A delta or a patch takes part only where its older
    // version is installed; a plan without encodings tries the delta (where it has a source) and
    // then the whole file, as a launcher that knows only deltas does.
    std::vector<FileWay> waysFor(const PatchFile& file) const;
    // What the first of those ways fetches.
    std::int64_t bytesFor(const PatchFile& file) const;
    // The paths of installed files that a delta or patch of another file of the plan reads.
    QSet<QString> sourcesOfOthers() const;
    // The bytes the update downloads, summed over `files`.
    std::int64_t downloadBytes() const;
    bool isUpToDate() const;
};

} // namespace quenholt
