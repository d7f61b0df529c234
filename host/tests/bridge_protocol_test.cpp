/*
 * Tests the bridge helpers. A message counts only with the launch token and a string command.
 * Generated scripts must embed outside text as quoted JSON literals that cannot end the emitter
 * call.
 */
#include "bridge_protocol.hpp"

#include <gtest/gtest.h>

using namespace miravel;

TEST(BridgeProtocol, AcceptsOnlyTheLaunchToken) {
  const std::string token = NewBridgeToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, NewBridgeToken());
  auto ok =
      ParseBridgeMessage({{"t", token}, {"cmd", "grant_dir"}, {"args", {{"dir", "/a"}}}}, token);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->cmd, "grant_dir");
  EXPECT_EQ(ok->args["dir"], "/a");
  EXPECT_FALSE(ParseBridgeMessage({{"t", "guess"}, {"cmd", "grant_dir"}}, token));
  EXPECT_FALSE(ParseBridgeMessage({{"cmd", "grant_dir"}}, token));
  // A command that is not a string is refused like a wrong or missing token.
  EXPECT_FALSE(ParseBridgeMessage({{"t", token}, {"cmd", 3}}, token));
  EXPECT_FALSE(ParseBridgeMessage("grant_dir", token));
}

TEST(BridgeProtocol, EventScriptCannotBeBrokenOutOf) {
  const std::string s =
      EventDeliveryScript("tok", "qvu-bookmark-open", {{"url", "\");alert(1);//\u2028"}});
  const std::string head =
      R"(window.__QVU_BRIDGE_EMIT__ && window.__QVU_BRIDGE_EMIT__("tok","qvu-bookmark-open",)";
  // The script must open with the guarded call to the page's emitter, with token and event name
  // quoted, carry the hostile text escaped, and end with ");".
  EXPECT_EQ(s.rfind(head, 0), 0u);
  EXPECT_NE(s.find(R"(\");alert(1);//)"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 2), ");");
}

TEST(BridgeProtocol, UserScriptEmbedsTokenAsLiteral) {
  const std::string s = BridgeUserScript("abc\"def");
  EXPECT_NE(s.find(R"(const token = "abc\"def";)"), std::string::npos);
  EXPECT_NE(s.find("__QVU_BRIDGE__"), std::string::npos);
}
