/*
 * Maps request paths to embedded, Brotli-compressed page files and inflates them. Resolve cuts off
 * any query or fragment ("/app.js?v=2" looks up "/app.js"), treats "" and "/" as the index, and
 * searches the table linearly. It answers unknown paths with the index and sets fallback.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

namespace miravel {

const EmbeddedAsset* AssetTable::Find(std::string_view path) const {
  for (const auto& a : assets_) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

ResolvedAsset AssetTable::Resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (path.empty() || path == "/") path = kIndex;
  if (const EmbeddedAsset* a = Find(path)) return {a, false};
  return {Find(kIndex), true};
}

std::optional<std::string> AssetTable::Decompress(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t decoded = out.size();
  // Fails unless the decoder succeeds and fills exactly raw_size bytes, so a truncated or
  // mismatched stream never yields a partial file.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.raw_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace miravel
