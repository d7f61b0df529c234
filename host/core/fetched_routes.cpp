/*
 * Keeps fetched bytes behind one-shot tokens in a map guarded by one mutex. Keep stores the bytes
 * and returns a route; Take removes them when the page reads that route. Every locked call first
 * drops entries older than the ttl. Keep, Take and EraseLocked keep bytes_ equal to the sum of the
 * stored sizes.
 */
#include "fetched_routes.hpp"

#include "app_info.hpp"
#include "bridge_protocol.hpp"

namespace miravel {

FetchedRoutes::FetchedRoutes(FetchedLimits limits, Clock now)
    : limits_(limits), now_(std::move(now)) {}

std::optional<std::string> FetchedRoutes::Keep(std::string type, std::string bytes) {
  // This is checked before locking. Bytes larger than the whole byte cap, or any bytes when the
  // count cap is zero, can never be kept, so nothing is evicted for them.
  if (bytes.size() > limits_.max_bytes || limits_.max_count == 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  DropExpiredLocked();
  // Evicts the entry with the lowest order (the earliest kept) until one more fits both caps. With
  // max_count 64 and 64 entries, exactly one is dropped. The scan is linear because the map is
  // ordered by token, not age.
  while (!entries_.empty() &&
         (entries_.size() >= limits_.max_count || bytes_ + bytes.size() > limits_.max_bytes)) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.order < oldest->second.order) oldest = it;
    EraseLocked(oldest);
  }
  std::string token;
  // Draws again on a collision, so an existing route is never overwritten.
  do token = NewBridgeToken();
  while (entries_.count(token));
  bytes_ += bytes.size();
  entries_[token] = Entry{{std::move(type), std::move(bytes)}, now_(), next_order_++};
  return std::string(kAppOrigin) + std::string(kFetchedPathPrefix) + token;
}

std::optional<FetchedBytes> FetchedRoutes::Take(std::string_view path) {
  if (path.substr(0, kFetchedPathPrefix.size()) != kFetchedPathPrefix) return std::nullopt;
  const std::string token(path.substr(kFetchedPathPrefix.size()));
  std::lock_guard<std::mutex> lock(mu_);
  DropExpiredLocked();
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  bytes_ -= it->second.data.bytes.size();
  FetchedBytes out = std::move(it->second.data);
  entries_.erase(it);
  return out;
}

void FetchedRoutes::DropExpired() {
  std::lock_guard<std::mutex> lock(mu_);
  DropExpiredLocked();
}

std::size_t FetchedRoutes::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::size_t FetchedRoutes::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

void FetchedRoutes::DropExpiredLocked() {
  const auto t = now_();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The next iterator is taken before erasing, because erase invalidates it.
    auto next = std::next(it);
    if (t - it->second.born >= limits_.ttl) EraseLocked(it);
    it = next;
  }
}

void FetchedRoutes::EraseLocked(std::map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.data.bytes.size();
  entries_.erase(it);
}

}  // namespace miravel
