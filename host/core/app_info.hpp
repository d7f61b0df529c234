#pragma once
// Fixed facts about the application; the build version comes from the
// generated asset file so the page and the host can never disagree.
#include <string_view>

namespace miravel {

inline constexpr std::string_view kAppId = "io.github.miravel.Workbench";
static_assert(kAppId.size() == 27);
inline constexpr std::string_view kProductName = "Miravel";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr int kMainWidth = 1440;
inline constexpr int kMainHeight = 900;
inline constexpr int kMinWidth = 1024;
inline constexpr int kMinHeight = 640;
inline constexpr std::string_view kScheme = "qvu";
inline constexpr std::string_view kAppOrigin = "qvu://app";
inline constexpr std::string_view kEntryUrl = "qvu://app/index.html";
inline constexpr int kServePort = 30092;

struct BuildVersion {
  std::string_view version;          // "v3.26.154+abcdef0"
  std::string_view package_version;  // "3.26.154"
  std::string_view commit;           // "abcdef0"
};

}  // namespace miravel
