#pragma once
// Per-user folders of the application, by the XDG base-directory rules.
#include <functional>
#include <string>

namespace miravel {

using EnvLookup = std::function<const char*(const char*)>;

struct AppPaths {
  std::string data_dir;          // $XDG_DATA_HOME/<app id>
  std::string config_dir;        // $XDG_CONFIG_HOME/<app id>
  std::string cache_dir;         // $XDG_CACHE_HOME/<app id>
  std::string webview_data_dir;  // website data of the main view (fixed)
  std::string webview_cache_dir;
};

AppPaths ResolveAppPaths(const EnvLookup& env);

}  // namespace miravel
