#pragma once

// The steps of an update that guard the game folder on the disk rather than fetch: room for the
// update before anything is fetched, stale files that are really gone from the release, and the
// folders flushed before the installed index vouches for what they hold. Blocking ones run on a
// background worker, given plain values.

#include "installer/updateplan.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace quenholt {

// The most the plan writes into the game folder: every file it fetches or rebuilds, whole (the old
// copy stays until the new one replaces it), the blobs that files are built from while they are held
// on the disk (as many at once as `atOnce` files are fetched: the largest ones), a block for each
// folder it may create, and the installed index; each rounded up to whole blocks of `blockSize` bytes.
std::int64_t spaceNeeded(const UpdatePlan& plan, std::int64_t blockSize, int atOnce = 1);

// Fails with DiskFullException naming the missing bytes when the file system of `folder` has less
// room for an unprivileged user than spaceNeeded(plan). Fails with FileSystemError when its free space
// can't be read.
void requireFreeSpace(const QString& folder, const UpdatePlan& plan, int atOnce = 1);

// Deletes each of `stale` (absolute paths, in order) that is a regular file, unless it is the same
// file (device and inode) as one of `kept`: a spelling of a path of the new release that the file
// system takes as the same name (another case, a folder link). Gives the paths it deleted.
QStringList deleteStale(const QStringList& stale, const QStringList& kept);

// The folders whose entries an update of these files (absolute paths inside `gameFolder`) changes:
// each one's folder and every folder above it up to the game folder's own parent.
QStringList foldersOf(const QStringList& files, const QString& gameFolder);

// Flushes each folder; one that is not there is skipped (nothing was renamed into it).
void flushFolders(const QStringList& folders);

} // namespace quenholt
