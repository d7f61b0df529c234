#pragma once
// Whether the main view composites its layers with GL. Where the only GL is
// Mesa's software rasteriser, compositing gives the web process a GL context,
// compiled shaders and a texture per layer, and still rasterises and composites
// every frame on the CPU: without it the view starts sooner, holds far less
// memory and pans more smoothly.
#include <string>
#include <vector>

#include "xdg_paths.hpp"

namespace miravel {

// A DRM render node: the device a web process would render with.
struct RenderNode {
  std::string driver;   // kernel driver name, e.g. "i915", "amdgpu", "vgem"
  bool usable = false;  // this user may open it for reading and writing
};

enum class Compositing {
  kEngineDefault,  // leave it to WebKit (composited with GL)
  kOff,            // paint without compositing
};

Compositing ChooseCompositing(const EnvLookup& env, const std::vector<RenderNode>& nodes);

}  // namespace miravel
