#pragma once
// Decoded page files, decoded once on first request and kept for the process.
#include <glib.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "../core/asset_table.hpp"

namespace miravel::gtk {

class AssetCache {
 public:
  explicit AssetCache(AssetTable table) : table_(table) {}
  ~AssetCache();

  struct Answer {
    GBytes* bytes = nullptr;  // owned by the cache
    std::string mime;
    bool fallback = false;
  };
  // nullopt-like: bytes == nullptr when the file cannot be decoded.
  Answer Get(std::string_view path);
  const AssetTable& Table() const { return table_; }

 private:
  AssetTable table_;
  std::mutex mu_;
  std::unordered_map<std::string, GBytes*> decoded_;
};

}  // namespace miravel::gtk
