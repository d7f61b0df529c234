#pragma once
// The page side of the script bridge and the message format both halves speak.
// Every message carries a per-launch token that only the top frame's injected
// script knows, so frames or scripts that did not get it cannot call commands.
#include <optional>
#include <string>
#include <string_view>

#include "command_registry.hpp"

namespace miravel {

inline constexpr std::string_view kBridgeHandler = "qvu";

struct BridgeCall {
  std::string cmd;
  json args;
};

// A fresh random token (hex) for one launch.
std::string NewBridgeToken();

// The script injected at document start into the main view's top frame.
std::string BridgeUserScript(const std::string& token);

// Decodes a message posted by the page; nullopt when it is malformed or
// its token is wrong (the caller rejects it without running anything).
std::optional<BridgeCall> ParseBridgeMessage(const json& message, const std::string& token);

// Script that delivers one event to the page's dispatcher.
std::string EventDeliveryScript(const std::string& token, const std::string& event,
                                const json& payload);

}  // namespace miravel
