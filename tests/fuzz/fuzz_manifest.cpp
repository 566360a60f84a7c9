// A release manifest with its signature, as a release root could serve them: the input's first line
// is the signature's text, the rest the manifest's bytes. The signature check reads any text; the
// manifest is read whatever the check said, so that its reader is fuzzed too (the seeds hold
// manifests signed with the key below, which also reach the check's good path).

#include "fuzzing.h"

#include "common/failure.h"
#include "installer/jsonobject.h"
#include "installer/manifest.h"
#include "installer/patchfailure.h"
#include "installer/pathrule.h"
#include "signing/releasesignature.h"

using namespace quenholt;

namespace {

// A throw-away public key; its private half signed the seeds and is kept nowhere.
const QString fuzzKey =
    QStringLiteral("tzQKUaKn04axVfGK52Lt6FY5VqRAlyTzaMkl7avNVP+AwYq3yRTofrqZr5y91dMSG8/rPDk4gIVeaJLXx9kCVg==");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [signature, manifestBytes] = fuzz::firstLineAndRest(fuzz::bytesOf(data, size));
    // Not base64, a wrong length, any mismatch: a plain no, never a failure.
    (void)ReleaseSignature::verify(manifestBytes, QString::fromUtf8(signature), fuzzKey);
    try {
        const Manifest manifest = Manifest::fromJson(decodeJsonObject(manifestBytes));
        const QString folder = QStringLiteral("/fuzz/game");
        for (const PatchFile& file : manifest.files) {
            try {
                if (!isStrictlyInside(pathInside(folder, file.path), folder))
                    __builtin_trap(); // the path rule let a path out of the game folder
            } catch (const PatchException&) {
            }
        }
        try {
            (void)manifest.executableIn(folder);
        } catch (const PatchException&) {
        }
    } catch (const Failure&) {
        // Not UTF-8, not JSON, too deep, the wrong shape, a bad size or hash: refused.
    }
    return 0;
}
