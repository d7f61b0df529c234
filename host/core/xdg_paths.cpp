/*
 * Builds the application's per-user folders from an injected environment lookup. Each XDG variable
 * is used when it holds an absolute path, a folder under HOME otherwise, and the app id is
 * appended.
 */
#include "xdg_paths.hpp"

#include "app_info.hpp"

namespace miravel {

namespace {

// XDG says relative values are invalid and must be ignored.
std::string Base(const EnvLookup& env, const char* var, const std::string& home,
                 const char* fallback) {
  const char* v = env(var);
  if (v && v[0] == '/') return v;
  return home + fallback;
}

}  // namespace

AppPaths ResolveAppPaths(const EnvLookup& env) {
  const char* h = env("HOME");
  // A missing or relative HOME falls back to "/tmp", e.g. an unset HOME gives a data_dir of
  // "/tmp/.local/share/" plus the app id.
  const std::string home = (h && h[0] == '/') ? h : "/tmp";
  const std::string id(kAppId);
  AppPaths p;
  p.data_dir = Base(env, "XDG_DATA_HOME", home, "/.local/share") + "/" + id;
  p.config_dir = Base(env, "XDG_CONFIG_HOME", home, "/.config") + "/" + id;
  p.cache_dir = Base(env, "XDG_CACHE_HOME", home, "/.cache") + "/" + id;
  p.webview_data_dir = p.data_dir + "/webview";
  p.webview_cache_dir = p.cache_dir + "/webview";
  return p;
}

}  // namespace miravel
