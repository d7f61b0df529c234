#pragma once
// Named host commands: exact-name dispatch and per-argument JSON decoding.
// A call whose arguments do not decode never reaches the command body.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace miravel {

using json = nlohmann::json;

enum class ArgType { String, Boolean, Number, Array, StringArray, Object };
enum class CommandKind { Sync, Async };

struct ArgSpec {
  std::string name;
  ArgType type;
  bool optional = false;  // optional arguments accept absence and null
};

// A command's answer: a JSON value, or an error text for the page.
struct CommandResult {
  bool ok = true;
  json value;
  std::string error;

  static CommandResult Value(json v) { return {true, std::move(v), {}}; }
  static CommandResult Error(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Decoded arguments; accessors are only valid for names the command declares.
class Args {
 public:
  explicit Args(const json& obj) : obj_(obj) {}
  std::string String(const std::string& name) const { return obj_.at(name).get<std::string>(); }
  double Number(const std::string& name) const { return obj_.at(name).get<double>(); }
  bool Boolean(const std::string& name) const { return obj_.at(name).get<bool>(); }
  const json& Raw(const std::string& name) const { return obj_.at(name); }
  std::vector<std::string> Strings(const std::string& name) const {
    return obj_.at(name).get<std::vector<std::string>>();
  }
  std::optional<double> OptNumber(const std::string& name) const;
  std::optional<bool> OptBoolean(const std::string& name) const;
  std::optional<std::string> OptString(const std::string& name) const;

 private:
  const json& obj_;
};

using CommandBody = std::function<CommandResult(const Args&)>;

struct Command {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::vector<ArgSpec> args;
  CommandBody body;
};

class CommandRegistry {
 public:
  // Registering a name twice is a programming error; the second one is refused.
  bool Register(Command cmd);
  const Command* Find(const std::string& name) const;
  std::vector<std::string> Names() const;

  // Checks the arguments against the command's declared ones; an empty answer means valid.
  static std::optional<std::string> CheckArgs(const Command& cmd, const json& args);

  // Finds, checks and runs a command on the calling thread.
  CommandResult Invoke(const std::string& name, const json& args) const;

  static std::string NotFound(const std::string& name);

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace miravel
