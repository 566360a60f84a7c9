/*
 * Turns the sign-in and patch failure codes into exceptions whose message names the code. Each
 * constructor builds its text through toText and also keeps the code itself, so that callers can
 * branch on the field and need not parse the message.
 */
#include "common/failure.h"

namespace quenholt {

std::string toText(AuthFailure failure)
{
    // There is no default case, so that a compiler with switch warnings on can point out an
    // enumerator added without a text.
    switch (failure) {
    case AuthFailure::invalidCredentials:
        return "AuthFailure.invalidCredentials";
    case AuthFailure::invalidEmail:
        return "AuthFailure.invalidEmail";
    case AuthFailure::weakPassword:
        return "AuthFailure.weakPassword";
    case AuthFailure::emailTaken:
        return "AuthFailure.emailTaken";
    case AuthFailure::invalidInvite:
        return "AuthFailure.invalidInvite";
    case AuthFailure::tooManyAttempts:
        return "AuthFailure.tooManyAttempts";
    case AuthFailure::slowDown:
        return "AuthFailure.slowDown";
    case AuthFailure::sessionExpired:
        return "AuthFailure.sessionExpired";
    case AuthFailure::unavailable:
        return "AuthFailure.unavailable";
    }
    // Reached only by a value outside the enumerators. A logic_error is not a Failure, so handlers
    // for Failure let it pass.
    throw std::logic_error("unknown AuthFailure");
}

AuthException::AuthException(AuthFailure f)
    : Failure("AuthException(" + toText(f) + ")")
    , failure(f)
{
}

std::string toText(PatchFailure failure)
{
    switch (failure) {
    case PatchFailure::unavailable:
        return "PatchFailure.unavailable";
    case PatchFailure::unauthorised:
        return "PatchFailure.unauthorised";
    case PatchFailure::unsigned_:
        // The enumerator ends in an underscore because `unsigned` is a C++ keyword; the text drops
        // it.
        return "PatchFailure.unsigned";
    case PatchFailure::corrupt:
        return "PatchFailure.corrupt";
    case PatchFailure::unsafePath:
        return "PatchFailure.unsafePath";
    case PatchFailure::diskFull:
        return "PatchFailure.diskFull";
    }
    throw std::logic_error("unknown PatchFailure");
}

PatchException::PatchException(PatchFailure f)
    : Failure("PatchException(" + toText(f) + ")")
    , failure(f)
{
}

// A handler for PatchException catches this too. The message is just
// "PatchException(PatchFailure.diskFull)"; the number of bytes is found only in missingBytes.
DiskFullException::DiskFullException(std::int64_t missing)
    : PatchException(PatchFailure::diskFull)
    , missingBytes(missing)
{
}

} // namespace quenholt
