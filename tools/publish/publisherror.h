#pragma once

#include "common/failure.h"

namespace quenholt::publish {

// Something the publisher refuses to do, or cannot do, explained in words meant for the person who
// runs it. Never carries key material.
class PublishError : public Failure {
public:
    using Failure::Failure;
};

} // namespace quenholt::publish
