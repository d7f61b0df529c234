#pragma once
// Start-up measurement for benchmarks: when MIRAVEL_REPORT_FIRST_FRAME is set,
// prints the milliseconds from process start to the page's first animation
// frame after it has loaded. Off otherwise.
#include <webkit2/webkit2.h>

namespace miravel::gtk {

double MsSinceProcessStart();
void ReportFirstFrameIfAsked(WebKitWebView* view);

}  // namespace miravel::gtk
