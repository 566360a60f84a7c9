/*
 * Gives each reason for a failed account request a fixed text and builds the exception that
 * carries both.
 */
#include "account/authfailure.h"

#include <stdexcept>

namespace quenholt {

std::string toText(AuthFailure failure)
{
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
    // Reached only by a value outside the enumeration. The switch has no default label, so
    // compilers can warn when a new enumerator lacks a text.
    throw std::logic_error("unknown AuthFailure");
}

// The text is made from the parameter because the base is initialized before the member.
AuthException::AuthException(AuthFailure f)
    : Failure("AuthException(" + toText(f) + ")")
    , failure(f)
{
}

} // namespace quenholt
