/*
 * Serves page files from the table, decoding each under the lock on its first request. The GBytes
 * is kept until the cache is destroyed, so later requests share one buffer.
 */
#include "asset_cache.hpp"

namespace miravel::gtk {

AssetCache::~AssetCache() {
  for (auto& [_, b] : decoded_) g_bytes_unref(b);
}

AssetCache::Answer AssetCache::Get(std::string_view path) {
  const ResolvedAsset r = table_.Resolve(path);
  if (!r.asset) return {};
  Answer a{nullptr, std::string(r.asset->mime), r.fallback};
  std::lock_guard lock(mu_);
  std::string key(r.asset->path);
  auto it = decoded_.find(key);
  if (it == decoded_.end()) {
    auto raw = AssetTable::Decompress(*r.asset);
    // A file that fails to decode is not cached, so every later request decodes it again and
    // answers empty.
    if (!raw) return {};
    GBytes* b = g_bytes_new(raw->data(), raw->size());
    it = decoded_.emplace(key, b).first;
  }
  a.bytes = it->second;
  return a;
}

}  // namespace miravel::gtk
