#pragma once
#include "../core/options.hpp"

namespace miravel::gtk {

// The desktop program: one single-instance application with the main window.
int RunDesktop(const Options& options, const char* argv0);

}  // namespace miravel::gtk
