#include "fetched_routes.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace miravel;
using namespace std::chrono_literals;

namespace {

// The scheme reports the route's path, not the whole address.
std::string PathOf(const std::string& route) {
  const std::string origin = "qvu://app";
  // Fails the test unless the route starts with the origin and the prefix; stripping the origin
  // leaves "/__fetched/<token>".
  EXPECT_EQ(route.rfind(origin + "/__fetched/", 0), 0u) << route;
  return route.substr(origin.size());
}

struct ManualClock {
  std::chrono::steady_clock::time_point t{};
  FetchedRoutes::Clock Fn() {
    // The lambda captures `this`, so the ManualClock must outlive the store; tests move `t`
    // directly.
    return [this] { return t; };
  }
};

}  // namespace

TEST(FetchedRoutes, ARouteAnswersItsBytesOnceAndOthersNothing) {
  FetchedRoutes routes;
  const auto a = routes.Keep("image/jpeg", "JPEGBYTES");
  const auto b = routes.Keep("image/png", "PNG");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const auto got = routes.Take(PathOf(*a));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, "image/jpeg");
  EXPECT_EQ(got->bytes, "JPEGBYTES");
  // A second Take of the same path finds nothing; with "JPEGBYTES" taken, only "PNG" remains,
  // which gives 1 route and 3 bytes.
  EXPECT_EQ(routes.Take(PathOf(*a)), std::nullopt);
  EXPECT_EQ(routes.Count(), 1u);
  EXPECT_EQ(routes.Bytes(), 3u);
  const std::string token = PathOf(*b).substr(std::string("/__fetched/").size());
  // Near misses: an empty token, the token without its first character, an extra character,
  // another path, a dot-dot path and the bare token. All find nothing and leave b in place.
  for (const std::string& wrong :
       {std::string("/__fetched/"), "/__fetched/" + token.substr(1), "/__fetched/" + token + "x",
        std::string("/index.html"), "/__fetched/../__fetched/" + token, token})
    EXPECT_EQ(routes.Take(wrong), std::nullopt) << wrong;
  EXPECT_EQ(routes.Take(PathOf(*b))->bytes, "PNG");
  EXPECT_EQ(routes.Bytes(), 0u);
}

TEST(FetchedRoutes, TokensAreLongAndDoNotRepeat) {
  FetchedLimits limits;
  // Set to 1000 so the 500 keeps below stay under the count cap.
  limits.max_count = 1000;
  FetchedRoutes routes(limits);
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string path = PathOf(*routes.Keep("image/png", "x"));
    const std::string token = path.substr(std::string("/__fetched/").size());
    // Each token is at least 32 characters, and insert fails on any repeat.
    EXPECT_GE(token.size(), 32u);
    EXPECT_TRUE(seen.insert(token).second);
  }
}

TEST(FetchedRoutes, AnUnreadRouteExpires) {
  ManualClock clock;
  FetchedLimits limits;
  limits.ttl = 60s;
  FetchedRoutes routes(limits, clock.Fn());
  const auto old = routes.Keep("image/png", "old");
  // `old` is kept at 0 s and `young` at 59 s, so at 60 s only `old` has reached the 60 s ttl.
  clock.t += 59s;
  const auto young = routes.Keep("image/png", "young");
  clock.t += 1s;
  EXPECT_EQ(routes.Take(PathOf(*old)), std::nullopt);
  // 5 is the length of "young", which shows that the expired entry's 3 bytes were freed by the
  // failed Take.
  EXPECT_EQ(routes.Bytes(), 5u);
  EXPECT_EQ(routes.Take(PathOf(*young))->bytes, "young");
  // Expired bytes are let go without any read or new route.
  routes.Keep("image/png", "left");
  // "left" is kept at 60 s and the clock reaches 120 s, so DropExpired alone must free it.
  clock.t += 60s;
  routes.DropExpired();
  EXPECT_EQ(routes.Count(), 0u);
  EXPECT_EQ(routes.Bytes(), 0u);
}

TEST(FetchedRoutes, CapsPushOutTheOldestAndRefuseWhatCannotFit) {
  struct Case {
    std::size_t max_count;
    std::size_t max_bytes;
    std::size_t kept;  // of four routes of 4 bytes each, the newest that stay
  };
  // Traces: {2,1000} keeps cccc and dddd by count; {10,12} fits 3×4=12 bytes; {10,7} fits only one
  // 4-byte entry; {3,8} keeps 2 because 8 bytes stops a third even though the count allows one.
  const Case cases[] = {{2, 1000, 2}, {10, 12, 3}, {10, 7, 1}, {3, 8, 2}};
  for (const auto& c : cases) {
    FetchedLimits limits;
    limits.max_count = c.max_count;
    limits.max_bytes = c.max_bytes;
    FetchedRoutes routes(limits);
    std::vector<std::string> made;
    for (const char* b : {"aaaa", "bbbb", "cccc", "dddd"}) made.push_back(*routes.Keep("t", b));
    EXPECT_EQ(routes.Count(), c.kept) << c.max_count << "/" << c.max_bytes;
    EXPECT_LE(routes.Bytes(), c.max_bytes);
    // Route i still answers only if it is among the last `kept`; for kept 2 of 4, only indexes 2
    // and 3 do.
    for (std::size_t i = 0; i < made.size(); ++i)
      EXPECT_EQ(routes.Take(PathOf(made[i])).has_value(), i >= made.size() - c.kept)
          << c.max_count << "/" << c.max_bytes << " #" << i;
  }
  FetchedLimits tiny;
  tiny.max_bytes = 3;
  FetchedRoutes routes(tiny);
  const auto fits = routes.Keep("t", "abc");
  // A 4-byte body can never fit under max_bytes 3, so Keep returns nullopt.
  EXPECT_EQ(routes.Keep("t", "abcd"), std::nullopt);
  // A refused one pushes nothing out.
  EXPECT_EQ(routes.Take(PathOf(*fits))->bytes, "abc");
}
