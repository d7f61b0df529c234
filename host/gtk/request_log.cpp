#include "request_log.hpp"

#include <cstdio>

namespace miravel::gtk {

namespace {

constexpr unsigned kLinesPerSecond = 20;

void ToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

RequestLog::RequestLog() : log_(ToStderr, "[qvu][assets] ", kLinesPerSecond) {}

RequestLog::~RequestLog() {
  if (flush_source_) g_source_remove(flush_source_);
  log_.Flush();
}

void RequestLog::Fallback(const char* path) {
  const std::string line = EscapeForLog(path ? path : "") + " -> /index.html";
  if (log_.Write(RateLimitedLog::Clock::now(), line) || flush_source_) return;
  // A burst's count is reported a second later even when no request follows it.
  flush_source_ = g_timeout_add_seconds(1, OnFlush, this);
}

gboolean RequestLog::OnFlush(gpointer self) {
  auto* me = static_cast<RequestLog*>(self);
  me->flush_source_ = 0;
  me->log_.Flush();
  return G_SOURCE_REMOVE;
}

}  // namespace miravel::gtk
