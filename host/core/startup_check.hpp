#pragma once
#include <optional>
#include <string>

#include "asset_table.hpp"

namespace miravel {

// A build whose embedded page cannot be served must not start half-way:
// the caller prints the message and exits with status 101.
std::optional<std::string> CheckEmbeddedAssets(const AssetTable& assets);

}  // namespace miravel
