/*
 * Measures start-up time for benchmarks. After the first finished load it runs a script that
 * resolves on the next animation frame, then prints the milliseconds since the process started,
 * taken from /proc and the boot-time clock.
 */
#include "first_frame.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace miravel::gtk {

double MsSinceProcessStart() {
  // Field 22 of /proc/self/stat: start time in clock ticks after boot.
  std::ifstream f("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The process name in parentheses may hold spaces, so fields are counted from the last ')'; the
  // text two characters after it begins with field 3.
  const auto close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  // Start ticks become milliseconds through the clock tick rate, e.g. 250 ticks at 100 per second
  // is 2500 ms after boot.
  return now_ms - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

namespace {

void OnFrame(GObject* view, GAsyncResult* res, gpointer) {
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  if (v) g_object_unref(v);
  std::fprintf(stderr, "[qvu] first-frame-ms %.1f\n", MsSinceProcessStart());
  std::fflush(stderr);
}

void OnLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnecting right away means only the first finished load is reported.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(OnLoad), nullptr);
  webkit_web_view_evaluate_javascript(view, "new Promise((r) => requestAnimationFrame(() => r(1)))",
                                      -1, nullptr, nullptr, nullptr, OnFrame, nullptr);
}

}  // namespace

void ReportFirstFrameIfAsked(WebKitWebView* view) {
  if (!std::getenv("MIRAVEL_REPORT_FIRST_FRAME")) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoad), nullptr);
}

}  // namespace miravel::gtk
