#pragma once

#include "common/failure.h"

#include <string>

namespace quenholt {

// Why an account request failed. The order is part of the system's contract.
enum class AuthFailure {
    invalidCredentials,
    invalidEmail,
    weakPassword,
    emailTaken,
    invalidInvite,
    tooManyAttempts,
    slowDown,
    sessionExpired,
    unavailable,
};

// "AuthFailure.<name>" (not named toString: Qt Test looks that name up for its own printing)
std::string toText(AuthFailure failure);

class AuthException : public Failure {
public:
    explicit AuthException(AuthFailure failure);
    AuthFailure failure;
};

} // namespace quenholt
