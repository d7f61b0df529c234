#pragma once
// Command-line options of the host program.
#include <optional>
#include <string>
#include <vector>

namespace miravel {

struct Options {
  bool serve = false;       // the web build over loopback HTTP, no window
  int port = 0;             // 0: the default port
  bool automation = false;  // WebDriver may drive the main view (tests only)
  bool version = false;
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::optional<std::string> error;
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace miravel
