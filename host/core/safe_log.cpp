/*
 * Makes client-supplied text fit for one log line and limits how many such lines are written.
 * EscapeForLog walks the input one UTF-8 sequence at a time using DecodeUtf8, hex-escaping invalid
 * bytes and every code point Unsafe names. RateLimitedLog counts lines per window and turns the
 * overflow into a single summary line through Flush.
 */
#include "safe_log.hpp"

namespace miravel {

namespace {

void AppendHex(std::string& out, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : bytes) {
    out += "\\x";
    // The high nibble comes first, then the low one, so byte 0x1b becomes "\x1b".
    out += hex[c >> 4];
    out += hex[c & 15];
  }
}

// Length of the well-formed UTF-8 sequence at the start of `s` and its code
// point; 0 when it is not one (overlong, surrogate, out of range, cut short).
std::size_t DecodeUtf8(std::string_view s, char32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t len = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2, cp = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3, cp = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  // The min check rejects overlong forms, such as e0 80 80 for U+0000. Surrogate code points are
  // not valid in UTF-8.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

bool Unsafe(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x200e || cp == 0x200f || cp == 0x2028 ||
         cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string EscapeForLog(std::string_view text, std::size_t max_bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = DecodeUtf8(text.substr(i), cp);
    const bool valid = len > 0;
    // An invalid byte is consumed alone, so decoding resumes at the very next byte.
    if (!valid) len = 1;
    if (i + len > max_bytes) break;  // never cut inside a character
    const std::string_view piece = text.substr(i, len);
    if (!valid || Unsafe(cp)) {
      AppendHex(out, piece);
    } else if (cp == '\\') {
      out += "\\\\";
    } else {
      out += piece;
    }
    i += len;
  }
  // For example, 300 ASCII bytes with the default 256 keep 256 and append "...(+44 bytes)".
  if (i < text.size()) out += "...(+" + std::to_string(text.size() - i) + " bytes)";
  return out;
}

RateLimitedLog::RateLimitedLog(Sink sink, std::string prefix, unsigned max_lines,
                               Clock::duration window)
    : sink_(std::move(sink)), prefix_(std::move(prefix)), max_lines_(max_lines), window_(window) {}

bool RateLimitedLog::Write(Clock::time_point now, const std::string& text) {
  // The window opens at the first Write. It reopens when a line arrives window_ or more after that
  // start, not on a fixed grid.
  if (!started_ || now - window_start_ >= window_) {
    started_ = true;
    window_start_ = now;
    written_in_window_ = 0;
  }
  if (written_in_window_ >= max_lines_) {
    ++suppressed_;
    return false;
  }
  // The count of lines suppressed earlier goes out just before the next line that is actually
  // written, so the summary lands in order.
  Flush();
  ++written_in_window_;
  sink_(prefix_ + text);
  return true;
}

void RateLimitedLog::Flush() {
  if (suppressed_ == 0) return;
  sink_(prefix_ + "... " + std::to_string(suppressed_) +
        (suppressed_ == 1 ? " line suppressed" : " lines suppressed"));
  suppressed_ = 0;
}

}  // namespace miravel
