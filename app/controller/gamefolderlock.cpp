#include "controller/gamefolderlock.h"

#include "common/failure.h"
#include "installer/patchfailure.h"

#include <QDir>

namespace quenholt {

std::unique_ptr<QLockFile> lockGameFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return nullptr;
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(gameFolderLockName));
    // An update may run for hours: only a lock whose launcher has ended counts as stale, never an
    // old one.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    if (lock->error() == QLockFile::LockFailedError)
        throw PatchException(PatchFailure::unavailable);
    return nullptr;
}

} // namespace quenholt
