/*
 * Fetches a picture for the page through an injected HttpClient, one hop at a time. CheckFetchUrl
 * vets the first address and every redirect target. FetchWithinScope spends a single deadline
 * across the whole chain and hands the body to FetchedRoutes, so the page gets back only a route
 * to read. FetchedType picks the type the bytes are served as, and RegisterHttpCommands exposes
 * all of this as the async http_fetch command.
 */
#include "http_fetch.hpp"

#include <algorithm>
#include <cctype>

#include "clipboard_files.hpp"

namespace miravel {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

json Failure(long status, const std::string& error) {
  return {{"ok", false}, {"status", status}, {"error", error}};
}

}  // namespace

std::optional<std::string> CheckFetchUrl(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return "地址无效";
  const std::string scheme = Lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return "只允许 http(s) 地址";
  const std::string rest = url.substr(sep + 3);
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return "地址无效";
  // Credentials in the address would travel to whatever host a redirect names.
  if (authority.find('@') != std::string::npos) return "地址不能带账号信息";
  for (unsigned char c : authority)
    if (c <= 0x20 || c == 0x7f || c == '\\') return "地址无效";
  std::string host;
  // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" gives "[::1]". Otherwise everything
  // from the first colon on, the port, is cut.
  if (authority[0] == '[') {
    const auto end = authority.find(']');
    if (end == std::string::npos) return "地址无效";
    host = authority.substr(0, end + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  host = Lower(host);
  if (host.empty()) return "地址无效";
  if (scheme == "http" && host != "127.0.0.1" && host != "localhost" && host != "[::1]")
    return "http 只允许本机地址";
  return std::nullopt;
}

std::string FetchedType(const std::string& body, const std::string& content_type) {
  // Bytes that SniffImageMime recognises win over the header's claim.
  const std::string sniffed = SniffImageMime(std::string_view(body).substr(0, 16), "");
  if (!sniffed.empty()) return sniffed;
  // Parameters and whitespace are stripped, so "Image/PNG ; q=1" becomes "image/png". SVG is
  // excluded and falls through to octet-stream.
  std::string named = Lower(content_type.substr(0, content_type.find(';')));
  named.erase(
      std::remove_if(named.begin(), named.end(), [](unsigned char c) { return std::isspace(c); }),
      named.end());
  if (named.rfind("image/", 0) == 0 && named != "image/svg+xml") return named;
  return "application/octet-stream";
}

json FetchWithinScope(HttpClient& client, const std::string& url, const FetchLimits& limits,
                      FetchedRoutes& routes,
                      const std::function<std::chrono::steady_clock::time_point()>& now) {
  // One deadline covers the whole chain and each hop gets only the time left. With 30000 ms and a
  // first hop taking 12000 ms, the next hop is allowed about 18000.
  const auto deadline = now() + std::chrono::milliseconds(limits.timeout_ms);
  std::string at = url;
  // The hop counter runs from 0 to kFetchMaxRedirects inclusive. So five redirects are followed,
  // and a sixth 3xx leaves the loop with the too-many-redirects failure.
  for (int hop = 0; hop <= kFetchMaxRedirects; ++hop) {
    if (auto why = CheckFetchUrl(at)) return Failure(0, *why);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
    if (left <= 0) return Failure(0, "请求超时");
    FetchLimits step = limits;
    step.timeout_ms = static_cast<int>(left);
    FetchAnswer a = client.Get(at, step);
    if (a.timed_out) return Failure(0, "请求超时");
    if (a.too_large) return Failure(a.status, "图片超过大小上限");
    if (!a.ok) return Failure(0, a.error.empty() ? "请求失败" : a.error);
    if (a.status >= 300 && a.status < 400) {
      if (a.location.empty()) return Failure(a.status, "重定向缺少目标地址");
      // The new address is vetted by CheckFetchUrl at the top of the next hop, exactly like the
      // first one.
      at = a.location;
      continue;
    }
    if (a.status < 200 || a.status >= 300)
      return Failure(a.status, "HTTP " + std::to_string(a.status));
    if (a.body.size() > limits.max_bytes) return Failure(a.status, "图片超过大小上限");
    const std::string type = FetchedType(a.body, a.type);
    // The size is read before the body is moved into the store.
    const std::size_t size = a.body.size();
    auto route = routes.Keep(type, std::move(a.body));
    // Keep refuses only a body larger than the store's own cap, so this is reported as too large.
    if (!route) return Failure(a.status, "图片超过大小上限");
    return {{"ok", true}, {"status", a.status}, {"type", type}, {"size", size}, {"route", *route}};
  }
  return Failure(0, "重定向次数过多");
}

void RegisterHttpCommands(CommandRegistry& registry, std::function<HttpClient*()> client,
                          FetchedRoutes& routes) {
  registry.Register(
      {"http_fetch",
       CommandKind::Async,
       {{"url", ArgType::String}, {"timeoutMs", ArgType::Number, true}},
       [client, &routes](const Args& a) {
         HttpClient* c = client();
         // The client is looked up on each call; a null client gives an error instead of a fetch.
         if (!c) return CommandResult::Error("网络不可用");
         FetchLimits limits;
         if (auto t = a.OptNumber("timeoutMs")) {
           // A requested timeout is clamped to 500..30000 ms, so 100 becomes 500 and 120000
           // becomes 30000. A caller can shorten the default but never lengthen it.
           limits.timeout_ms =
               static_cast<int>(std::clamp<double>(*t, kFetchMinTimeoutMs, kFetchDefaultTimeoutMs));
         }
         return CommandResult::Value(FetchWithinScope(*c, a.String("url"), limits, routes));
       }});
}

}  // namespace miravel
