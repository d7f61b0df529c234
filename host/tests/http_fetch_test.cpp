/*
 * Tests for the fetch path. CheckFetchUrl decides which addresses are in scope, and FetchedType
 * picks the type to serve. FetchWithinScope asks an HttpClient, follows redirects and keeps a
 * successful body in FetchedRoutes, returning JSON that carries a route rather than the bytes.
 * FakeClient answers from a map by exact address and records each address and time budget it was
 * asked for, so tests can count hops and see which targets were never requested. The last test
 * registers `http_fetch` and checks its kind, its arguments and its result with no client.
 */
#include "http_fetch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace miravel;

namespace {

// Answers by address; records what was asked.
struct FakeClient : HttpClient {
  std::map<std::string, FetchAnswer> answers;
  std::vector<std::string> asked;
  std::vector<int> budgets;
  FetchAnswer Get(const std::string& url, const FetchLimits& limits) override {
    asked.push_back(url);
    budgets.push_back(limits.timeout_ms);
    auto it = answers.find(url);
    if (it != answers.end()) return it->second;
    FetchAnswer a;
    a.error = "no route";
    return a;
  }
};

// Ok builds a 200 answer with a body and type; Redirect builds a 302 with only a location.
FetchAnswer Ok(std::string body, std::string type = "image/png") {
  FetchAnswer a;
  a.ok = true;
  a.status = 200;
  a.type = std::move(type);
  a.body = std::move(body);
  return a;
}

FetchAnswer Redirect(std::string to) {
  FetchAnswer a;
  a.ok = true;
  a.status = 302;
  a.location = std::move(to);
  return a;
}

}  // namespace

TEST(HttpFetch, ScopeIsHttpsAnywhereAndHttpOnThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://img.example.com/a.png", true},
      {"HTTPS://IMG.EXAMPLE.COM/a.png", true},
      {"http://127.0.0.1:8080/img/1.png", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.com/a.png", false},
      {"http://127.0.0.1.evil.com/a.png", false},
      {"http://localhost@evil.com/a.png", false},
      {"https://user:pw@example.com/a.png", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/a", false},
      {"data:image/png;base64,AAAA", false},
      {"https:///nohost", false},
      {"https://exa mple.com/", false},
      {"not a url", false},
  };
  // CheckFetchUrl has a value only for a refused address. The scheme is matched in any case;
  // loopback counts by name, IPv4 or bracketed IPv6; lookalike hosts, user info, other schemes, an
  // empty host and spaces are refused.
  for (const auto& c : cases) EXPECT_EQ(!CheckFetchUrl(c.url).has_value(), c.allowed) << c.url;
}

TEST(HttpFetch, KeepsTheBytesBehindAOneTimeRouteWithTheirType) {
  FakeClient client;
  FetchedRoutes routes;
  // The server names image/png, yet both the result and the kept entry say image/jpeg, so the type
  // follows the body's leading bytes.
  const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(20, 'j');
  client.answers["https://a.test/x.png"] = Ok(jpeg, "image/png");
  const json r = FetchWithinScope(client, "https://a.test/x.png", {}, routes);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["type"], "image/jpeg");
  EXPECT_EQ(r["size"], jpeg.size());
  // The result carries no inline copy of the body.
  EXPECT_FALSE(r.contains("base64"));
  const std::string route = r["route"];
  ASSERT_EQ(route.rfind("qvu://app/__fetched/", 0), 0u);
  // Take wants only the path, so the origin is cut off first.
  const auto kept = routes.Take(route.substr(std::string("qvu://app").size()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes, jpeg);
  EXPECT_EQ(kept->type, "image/jpeg");
}

TEST(HttpFetch, TheServedTypeIsWhatTheBytesAreElseAPictureTypeNamed) {
  struct Case {
    std::string body;
    const char* content_type;
    const char* type;
  };
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, 0);
  // Recognised picture bytes win over text/html. A named picture type is lowercased and loses its
  // parameters when the bytes are unrecognised. HTML, SVG and an empty type all fall back to
  // application/octet-stream.
  const Case cases[] = {
      {png, "text/html", "image/png"},
      {"short", "Image/WebP; q=1", "image/webp"},
      {"<html><script>x()</script></html>", "text/html", "application/octet-stream"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml", "application/octet-stream"},
      {"bytes", "", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(FetchedType(c.body, c.content_type), c.type) << c.body;
}

TEST(HttpFetch, EveryRedirectTargetIsCheckedBeforeItIsAsked) {
  struct Case {
    const char* target;
    bool fetched;
  };
  const Case cases[] = {
      {"https://b.test/y.png", true},
      {"http://127.0.0.1:1/y.png", true},
      {"file:///etc/passwd", false},
      {"http://b.test/y.png", false},
      {"", false},
  };
  for (const auto& c : cases) {
    FakeClient client;
    client.answers["https://a.test/x.png"] = Redirect(c.target);
    // The target is always answerable, so the count of asked addresses shows whether it was
    // requested: 2 when followed, 1 when refused before asking.
    client.answers[c.target] = Ok("img");
    FetchedRoutes routes;
    const json r = FetchWithinScope(client, "https://a.test/x.png", {}, routes);
    EXPECT_EQ(r["ok"], c.fetched) << c.target;
    EXPECT_EQ(client.asked.size(), c.fetched ? 2u : 1u) << c.target;
  }
}

TEST(HttpFetch, EndlessRedirectsStop) {
  FakeClient client;
  client.answers["https://a.test/1"] = Redirect("https://a.test/2");
  client.answers["https://a.test/2"] = Redirect("https://a.test/1");
  FetchedRoutes routes;
  const json r = FetchWithinScope(client, "https://a.test/1", {}, routes);
  EXPECT_EQ(r["ok"], false);
  // Two addresses redirect to each other; the client is asked kFetchMaxRedirects+1 times, the
  // first request plus that many followed redirects, before the fetch gives up.
  EXPECT_EQ(client.asked.size(), static_cast<size_t>(kFetchMaxRedirects + 1));
}

TEST(HttpFetch, FailuresAreResultsNotBytes) {
  FakeClient client;
  FetchAnswer big;
  big.too_large = true;
  client.answers["https://a.test/big"] = big;
  FetchAnswer slow;
  slow.timed_out = true;
  client.answers["https://a.test/slow"] = slow;
  FetchAnswer missing = Ok("not found");
  missing.status = 404;
  client.answers["https://a.test/404"] = missing;
  FetchedRoutes routes;
  // Too large, timed out, a 404, no answer and out of scope each give ok false, a string error and
  // no route.
  for (const char* u : {"https://a.test/big", "https://a.test/slow", "https://a.test/404",
                        "https://a.test/down", "http://example.com/x"}) {
    const json r = FetchWithinScope(client, u, {}, routes);
    EXPECT_EQ(r["ok"], false) << u;
    EXPECT_FALSE(r.contains("route")) << u;
    EXPECT_TRUE(r["error"].is_string()) << u;
  }
  // A body over the cap that a client let through is refused all the same.
  client.answers["https://a.test/x"] = Ok(std::string(10, 'x'));
  FetchLimits small;
  small.max_bytes = 4;
  // The client returned 10 bytes against max_bytes 4; Count 0 shows nothing was kept.
  EXPECT_EQ(FetchWithinScope(client, "https://a.test/x", small, routes)["ok"], false);
  EXPECT_EQ(routes.Count(), 0u);
  // So is one the route store has no room for.
  FetchedLimits store;
  store.max_bytes = 4;
  FetchedRoutes tiny(store);
  // The fetch limits allow the 10 bytes, but a store capped at 4 bytes cannot keep them.
  EXPECT_EQ(FetchWithinScope(client, "https://a.test/x", {}, tiny)["ok"], false);
}

TEST(HttpFetch, TheTimeLimitCoversTheWholeChain) {
  FakeClient client;
  client.answers["https://a.test/1"] = Redirect("https://a.test/2");
  client.answers["https://a.test/2"] = Ok("img");
  auto t = std::chrono::steady_clock::time_point{};
  // Each call to the clock moves it on 600 ms: the second hop finds the time used up.
  auto clock = [&t] { return t += std::chrono::milliseconds(600); };
  FetchLimits limits;
  limits.timeout_ms = 1000;
  FetchedRoutes routes;
  const json r = FetchWithinScope(client, "https://a.test/1", limits, routes, clock);
  EXPECT_EQ(r["ok"], false);
  // The error is the fixed time-out text, not the client's.
  EXPECT_EQ(r["error"], "请求超时");
  ASSERT_FALSE(client.budgets.empty());
  // The first hop's budget does not exceed the whole limit.
  EXPECT_LE(client.budgets[0], 1000);
}

TEST(HttpFetch, CommandTakesAnAddressAndAnOptionalTimeLimit) {
  CommandRegistry registry;
  FakeClient client;
  client.answers["https://a.test/x.png"] = Ok("img");
  FetchedRoutes routes;
  RegisterHttpCommands(
      registry, [&client]() -> HttpClient* { return &client; }, routes);
  const Command* cmd = registry.Find("http_fetch");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->kind, CommandKind::Async);
  // Invoked through the registry, the Async command still runs its body and returns the fetch
  // JSON.
  EXPECT_EQ(registry.Invoke("http_fetch", {{"url", "https://a.test/x.png"}}).value["ok"], true);
  EXPECT_FALSE(registry.Invoke("http_fetch", {{"url", 5}}).ok);
  registry.Invoke("http_fetch", {{"url", "https://a.test/x.png"}, {"timeoutMs", 1}});
  // With timeoutMs 1, the budget handed to the client is positive and at most kFetchMinTimeoutMs.
  EXPECT_EQ(client.budgets.back() > 0 && client.budgets.back() <= kFetchMinTimeoutMs, true);
  CommandRegistry none;
  RegisterHttpCommands(
      none, []() -> HttpClient* { return nullptr; }, routes);
  // With no client, the command answers with a failed result.
  EXPECT_FALSE(none.Invoke("http_fetch", {{"url", "https://a.test/x.png"}}).ok);
}
