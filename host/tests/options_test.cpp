/*
 * Checks command-line parsing and the per-user directories. ParseOptions returns the options
 * together with an optional error. ResolveAppPaths reads an environment lookup, follows absolute
 * XDG variables and falls back under HOME.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include "xdg_paths.hpp"

using namespace miravel;

TEST(Options, ParsesServePortAndAutomation) {
  auto p = ParseOptions({"--serve", "--port", "4000", "--automation"});
  ASSERT_FALSE(p.error);
  EXPECT_TRUE(p.options.serve);
  EXPECT_EQ(p.options.port, 4000);
  EXPECT_TRUE(p.options.automation);
  EXPECT_EQ(ParseOptions({"--port=81"}).options.port, 81);
  EXPECT_FALSE(ParseOptions({}).options.automation);  // off unless asked for
  for (auto bad :
       {std::vector<std::string>{"--port"}, {"--port", "0"}, {"--port", "70000"}, {"--port=12x"}}) {
    EXPECT_TRUE(ParseOptions(bad).error.has_value());
  }
}

TEST(AppPaths, FollowXdgAndIgnoreRelativeValues) {
  auto env = [](std::map<std::string, std::string> m) {
    return [m](const char* n) -> const char* {
      auto it = m.find(n);
      return it == m.end() ? nullptr : it->second.c_str();
    };
  };
  auto p = ResolveAppPaths(env({{"HOME", "/home/u"}}));
  EXPECT_EQ(p.data_dir, "/home/u/.local/share/io.github.miravel.Workbench");
  EXPECT_EQ(p.webview_data_dir, p.data_dir + "/webview");
  EXPECT_EQ(p.config_dir, "/home/u/.config/io.github.miravel.Workbench");
  auto q = ResolveAppPaths(
      env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "rel/cache"}}));
  EXPECT_EQ(q.data_dir, "/x/data/io.github.miravel.Workbench");
  EXPECT_EQ(q.cache_dir, "/home/u/.cache/io.github.miravel.Workbench");
}
