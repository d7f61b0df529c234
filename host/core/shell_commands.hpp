#pragma once
// Commands of the shell itself (not host commands): the page asks which
// shell plug-ins exist and which build it runs in.
#include "command_registry.hpp"

namespace miravel {

void RegisterShellCommands(CommandRegistry& registry, bool automation);

}  // namespace miravel
