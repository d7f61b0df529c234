/*
 * Turns the argument list into Options. It stops at the first bad --port, returning the options
 * gathered so far together with an error text. UsageText gives the matching help.
 */
#include "options.hpp"

#include <charconv>

namespace miravel {

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--serve") {
      out.options.serve = true;
    } else if (a == "--automation") {
      out.options.automation = true;
    } else if (a == "--version") {
      out.options.version = true;
    } else if (a == "--help" || a == "-h") {
      out.options.help = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      std::string v;
      if (a == "--port") {
        if (i + 1 >= args.size()) return {out.options, "--port needs a number"};
        v = args[++i];
      } else {
        v = a.substr(7);
      }
      int port = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      // The whole value must be decimal digits that form a number from 1 to 65535. "80x" fails
      // because parsing stops before the x, while "0" and "70000" fail the range check.
      if (ec != std::errc() || p != v.data() + v.size() || port < 1 || port > 65535) {
        return {out.options, "invalid port: " + v};
      }
      out.options.port = port;
    } else {
      // Desktop launchers may pass files or URIs; a second launch ignores them anyway.
      continue;
    }
  }
  return out;
}

std::string UsageText() {
  return "Usage: miravel [--serve [--port N]] [--automation] [--version]\n"
         "  --serve       serve the web build on http://127.0.0.1:30092 (no window)\n"
         "  --port N      port for --serve\n"
         "  --automation  allow WebDriver to drive the window (tests)\n";
}

}  // namespace miravel
