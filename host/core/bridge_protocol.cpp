/*
 * Produces both halves of the page bridge around one launch token. The injected script posts {t,
 * cmd, args} through the qvu message handler and keeps event listeners. The parser accepts only
 * messages that carry that token and a string command. The delivery script hands host events back
 * through the page's emit, which drops any call whose token differs.
 */
#include "bridge_protocol.hpp"

#include <random>

namespace miravel {

// 32 hex digits, each the low four bits of one random_device draw, giving 128 random bits per
// launch.
std::string NewBridgeToken() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += hex[rd() & 15u];
  return t;
}

// The script does nothing when the handler is absent or the bridge already exists. Both globals
// are defined non-writable. emit copies each listener set before calling, so a callback may
// unsubscribe mid-delivery, and each callback's exception is only logged.
std::string BridgeUserScript(const std::string& token) {
  const std::string tok = json(token).dump();
  const std::string handler = json(std::string(kBridgeHandler)).dump();
  // The handler name and the token go in as JSON literals, so neither can break the script.
  return R"JS((() => {
  const hs = window.webkit && window.webkit.messageHandlers;
  const h = hs && hs[)JS" +
         handler + R"JS(];
  if (!h || window.__QVU_BRIDGE__) return;
  const post = h.postMessage.bind(h);
  const token = )JS" +
         tok + R"JS(;
  const listeners = new Map();
  const emit = (t, name, payload) => {
    if (t !== token) return;
    const set = listeners.get(name);
    if (!set) return;
    for (const cb of [...set]) { try { cb(payload); } catch (e) { console.error('[qvu][bridge]', e); } }
  };
  const bridge = Object.freeze({
    invoke(cmd, args) { return post({ t: token, cmd: String(cmd), args: args == null ? {} : args }); },
    listen(name, cb) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, set = new Set());
      set.add(cb);
      return () => { set.delete(cb); };
    },
  });
  Object.defineProperty(window, '__QVU_BRIDGE__', { value: bridge });
  Object.defineProperty(window, '__QVU_BRIDGE_EMIT__', { value: emit });
})();
)JS";
}

// Unknown keys are ignored; absent args become an empty object, while present args pass through
// unchecked for the registry to judge.
std::optional<BridgeCall> ParseBridgeMessage(const json& message, const std::string& token) {
  if (!message.is_object()) return std::nullopt;
  auto t = message.find("t");
  auto cmd = message.find("cmd");
  if (t == message.end() || !t->is_string() || t->get<std::string>() != token) return std::nullopt;
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  BridgeCall call{cmd->get<std::string>(), json::object()};
  if (auto a = message.find("args"); a != message.end()) call.args = *a;
  return call;
}

// The payload is dumped compactly without ASCII escaping, and invalid UTF-8 in it is replaced
// instead of raising an exception.
std::string EventDeliveryScript(const std::string& token, const std::string& event,
                                const json& payload) {
  // dump() escapes quotes and control characters, so no text can break out.
  return "window.__QVU_BRIDGE_EMIT__ && window.__QVU_BRIDGE_EMIT__(" + json(token).dump() + "," +
         json(event).dump() + "," + payload.dump(-1, ' ', false, json::error_handler_t::replace) +
         ");";
}

}  // namespace miravel
