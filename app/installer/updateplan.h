#pragma once

#include "installer/manifest.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quenholt {

// What an update has to do to bring the game folder to one manifest.
struct UpdatePlan {
    Manifest manifest;
    std::vector<PatchFile> files;         // the manifest's files that are not current, in manifest order
    QStringList stale;                    // installed paths the manifest no longer lists, in index order
    QHash<QString, QString> deltaSources; // path of a file built from its delta -> index path of the delta's source

    bool operator==(const UpdatePlan&) const = default;

    // A delta is used only for files of at most this size: it is applied in memory.
    static constexpr std::int64_t largestDeltaTarget = 268'435'456;

    // The delta's size for a file built from its delta, else the file's size.
    std::int64_t bytesFor(const PatchFile& file) const;
    // The bytes the update downloads, summed over `files`.
    std::int64_t downloadBytes() const;
    bool isUpToDate() const;
};

} // namespace quenholt
