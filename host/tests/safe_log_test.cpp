/*
 * Tests EscapeForLog, which rewrites text so a log line holds no terminal control bytes, line
 * breaks, malformed UTF-8 or backslashes that could pass for escapes. Rejected bytes become \xNN
 * one at a time, valid multi-byte characters pass through, and long text is cut with a count of
 * the dropped bytes. A seeded fuzz loop checks that no control byte or C1 control survives.
 * RateLimitedLog is driven with explicit time points so its windows are exact.
 */
#include "safe_log.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace miravel;
using namespace std::chrono_literals;

TEST(EscapeForLog, EscapesWhatCouldSteerTheTerminalOrForgeLines) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/boards/ws_1?x=1", "/boards/ws_1?x=1"},
      {"/a\x1b[31mRED", "/a\\x1b[31mRED"},
      {"/x\nFAKE line\r", "/x\\x0aFAKE line\\x0d"},
      {std::string("/n\0\t\x7f", 5), "/n\\x00\\x09\\x7f"},
      {"/c1\xc2\x9b[31m", "/c1\\xc2\\x9b[31m"},  // U+009B, a terminal's CSI
      {"/bidi\xe2\x80\xaegpj.exe", "/bidi\\xe2\\x80\\xaegpj.exe"},
      {"/sep\xe2\x80\xa8x", "/sep\\xe2\\x80\\xa8x"},
      {"/画布/\xf0\x9f\x8e\xa8", "/画布/\xf0\x9f\x8e\xa8"},
      {"/bad\xff", "/bad\\xff"},
      {"/overlong\xc0\xaf", "/overlong\\xc0\\xaf"},
      {"/surrogate\xed\xa0\x80", "/surrogate\\xed\\xa0\\x80"},
      {"/cut\xe4\xb8", "/cut\\xe4\\xb8"},
      {"/a\\x41", "/a\\\\x41"},  // a literal backslash cannot pass for an escape
  };
  // Each byte of a rejected sequence gets its own escape, e.g. the two bytes of "\xc0\xaf" become
  // two.
  for (const auto& c : cases) EXPECT_EQ(EscapeForLog(c.in), c.out) << c.out;
}

TEST(EscapeForLog, CutsLongTextAtACharacterBoundary) {
  // 300 bytes cut at 256 report 44 dropped. 255 bytes plus a 3-byte character and "z": the
  // character would cross 256, so the cut falls at 255 and 3+1=4 bytes are reported. Exactly 256
  // is not cut.
  EXPECT_EQ(EscapeForLog(std::string(300, 'a'), 256), std::string(256, 'a') + "...(+44 bytes)");
  EXPECT_EQ(EscapeForLog(std::string(255, 'a') + "中z", 256),
            std::string(255, 'a') + "...(+4 bytes)");
  EXPECT_EQ(EscapeForLog(std::string(256, 'a'), 256), std::string(256, 'a'));
}

TEST(EscapeForLog, NoInputLeavesAControlByteInTheLine) {
  // The fixed seed makes every run see the same 2000 strings of up to 39 random bytes.
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    std::string in(rng() % 40, '\0');
    for (auto& ch : in) ch = static_cast<char>(rng() & 0xff);
    const std::string out = EscapeForLog(in);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto b = static_cast<unsigned char>(out[i]);
      ASSERT_FALSE(b < 0x20 || b == 0x7f) << "byte " << int(b) << " in " << out;
      // 0xc2 followed by 0x80..0x9f would encode a C1 control, which must also come out escaped.
      if (b == 0xc2 && i + 1 < out.size()) {
        const auto next = static_cast<unsigned char>(out[i + 1]);
        ASSERT_FALSE(next >= 0x80 && next <= 0x9f) << out;
      }
    }
  }
}

TEST(RateLimitedLog, WritesAtMostNPerWindowThenOneSuppressedCount) {
  std::vector<std::string> lines;
  // Prefix "[t] " and at most 3 lines per window.
  RateLimitedLog log([&](const std::string& l) { lines.push_back(l); }, "[t] ", 3);
  const auto t0 = RateLimitedLog::Clock::time_point{} + 10s;
  int written = 0;
  // 50 writes 10 ms apart; only the first 3 are written and the other 47 are held as a count.
  for (int i = 0; i < 50; ++i) written += log.Write(t0 + i * 10ms, "line " + std::to_string(i));
  EXPECT_EQ(written, 3);
  EXPECT_EQ(log.Pending(), 47u);
  // At 1 s the count line is written before "later" without using one of the window's three slots,
  // so "later", "x" and "x" all pass.
  EXPECT_TRUE(log.Write(t0 + 1s, "later"));  // a new window: the count comes first
  EXPECT_TRUE(log.Write(t0 + 1s, "x"));
  EXPECT_TRUE(log.Write(t0 + 1s, "x"));
  EXPECT_FALSE(log.Write(t0 + 1s, "x"));
  // Writes the pending count in the singular form, "1 line suppressed"; the second Flush has
  // nothing to write.
  log.Flush();
  log.Flush();  // nothing left to report
  EXPECT_TRUE(log.Write(t0 + 2s, "quiet"));
  const std::vector<std::string> want = {
      "[t] line 0", "[t] line 1", "[t] line 2", "[t] ... 47 lines suppressed",
      "[t] later",  "[t] x",      "[t] x",      "[t] ... 1 line suppressed",
      "[t] quiet"};
  EXPECT_EQ(lines, want);
}
