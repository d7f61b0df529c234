#pragma once
#include "../core/options.hpp"

namespace miravel::gtk {

// The web build: the embedded page over HTTP on loopback, no display needed.
int RunServe(const Options& options);

}  // namespace miravel::gtk
