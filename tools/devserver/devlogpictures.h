#pragma once

// The devlog's pictures, painted at build time by quenholt-devlog-art (art/) and compiled in, so
// that the service needs no image library.

#include <span>
#include <string_view>

namespace quenholt::devserver {

struct DevlogPicture {
    std::string_view name;  // the file name under "devlog/", e.g. "forge-rework-small.webp"
    std::string_view bytes; // a WebP image
};

std::span<const DevlogPicture> devlogPictures();

} // namespace quenholt::devserver
