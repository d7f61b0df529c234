#pragma once
// The stderr line for a request path that fell back to index.html: escaped,
// and limited per second with the rest counted, since any client can send them.
#include <glib.h>

#include "../core/safe_log.hpp"

namespace miravel::gtk {

class RequestLog {
 public:
  RequestLog();
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Main thread only.
  void Fallback(const char* path);

 private:
  static gboolean OnFlush(gpointer self);

  RateLimitedLog log_;
  guint flush_source_ = 0;
};

}  // namespace miravel::gtk
