#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace miravel {

// Sends a named event to every listener of the page. Backends deliver in
// order; callers may emit from any thread.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void Emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace miravel
