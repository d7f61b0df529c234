#pragma once
#include "app_info.hpp"

namespace miravel {

// The version of this build, generated with the embedded assets.
BuildVersion CurrentBuildVersion();

}  // namespace miravel
