/*
 * Reduces a caught failure to the account or installer failure the views can report, logging it on
 * the way, and narrows start-up failures further.
 */
#include "controller/keptfailure.h"

#include "common/log.h"
#include "controller/log.h"

namespace quenholt {

KeptFailure keepFailure(const char* doing, const Failure& caught)
{
    logCaught(controllerLog, doing, caught);
    // Tested first because only this branch keeps the missing bytes; the others leave spaceMissing
    // at 0.
    if (const auto* full = dynamic_cast<const DiskFullException*>(&caught))
        return KeptFailure{.patch = full->failure, .spaceMissing = full->missingBytes};
    if (const auto* patch = dynamic_cast<const PatchException*>(&caught))
        return KeptFailure{.patch = patch->failure};
    if (const auto* auth = dynamic_cast<const AuthException*>(&caught))
        return KeptFailure{.auth = auth->failure};
    return KeptFailure{.patch = PatchFailure::unavailable};
}

KeptFailure asStartUpFailure(const KeptFailure& kept)
{
    if (kept.auth)
        return KeptFailure{.auth = kept.auth};
    return KeptFailure{.patch = PatchFailure::unavailable};
}

} // namespace quenholt
