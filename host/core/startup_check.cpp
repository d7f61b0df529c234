#include "startup_check.hpp"

namespace miravel {

std::optional<std::string> CheckEmbeddedAssets(const AssetTable& assets) {
  for (const char* required : {"/index.html", "/first-paint.js", "/app.js", "/version.json"}) {
    if (!assets.Find(required)) return std::string("embedded page is missing ") + required;
  }
  // The entry page is decoded up front; the rest is decoded when first asked for.
  if (!AssetTable::Decompress(*assets.Find("/index.html"))) {
    return std::string("embedded page file is damaged: /index.html");
  }
  return std::nullopt;
}

}  // namespace miravel
