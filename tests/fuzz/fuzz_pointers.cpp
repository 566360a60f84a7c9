// The two release pointers ("latest.json"): the game's, read as a JSON object whose "version" names
// the manifest, and the launcher's, read into a release and compared with the running launcher.

#include "fuzzing.h"

#include "common/failure.h"
#include "installer/jsonobject.h"
#include "self_update/launcherversion.h"

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        // What was decoded is copied and written out again as the flows do (a version that is not a
        // text goes into the manifest's address as its JSON text): neither may recurse without end.
        const Json pointer = decodeJsonObject(bytes);
        const Json copy = pointer;
        (void)toJsonBytes(copy);
    } catch (const Failure&) {
    }
    try {
        const LauncherRelease release = LauncherRelease::fromJson(parseJson(bytes));
        (void)updateNeed(release, LauncherVersion{1, 11, 3});
    } catch (const Failure&) {
        // Not JSON, the wrong shape, a version that does not parse: an ordinary failure.
    }
    return 0;
}
