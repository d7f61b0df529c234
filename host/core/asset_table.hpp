#pragma once
// The page's files, compiled into the executable Brotli-compressed.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace miravel {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t raw_size;
};

struct ResolvedAsset {
  const EmbeddedAsset* asset = nullptr;
  bool fallback = false;  // the path was unknown and index.html answers it
};

class AssetTable {
 public:
  static constexpr std::string_view kIndex = "/index.html";

  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  const EmbeddedAsset* Find(std::string_view path) const;
  // Unknown paths answer with index.html so deep links reach the page.
  ResolvedAsset Resolve(std::string_view request_path) const;
  std::span<const EmbeddedAsset> All() const { return assets_; }

  static std::optional<std::string> Decompress(const EmbeddedAsset& asset);

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The assets of this build (generated).
AssetTable BuiltinAssets();

}  // namespace miravel
