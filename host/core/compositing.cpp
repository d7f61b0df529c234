/*
 * Decides whether the main view composites with GL. If either of WebKit's own compositing switches
 * is set, the choice is left to WebKit. A true LIBGL_ALWAYS_SOFTWARE turns compositing off.
 * Otherwise compositing stays on only when some usable node has a driver other than vgem.
 */
#include "compositing.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace miravel {

namespace {

bool MesaTrue(const char* v) {
  if (!v) return false;
  std::string s(v);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  // The test is case-insensitive, so "TRUE" and "Yes" count. A null value, an empty value or
  // anything else, such as "0", is false.
  return s == "1" || s == "true" || s == "yes" || s == "y";
}

// vgem shares buffers between processes but cannot render.
bool RendersWithHardware(const RenderNode& n) { return n.usable && n.driver != "vgem"; }

}  // namespace

Compositing ChooseCompositing(const EnvLookup& env, const std::vector<RenderNode>& nodes) {
  // WebKit's own switches are a person's explicit choice.
  for (const char* own : {"WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (env(own)) return Compositing::kEngineDefault;
  }
  if (MesaTrue(env("LIBGL_ALWAYS_SOFTWARE"))) return Compositing::kOff;
  return std::any_of(nodes.begin(), nodes.end(), RendersWithHardware) ? Compositing::kEngineDefault
                                                                      : Compositing::kOff;
}

}  // namespace miravel
