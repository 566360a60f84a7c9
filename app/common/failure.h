#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quenholt {

// Base of every ordinary failure: the network, files, processes, parsing, an answer of the wrong
// shape. Flows catch this; defects (std::logic_error and the like) are never caught.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not what it must be: an address, JSON that does not parse.
class FormatError : public Failure {
public:
    using Failure::Failure;
};

// A success status whose JSON has the wrong shape.
class MalformedAnswer : public Failure {
public:
    using Failure::Failure;
};

class FileSystemError : public Failure {
public:
    using Failure::Failure;
};

// A write that found no room: the file system is full, or the user's quota is used up.
class NoSpaceError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

// A request that did not get through: no connection, TLS, a closed connection, a time limit, an abort.
class NetworkError : public Failure {
public:
    using Failure::Failure;
};

// A child process that could not be started.
class ToolStartError : public Failure {
public:
    using Failure::Failure;
};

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

// Why the game installer failed.
enum class PatchFailure {
    unavailable,
    unauthorised,
    unsigned_, // "unsigned" is a C++ keyword; the text form is "PatchFailure.unsigned"
    corrupt,
    unsafePath,
    diskFull, // the game folder's file system has no room for the update
};

// "PatchFailure.<name>"
std::string toText(PatchFailure failure);

class PatchException : public Failure {
public:
    explicit PatchException(PatchFailure failure);
    PatchFailure failure;
};

// PatchException(diskFull): the update does not fit. `missingBytes` is how much more free space the
// update needs when that was known before fetching; 0 when the disk filled up while writing.
class DiskFullException : public PatchException {
public:
    explicit DiskFullException(std::int64_t missingBytes = 0);
    std::int64_t missingBytes;
};

// The new launcher bundle could not be put in place.
class SelfUpdateException : public Failure {
public:
    using Failure::Failure;
};

} // namespace quenholt
