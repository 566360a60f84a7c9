#pragma once

// The few file-system operations of the self-updater that a test must be able to make fail: root can
// write and delete anywhere, so a folder without write permission can't be set up for real.

#include <QString>

#include <QCoroTask>

namespace quenholt {

class BundleFiles {
public:
    virtual ~BundleFiles() = default;

    // Removes what is at `path` without following links: nothing there is done; a folder goes with
    // everything in it; a link is removed itself (never its target); anything else as a file. Runs
    // in the background. Fails with FileSystemError.
    virtual QCoro::Task<void> deleteAnything(QString path);
    // Renames `from` to `to` (same volume). Fails with FileSystemError.
    virtual QCoro::Task<void> rename(QString from, QString to);
    // Swaps the names of `a` and `b` (same volume) in one step; false, with nothing changed, where the
    // file system can't do that or the swap fails.
    virtual QCoro::Task<bool> exchange(QString a, QString b);
    // Creates a new folder in `folder` whose name is `prefix` followed by characters the system
    // chooses to make it unique; gives its path. Fails with FileSystemError.
    virtual QCoro::Task<QString> makeTemporaryFolder(QString folder, QString prefix);
};

} // namespace quenholt
