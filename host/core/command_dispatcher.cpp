#include "command_dispatcher.hpp"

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
  pool_.Submit([this, name, args, reply = std::move(reply)]() mutable {
    CommandResult result = registry_.Invoke(name, args);
    post_([reply = std::move(reply), result = std::move(result)] { reply(result); });
  });
}

}  // namespace miravel
