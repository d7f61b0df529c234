/*
 * Registers the shell's bridge commands: two synchronous queries that are always present and, in
 * automation mode only, three test commands that echo a value or emit events. The emit command
 * looks the view up through `emitter` on each call.
 */
#include "shell_commands.hpp"

#include "build_version.hpp"

namespace miravel {

void RegisterShellCommands(CommandRegistry& registry, bool automation,
                           std::function<EventEmitter*()> emitter) {
  // Reads the build data on each call and answers with three fields.
  registry.Register({"plugin:app|version", CommandKind::Sync, {}, [](const Args&) {
                       const BuildVersion v = CurrentBuildVersion();
                       return CommandResult::Value({{"version", v.version},
                                                    {"packageVersion", v.package_version},
                                                    {"commit", v.commit}});
                     }});
  registry.Register({"plugin:app|caps", CommandKind::Sync, {}, [](const Args&) {
                       // Grows as shell plug-ins (fs, dialog, http, ...) arrive.
                       return CommandResult::Value({{"event", true}});
                     }});
  if (!automation) return;
  // Test-only round trips through both execution paths.
  const auto echo = [](const Args& a) { return CommandResult::Value(a.Raw("value")); };
  registry.Register(
      {"plugin:automation|echo", CommandKind::Sync, {{"value", ArgType::String}}, echo});
  registry.Register(
      {"plugin:automation|echo_async", CommandKind::Async, {{"value", ArgType::String}}, echo});
  // Emits from the pool, as async commands with progress events do.
  registry.Register({"plugin:automation|emit",
                     CommandKind::Async,
                     {{"event", ArgType::String}, {"payloads", ArgType::Array}},
                     [emitter](const Args& a) {
                       EventEmitter* e = emitter();
                       // When there is no view yet, or no longer one, the call fails instead of
                       // emitting.
                       if (!e) return CommandResult::Error("no event target");
                       for (const auto& p : a.Raw("payloads")) e->Emit(a.String("event"), p);
                       // Answers how many payloads went out, e.g. 3 for a three-element array.
                       return CommandResult::Value(a.Raw("payloads").size());
                     }});
}

}  // namespace miravel
