#pragma once

// The folders the kill harness works with: the two game releases it publishes, and what it finds on
// disk after each kill, file by file.

#include <QString>

#include <cstdint>
#include <map>

namespace quenholt::stress {

// One entry of a folder: a regular file with its content's SHA-256, or a symbolic link.
struct Entry {
    QString sha256; // regular files
    qint64 size = 0;
    bool executable = false;
    QString link; // symbolic links: the target
    std::int64_t modifiedMs = 0;
    bool operator==(const Entry& other) const
    {
        return sha256 == other.sha256 && size == other.size && executable == other.executable && link == other.link;
    }
};

// Every regular file and link under `root` by its '/'-separated path inside it; links are not
// followed, folders count only through what they hold.
using Tree = std::map<QString, Entry>;
Tree scanTree(const QString& root);

// Writes release A of the game into `a` and release B into `b` (both made afresh): files B keeps as
// they are, files B changes a little (deltas; two of them with the same old content, so that one is
// the other's delta source), files B replaces with other content and files it adds (fetched whole),
// files B drops (stale) and the executable, which changes too. Gives A's size in bytes.
qint64 writeGameReleases(const QString& a, const QString& b, quint32 seed);

// Copies a folder with its links as links; false when something could not be copied.
bool copyFolder(const QString& from, const QString& to);
bool removeFolder(const QString& folder);

} // namespace quenholt::stress
