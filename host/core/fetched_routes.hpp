#pragma once
// Bytes a host command answers with are kept here and read by the page once,
// through a route of the app scheme: binary data never travels inside a
// bridge reply. A route is an unguessable token, taken away when it is read,
// forgotten after a short time, and the store is capped in count and bytes so
// a page that never reads its routes cannot make it grow.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace miravel {

inline constexpr std::string_view kFetchedPathPrefix = "/__fetched/";

struct FetchedBytes {
  std::string type;
  std::string bytes;
};

struct FetchedLimits {
  std::size_t max_count = 64;
  std::size_t max_bytes = 160u * 1024u * 1024u;
  std::chrono::milliseconds ttl{60000};
};

// Safe to use from the worker pool and the main thread at once.
class FetchedRoutes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit FetchedRoutes(FetchedLimits limits = {}, Clock now = std::chrono::steady_clock::now);

  // The route ("qvu://app/__fetched/<token>") that answers the bytes once; nullopt when they
  // are larger than the whole store. The oldest routes make room when the caps are reached.
  std::optional<std::string> Keep(std::string type, std::string bytes);
  // The bytes of the route whose path (as the scheme reports it) this is, removing them;
  // nullopt for an unknown, used or expired route.
  std::optional<FetchedBytes> Take(std::string_view path);
  void DropExpired();

  std::size_t Count() const;
  std::size_t Bytes() const;

 private:
  struct Entry {
    FetchedBytes data;
    std::chrono::steady_clock::time_point born;
    unsigned long long order = 0;
  };
  void DropExpiredLocked();
  void EraseLocked(std::map<std::string, Entry>::iterator it);

  FetchedLimits limits_;
  Clock now_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
  unsigned long long next_order_ = 0;
};

}  // namespace miravel
