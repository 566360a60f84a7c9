#pragma once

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

} // namespace quenholt
