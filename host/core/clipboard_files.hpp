#pragma once
// What the clipboard commands decide without a clipboard: the type of a copied
// file (by content, then by name), file addresses to paths, Base64, and the
// file answer with its size limit.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace miravel {

inline constexpr std::uint64_t kClipFileMax = 50331648;  // 48 MiB

// The image type of a file from its first bytes (used only when there are at
// least 12), else from its name's extension; "" when it is not a picture.
std::string SniffImageMime(std::string_view head, std::string_view name);

// A local path from a "file:" address (percent-decoded; host empty or
// "localhost"); nullopt for any other address.
std::optional<std::string> PathFromFileUri(std::string_view uri);

// The entries of a text/uri-list (comments and blank lines skipped).
std::vector<std::string> ParseUriList(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is skipped. Sets `error` on bad input.
std::optional<std::string> Base64Decode(std::string_view text, std::string& error);

std::string TooLargeMessage(std::uint64_t size);

// The first copied path that is an existing regular file with a picture type:
// {name, mime, size} and its bytes; null when none is; an error text when that
// file is too large or cannot be read.
struct ClipFileAnswer {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  std::string bytes;
};
ClipFileAnswer ReadCopiedImageFile(const std::vector<std::string>& paths,
                                   std::uint64_t max = kClipFileMax);

}  // namespace miravel
