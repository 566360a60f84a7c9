#pragma once

// What the controller keeps of a failure a flow caught: the account failure or the installer failure
// the failed view (or the sign-in form) reports, so that every flow maps its failures the same way.

#include "account/authfailure.h"
#include "common/failure.h"
#include "installer/patchfailure.h"

#include <cstdint>
#include <optional>

namespace quenholt {

struct KeptFailure {
    // An AuthException's failure.
    std::optional<AuthFailure> auth = std::nullopt;
    // A PatchException's failure; `unavailable` for every other ordinary failure.
    std::optional<PatchFailure> patch = std::nullopt;
    // With `diskFull`: the bytes the update was found to need beyond the free space, 0 when not known.
    std::int64_t spaceMissing = 0;

    // The same, with this account failure instead (none: the installer failure alone).
    KeptFailure withAuth(std::optional<AuthFailure> failure) const
    {
        KeptFailure kept = *this;
        kept.auth = failure;
        return kept;
    }

    bool operator==(const KeptFailure&) const = default;
};

// Writes the failure to the controller's log (what was being done, and the failure) and says what
// the controller keeps of it. Defects are no Failure: flows never catch them.
KeptFailure keepFailure(const char* doing, const Failure& caught);

// A failure of start-up outside the game update: the failed view tells of the account failure it was,
// or else of an unreachable service.
KeptFailure asStartUpFailure(const KeptFailure& kept);

} // namespace quenholt
