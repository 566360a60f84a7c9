#pragma once

// The devlog the service publishes under "devlog/": the feed "devlog/feed.json", a page for every
// post at "devlog/<slug>" and the pictures "devlog/<slug>.webp" and "devlog/<slug>-small.webp".
// The feed names posts by slug only, so every address the launcher builds from it is relative to
// whatever base address the service runs on.

#include "serviceimpl.h"

#include <optional>
#include <string_view>

namespace quenholt::devserver {

// The devlog's answer to a request, or nothing when `path` is none of the devlog's (the caller
// then answers as for any unknown path).
std::optional<Reply> devlogReply(std::string_view method, std::string_view path);

} // namespace quenholt::devserver
