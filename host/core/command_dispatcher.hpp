#pragma once
// Runs commands where their kind says: sync ones on the caller (the main
// thread), async ones on the pool, with every reply delivered on the main thread.
#include <functional>

#include "command_registry.hpp"
#include "worker_pool.hpp"

namespace miravel {

using MainPoster = std::function<void(std::function<void()>)>;
using Reply = std::function<void(const CommandResult&)>;

class CommandDispatcher {
 public:
  CommandDispatcher(const CommandRegistry& registry, MainPoster post_to_main,
                    unsigned pool_threads = 4);

  // Every call is answered exactly once, including async ones refused after Stop().
  void Dispatch(const std::string& name, const json& args, Reply reply);

  // Finishes the async work already accepted and refuses more (shutdown).
  void Stop() { pool_.Stop(); }

  static std::string Refused(const std::string& name);

 private:
  const CommandRegistry& registry_;
  MainPoster post_;
  WorkerPool pool_;
};

}  // namespace miravel
