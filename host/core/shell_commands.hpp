#pragma once
// Commands of the shell itself (not host commands): the page asks which
// shell plug-ins exist and which build it runs in.
#include <functional>

#include "command_registry.hpp"
#include "event_emitter.hpp"

namespace miravel {

// `emitter` is looked up per call: the main view that delivers events is
// created after the commands are registered.
void RegisterShellCommands(CommandRegistry& registry, bool automation,
                           std::function<EventEmitter*()> emitter);

}  // namespace miravel
