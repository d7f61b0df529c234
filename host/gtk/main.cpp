/*
 * Parses the arguments, answers help and version requests, and refuses to start when the embedded
 * page fails its check. Otherwise it runs the serve mode or the desktop application.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "../core/asset_table.hpp"
#include "../core/build_version.hpp"
#include "../core/options.hpp"
#include "../core/startup_check.hpp"
#include "desktop_app.hpp"
#include "serve.hpp"

int main(int argc, char** argv) {
  using namespace miravel;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseOptions(args);
  if (parsed.error) {
    std::fprintf(stderr, "miravel: %s\n%s", parsed.error->c_str(), UsageText().c_str());
    // Bad arguments exit with status 2 after the error and the usage text.
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::printf("Miravel %s\n", std::string(CurrentBuildVersion().version).c_str());
    return 0;
  }
  if (auto err = CheckEmbeddedAssets(BuiltinAssets())) {
    std::fprintf(stderr, "miravel: failed to build the application: %s\n", err->c_str());
    // Exit status 101 marks a build whose embedded page cannot be served.
    return 101;
  }
  if (parsed.options.serve) return gtk::RunServe(parsed.options);
  return gtk::RunDesktop(parsed.options, argv[0]);
}
