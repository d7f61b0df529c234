#include "command_dispatcher.hpp"

#include <memory>

namespace miravel {

CommandDispatcher::CommandDispatcher(const CommandRegistry& registry, MainPoster post_to_main,
                                     unsigned pool_threads)
    : registry_(registry), post_(std::move(post_to_main)), pool_(pool_threads) {}

void CommandDispatcher::Dispatch(const std::string& name, const json& args, Reply reply) {
  const Command* cmd = registry_.Find(name);
  if (!cmd || cmd->kind == CommandKind::Sync) {
    reply(registry_.Invoke(name, args));
    return;
  }
  // Reject bad arguments at once; only valid calls take a pool slot.
  if (auto err = CommandRegistry::CheckArgs(*cmd, args)) {
    reply(CommandResult::Error(*err));
    return;
  }
  // Shared so that a job the pool refuses does not take the page's only answer with it.
  auto shared = std::make_shared<Reply>(std::move(reply));
  const bool accepted = pool_.Submit([this, name, args, shared] {
    CommandResult result = registry_.Invoke(name, args);
    post_([shared, result = std::move(result)] { (*shared)(result); });
  });
  if (!accepted) (*shared)(CommandResult::Error(Refused(name)));
}

std::string CommandDispatcher::Refused(const std::string& name) {
  return "command " + name + " refused: the host is shutting down";
}

}  // namespace miravel
