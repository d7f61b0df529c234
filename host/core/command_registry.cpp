/*
 * Keeps commands in a map by exact name, checks a call's JSON arguments against each command's
 * declared list, and runs the body on the calling thread. Invoke is the single path: lookup, then
 * argument checks, then the body. Any std::exception from the body becomes an error answer, so a
 * body only sees arguments whose declared types matched.
 */
#include "command_registry.hpp"

#include <exception>

namespace miravel {

namespace {

const char* TypeName(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::Array: return "an array";
    case ArgType::StringArray: return "an array of strings";
    case ArgType::Object: return "an object";
  }
  return "a value";
}

// StringArray checks every element; an empty array passes.
bool Matches(ArgType t, const json& v) {
  switch (t) {
    case ArgType::String: return v.is_string();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::Number: return v.is_number();
    case ArgType::Array: return v.is_array();
    case ArgType::StringArray:
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (!e.is_string()) return false;
      }
      return true;
    case ArgType::Object: return v.is_object();
  }
  return false;
}

// e.g. "invalid args `text` for command `clipboard_write_text`: expected a string".
std::string ArgError(const std::string& cmd, const std::string& arg, const std::string& why) {
  return "invalid args `" + arg + "` for command `" + cmd + "`: " + why;
}

}  // namespace

// Absent and null both give nullopt; a value of another type makes get throw, which Invoke turns
// into an error answer.
std::optional<double> Args::OptNumber(const std::string& name) const {
  auto it = obj_.find(name);
  if (it == obj_.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> Args::OptBoolean(const std::string& name) const {
  auto it = obj_.find(name);
  if (it == obj_.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> Args::OptString(const std::string& name) const {
  auto it = obj_.find(name);
  if (it == obj_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool CommandRegistry::Register(Command cmd) {
  // Empty names, empty bodies and duplicate names are refused, and the first registration of a
  // name stays.
  if (cmd.name.empty() || !cmd.body || commands_.count(cmd.name)) return false;
  // The name is copied first because cmd is moved in the same call.
  std::string name = cmd.name;
  commands_.emplace(std::move(name), std::move(cmd));
  return true;
}

const Command* CommandRegistry::Find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::Names() const {
  std::vector<std::string> out;
  // The map is ordered, so names come out sorted.
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

std::string CommandRegistry::NotFound(const std::string& name) {
  return "command " + name + " not found";
}

std::optional<std::string> CommandRegistry::CheckArgs(const Command& cmd, const json& args) {
  // Null counts as no arguments at all, and any other non-object is refused; undeclared keys are
  // never checked, so extra keys pass.
  if (!args.is_object() && !args.is_null()) {
    return "invalid args for command `" + cmd.name + "`: expected an object of named arguments";
  }
  for (const auto& want : cmd.args) {
    const bool present = args.is_object() && args.contains(want.name);
    // A declared key that is present but null counts as missing.
    if (!present || args.at(want.name).is_null()) {
      if (want.optional) continue;
      return ArgError(cmd.name, want.name,
                      "command " + cmd.name + " missing required key " + want.name);
    }
    if (!Matches(want.type, args.at(want.name))) {
      return ArgError(cmd.name, want.name, std::string("expected ") + TypeName(want.type));
    }
  }
  return std::nullopt;
}

CommandResult CommandRegistry::Invoke(const std::string& name, const json& args) const {
  const Command* cmd = Find(name);
  if (!cmd) return CommandResult::Error(NotFound(name));
  if (auto err = CheckArgs(*cmd, args)) return CommandResult::Error(*err);
  // Args only holds a reference, so null args are swapped for this static empty object, which
  // outlives the call.
  static const json kEmpty = json::object();
  try {
    return cmd->body(Args(args.is_object() ? args : kEmpty));
  } catch (const std::exception& e) {
    // A command never takes the host down; its failure is the page's answer.
    return CommandResult::Error(name + ": " + e.what());
  }
}

}  // namespace miravel
