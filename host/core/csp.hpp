#pragma once
#include <string>
#include <string_view>

namespace miravel {

// The bridge's own origin: binary routes (file bytes, images) live there.
inline constexpr std::string_view kIpcOrigin = "qvu://ipc";

// The one content-security policy every page answer carries.
std::string ContentSecurityPolicy();

}  // namespace miravel
