/*
 * Table tests for ChooseCompositing, which takes an environment lookup and a list of render nodes.
 * Env turns a map into that lookup and gives nullptr for unset names. The cases turn compositing
 * off when no openable node other than vgem exists or when LIBGL_ALWAYS_SOFTWARE asks for software
 * GL ("1" or "True", but not "0"). Either WebKit compositing variable gives the engine default
 * even with no nodes at all.
 */
#include "compositing.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace miravel;

namespace {

EnvLookup Env(std::map<std::string, std::string> m) {
  // The map is captured by copy, so the c_str pointers stay valid for as long as the returned
  // function lives.
  return [m](const char* n) -> const char* {
    auto it = m.find(n);
    return it == m.end() ? nullptr : it->second.c_str();
  };
}

}  // namespace

TEST(Compositing, OffOnlyWhereGlWouldBeSoftware) {
  // The second field says whether this user can open the node; the "cannot open" case sets it
  // false.
  const RenderNode gpu{"amdgpu", true};
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<RenderNode> nodes;
    Compositing want;
  } cases[] = {
      {"a usable GPU", {}, {gpu}, Compositing::kEngineDefault},
      {"no render node", {}, {}, Compositing::kOff},
      {"a node this user cannot open", {}, {{"i915", false}}, Compositing::kOff},
      {"only vgem", {}, {{"vgem", true}}, Compositing::kOff},
      {"vgem beside a GPU", {}, {{"vgem", true}, gpu}, Compositing::kEngineDefault},
      {"software GL asked for", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, {gpu}, Compositing::kOff},
      {"software GL asked for in words",
       {{"LIBGL_ALWAYS_SOFTWARE", "True"}},
       {gpu},
       Compositing::kOff},
      {"software GL declined",
       {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       {gpu},
       Compositing::kEngineDefault},
      {"WebKit forced to composite",
       {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
       {},
       Compositing::kEngineDefault},
      {"WebKit told not to composite",
       {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       {},
       Compositing::kEngineDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseCompositing(Env(c.env), c.nodes), c.want) << c.name;
  }
}
