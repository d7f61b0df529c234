#pragma once
// Log lines built from what a client sent: such text must not steer the
// terminal or forge lines, and a flood of requests must not flood the log.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace miravel {

// `text` made safe for one log line: control characters (C0, DEL, C1), line and
// paragraph separators, bidirectional overrides and bytes that are not UTF-8
// become \xNN per byte, a backslash becomes "\\"; other UTF-8 is kept. Past
// `max_bytes` of input the rest is cut and its length given as "...(+N bytes)".
std::string EscapeForLog(std::string_view text, std::size_t max_bytes = 256);

// Writes at most `max_lines` lines per window; later lines of that window are
// counted and reported as one "... N lines suppressed" line when writing resumes
// or on Flush(). Used from one thread.
class RateLimitedLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const std::string& line)>;

  RateLimitedLog(Sink sink, std::string prefix, unsigned max_lines,
                 Clock::duration window = std::chrono::seconds(1));

  // True when the line was written, false when it was only counted.
  bool Write(Clock::time_point now, const std::string& text);
  // Reports the lines counted and not yet reported, if any.
  void Flush();
  std::uint64_t Pending() const { return suppressed_; }

 private:
  Sink sink_;
  std::string prefix_;
  unsigned max_lines_;
  Clock::duration window_;
  bool started_ = false;
  Clock::time_point window_start_{};
  unsigned written_in_window_ = 0;
  std::uint64_t suppressed_ = 0;
};

}  // namespace miravel
