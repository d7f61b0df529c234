#pragma once
// The native fetch of a picture for the page, where the image host refuses
// cross-origin reads: https anywhere, plain http only on this machine (what
// the page's content policy allows), every redirect checked by the same rule,
// a size cap and a time limit over the whole chain.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "command_registry.hpp"
#include "fetched_routes.hpp"

namespace miravel {

constexpr std::size_t kFetchMaxBytes = 64u * 1024u * 1024u;
constexpr int kFetchMaxRedirects = 5;
constexpr int kFetchDefaultTimeoutMs = 30000;
constexpr int kFetchMinTimeoutMs = 500;

// Empty when the address may be fetched, else why not.
std::optional<std::string> CheckFetchUrl(const std::string& url);

struct FetchLimits {
  std::size_t max_bytes = kFetchMaxBytes;
  int timeout_ms = kFetchDefaultTimeoutMs;
};

struct FetchAnswer {
  bool ok = false;  // an HTTP answer arrived (any status)
  long status = 0;
  std::string type;  // Content-Type
  std::string body;
  std::string location;  // absolute address of a redirect, when status is 3xx
  bool too_large = false;
  bool timed_out = false;
  std::string error;  // transport failure
};

// One GET without following redirects; blocks until done or the limits end it.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual FetchAnswer Get(const std::string& url, const FetchLimits& limits) = 0;
};

// The type a fetched body is answered and served with: what its bytes are, else the
// picture type the server named, else plain bytes (a fetched page never becomes a document).
std::string FetchedType(const std::string& body, const std::string& content_type);

// Follows redirects by hand so each address is checked; the time limit covers the chain.
// The body is kept in `routes`; the result is {ok, status, type, size, route} or
// {ok:false, status, error}.
json FetchWithinScope(HttpClient& client, const std::string& url, const FetchLimits& limits,
                      FetchedRoutes& routes,
                      const std::function<std::chrono::steady_clock::time_point()>& now =
                          std::chrono::steady_clock::now);

// `client` is looked up per call.
void RegisterHttpCommands(CommandRegistry& registry, std::function<HttpClient*()> client,
                          FetchedRoutes& routes);

}  // namespace miravel
