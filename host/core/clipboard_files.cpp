/*
 * Helpers the clipboard commands run without a clipboard. A copied file's picture type is sniffed
 * from its leading bytes, else from its extension. file: addresses become local paths, uri-list
 * text is split into entries, and Base64 is encoded and decoded with the standard alphabet.
 * ReadCopiedImageFile walks copied paths and reads the first picture within the size limit.
 */
#include "clipboard_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace miravel {

namespace {

// Answers false instead of reading past the end, e.g. at=8 with a 10-byte string and a 4-byte
// pattern.
bool StartsAt(std::string_view s, std::size_t at, std::string_view what) {
  return s.size() >= at + what.size() && s.substr(at, what.size()) == what;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Needs at least 12 bytes, the most any check here reads (WEBP at offset 8 plus four); shorter
// heads fall back to the name. Any ftyp brand other than avif or avis answers HEIC.
std::string MimeByContent(std::string_view h) {
  if (h.size() < 12) return "";
  if (StartsAt(h, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsAt(h, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (StartsAt(h, 0, "GIF87a") || StartsAt(h, 0, "GIF89a")) return "image/gif";
  if (StartsAt(h, 0, "RIFF") && StartsAt(h, 8, "WEBP")) return "image/webp";
  if (StartsAt(h, 0, "BM")) return "image/bmp";
  if (StartsAt(h, 0, std::string_view("II*\0", 4)) || StartsAt(h, 0, std::string_view("MM\0*", 4)))
    return "image/tiff";
  if (StartsAt(h, 4, "ftyp")) {
    return StartsAt(h, 8, "avif") || StartsAt(h, 8, "avis") ? "image/avif" : "image/heic";
  }
  return "";
}

// Takes the text after the last dot, case-insensitively, so "Photo.JPG" gives image/jpeg; a name
// without a dot or with an unlisted extension gives "".
std::string MimeByName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string ext = Lower(name.substr(dot + 1));
  static const std::array<std::pair<const char*, const char*>, 13> kTable{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"avif", "image/avif"},
      {"heic", "image/heic"},
      {"heif", "image/heic"},
      {"svg", "image/svg+xml"},
  }};
  for (const auto& [e, m] : kTable)
    if (ext == e) return m;
  return "";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Invalid UTF-8 bytes become U+FFFD, so the name is valid JSON text.
std::string ValidUtf8(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the sequence length (110xxxxx → 2, 1110xxxx → 3, 11110xxx → 4); a stray
    // continuation byte or a lead byte 11111xxx gets 0 and is replaced.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // A sequence cut off by the end of the string, or with a following byte outside 10xxxxxx,
    // costs only its lead byte, and scanning resumes at the next byte.
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string SniffImageMime(std::string_view head, std::string_view name) {
  std::string m = MimeByContent(head);
  return m.empty() ? MimeByName(name) : m;
}

std::optional<std::string> PathFromFileUri(std::string_view uri) {
  if (uri.size() < 7 || Lower(uri.substr(0, 7)) != "file://") return std::nullopt;
  std::string_view rest = uri.substr(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = Lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A percent sign not followed by two hex digits is kept literally; an unescaped ? or # ends
    // the path, so query and fragment are dropped.
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
        HexValue(rest[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      break;
    } else {
      out += rest[i];
    }
  }
  // A decoded %00 would cut the path short when it is passed to C file calls, so such an address
  // is refused.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::vector<std::string> ParseUriList(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  // Trailing CR and spaces are trimmed so CRLF lists parse, leading spaces are skipped, and lines
  // that are blank or start with # are dropped.
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    out.push_back(line.substr(start));
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  static const char* kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  // One or two leftover bytes are padded out to four characters, e.g. "ab" (0x61 0x62) gives v =
  // 0x616200 and "YWI=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlpha[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, std::string& error) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
  if (clean.size() % 4 != 0) {
    error = "base64: length is not a multiple of 4";
    return std::nullopt;
  }
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      // '=' is accepted only in the third or fourth slot of the last group; after one, any non-'='
      // character is an error, and each '=' drops one output byte.
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = pad ? -1 : value(c);
      if (v[k] < 0) {
        error = "base64: invalid character at " + std::to_string(i + k);
        return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 255);
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

// Sizes show whole MB by integer division, e.g. 52428800 bytes reads 50 and the limit reads 48.
std::string TooLargeMessage(std::uint64_t size) {
  return "图片文件太大（" + std::to_string(size / 1048576) + " MB，上限 " +
         std::to_string(kClipFileMax / 1048576) + " MB）：请先压缩，或直接把它拖进画布";
}

// Paths that are empty, missing, not regular, unopenable or not pictures are skipped. The first
// picture found ends the search, even when it is too large; that case answers an error rather than
// trying the next path.
ClipFileAnswer ReadCopiedImageFile(const std::vector<std::string>& paths, std::uint64_t max) {
  for (const std::string& path : paths) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string head(16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const std::string mime = SniffImageMime(head, BaseName(path));
    if (mime.empty()) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max) return {false, nullptr, TooLargeMessage(size), {}};
    // The 16-byte header read may have set eof on a short file, so the state is cleared before
    // seeking back to read the whole file.
    in.clear();
    in.seekg(0);
    std::string bytes;
    bytes.resize(size);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // errno is read at once so the message names the cause of the failed read, or says "short
    // read" when none is set.
    if (!in || static_cast<std::uint64_t>(in.gcount()) != size) {
      const int err = errno;
      return {false,
              nullptr,
              std::string("读取图片文件失败：") + (err ? std::strerror(err) : "short read"),
              {}};
    }
    // The base name is made valid UTF-8 for the JSON answer; an empty name falls back to
    // clipboard.png.
    std::string name = ValidUtf8(BaseName(path));
    if (name.empty()) name = "clipboard.png";
    return {true, {{"name", name}, {"mime", mime}, {"size", size}}, {}, std::move(bytes)};
  }
  return {true, nullptr, {}, {}};
}

}  // namespace miravel
