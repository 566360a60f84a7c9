// The path rule for manifest and index paths, and the check of a launcher archive's entry names.
// Whatever a path is accepted as must lie strictly inside the game folder.

#include "fuzzing.h"

#include "common/failure.h"
#include "installer/patchfailure.h"
#include "installer/pathrule.h"
#include "self_update/bundlecheck.h"

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = QString::fromUtf8(fuzz::bytesOf(data, size));
    static const QString folder = QStringLiteral("/home/player/Games/Veldspire");
    try {
        const QString local = pathInside(folder, path);
        if (!isStrictlyInside(local, folder) || normalisedPath(local) != local)
            __builtin_trap();
    } catch (const PatchException&) {
    }
    if (isSafeArchiveName(path)) {
        // A safe entry name unpacks inside the unpack folder.
        const QString unpacked = joinedPath(QStringLiteral("/tmp/unpack"), path);
        if (!isStrictlyInside(normalisedPath(unpacked), QStringLiteral("/tmp/unpack")))
            __builtin_trap();
    }
    return 0;
}
