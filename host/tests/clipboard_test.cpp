/*
 * Tests the clipboard helpers and the clipboard commands the page invokes. Image type detection,
 * file-address parsing, Base64 and picking an image file from copied paths are checked directly,
 * some of them against real files in a temporary directory. The commands run through a
 * CommandRegistry over a FakeClipboard. Image bytes come back through FetchedRoutes rather than
 * inside the JSON answer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "clipboard_commands.hpp"
#include "clipboard_files.hpp"

using namespace miravel;
namespace fs = std::filesystem;

namespace {

// Builds a byte string and pads it with zeros up to pad, so headers are long enough to judge by
// content: Bytes({'B','M'}) gives twelve bytes.
std::string Bytes(std::initializer_list<int> b, std::size_t pad = 12) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  while (s.size() < pad) s += '\0';
  return s;
}

struct TempDir {
  fs::path dir;
  TempDir() {
    char tmpl[] = "/tmp/qvu-clip-XXXXXX";
    // mkdtemp rewrites the Xs in place, so the template must be a writable array.
    dir = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

// A clipboard that answers what the test put on it.
struct FakeClipboard : ClipboardAccess {
  std::optional<std::string> text;
  std::optional<ClipImage> image;
  std::vector<std::string> paths;
  std::string written_image;
  // A non-empty fail makes the text reads, the text writes and the image reads report it, while
  // file paths and image writes ignore it.
  std::string fail;
  bool ReadText(std::optional<std::string>& t, std::string& e) override {
    // The comma expression stores the message and yields false in one statement.
    if (!fail.empty()) return e = fail, false;
    t = text;
    return true;
  }
  bool WriteText(const std::string& t, std::string& e) override {
    if (!fail.empty()) return e = fail, false;
    text = t;
    return true;
  }
  bool ReadImage(std::optional<ClipImage>& i, std::string& e) override {
    if (!fail.empty()) return e = fail, false;
    i = image;
    return true;
  }
  bool ReadFilePaths(std::vector<std::string>& p, std::string&) override {
    p = paths;
    return true;
  }
  bool WriteImage(const std::string& bytes, std::string&) override {
    written_image = bytes;
    return true;
  }
};

}  // namespace

TEST(ClipboardFiles, SniffsByContentFirstThenByExtension) {
  // The PNG bytes are named a.jpg and the AVIF bytes a.heic, so content must win over the
  // extension.
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"image/png", {Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}), "a.jpg"}},
      {"image/jpeg", {Bytes({0xff, 0xd8, 0xff}), "a"}},
      {"image/gif", {Bytes({'G', 'I', 'F', '8', '9', 'a'}), "a"}},
      {"image/webp", {Bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}), "a"}},
      {"image/bmp", {Bytes({'B', 'M'}), "a"}},
      {"image/tiff", {Bytes({'M', 'M', 0, '*'}), "a"}},
      {"image/avif", {Bytes({0, 0, 0, 0, 'f', 't', 'y', 'p', 'a', 'v', 'i', 's'}), "a.heic"}},
      {"image/heic", {Bytes({0, 0, 0, 0, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1'}), "a"}},
  };
  for (const auto& [mime, c] : cases) EXPECT_EQ(SniffImageMime(c.first, c.second), mime) << mime;
  // Too short to judge by content: the name decides, in any case.
  EXPECT_EQ(SniffImageMime("\xff\xd8\xff\xe0\x00", "PHOTO.JPG"), "image/jpeg");
  // SVG is text with no magic bytes, so only the extension can name it.
  EXPECT_EQ(SniffImageMime("<svg/>", "x.svg"), "image/svg+xml");
  EXPECT_EQ(SniffImageMime("hello, world and more", "notes.txt"), "");
}

TEST(ClipboardFiles, FileAddressesBecomePathsOnlyWhenLocal) {
  EXPECT_EQ(PathFromFileUri("file:///tmp/a%20b%E5%9B%BE.png"), "/tmp/a b图.png");
  EXPECT_EQ(PathFromFileUri("file://localhost/x"), "/x");
  EXPECT_EQ(PathFromFileUri("file://server/share/x"), std::nullopt);
  EXPECT_EQ(PathFromFileUri("https://example.com/x.png"), std::nullopt);
  // An encoded NUL is refused rather than cutting the path short.
  EXPECT_EQ(PathFromFileUri("file:///a%00b"), std::nullopt);
  // Comment and blank lines are dropped, and both CRLF and LF end an entry.
  EXPECT_EQ(ParseUriList("# comment\r\nfile:///a\r\n\r\nfile:///b\n"),
            (std::vector<std::string>{"file:///a", "file:///b"}));
}

TEST(ClipboardFiles, Base64RoundTripsAndRefusesBadText) {
  std::string err;
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    // Lengths 0 to 4 cover every padding case, and the three raw bytes include NUL and 0xff.
    EXPECT_EQ(Base64Decode(Base64Encode(s), err), s);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Decode("not base64!", err), std::nullopt);
  EXPECT_FALSE(err.empty());
  // Padding in the middle of the text is refused as well.
  EXPECT_EQ(Base64Decode("Zm=9", err), std::nullopt);
}

TEST(ClipboardFiles, TakesTheFirstPictureFileSkippingOthers) {
  TempDir t;
  const std::string text = t.Write("notes.txt", "just some words, nothing more");
  const std::string heic =
      t.Write("photo.heic", Bytes({0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, 40));
  // A missing path, a directory and a text file are passed over before the HEIC file is taken.
  const auto r = ReadCopiedImageFile({"/no/such", t.dir.string(), text, heic});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["name"], "photo.heic");
  EXPECT_EQ(r.value["mime"], "image/heic");
  // pad 40 makes the file 40 bytes long, and both size and bytes report it.
  EXPECT_EQ(r.value["size"], 40);
  EXPECT_EQ(r.bytes.size(), 40u);
  // Only text files: nothing to paste.
  EXPECT_TRUE(ReadCopiedImageFile({text}).value.is_null());
}

TEST(ClipboardFiles, RefusesAFileAboveTheLimitWithItsSize) {
  TempDir t;
  const std::string big = t.Write("big.png", Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  fs::resize_file(big, 60ull * 1024 * 1024);  // sparse: no 60 MB written
  const auto r = ReadCopiedImageFile({big});
  EXPECT_FALSE(r.ok);
  // The refusal names the file's size in MB and the limit.
  EXPECT_EQ(r.error, "图片文件太大（60 MB，上限 48 MB）：请先压缩，或直接把它拖进画布");
}

TEST(ClipboardCommands, AnswerTheShapesThePageReads) {
  CommandRegistry reg;
  FakeClipboard fake;
  FetchedRoutes routes;
  RegisterClipboardCommands(
      reg, [&] { return &fake; }, routes);
  // An empty clipboard reads as an empty string, and an absent image as null.
  EXPECT_EQ(reg.Invoke("clipboard_read_text", json::object()).value, "");
  EXPECT_TRUE(reg.Invoke("clipboard_write_text", {{"text", "你好"}}).ok);
  EXPECT_EQ(reg.Invoke("clipboard_read_text", json::object()).value, "你好");
  EXPECT_TRUE(reg.Invoke("clipboard_read_image", json::object()).value.is_null());

  TempDir t;
  // The bytes stay in the host behind a route the page reads once.
  const auto bytesOf = [&routes](const json& answer) {
    const std::string route = answer["route"];
    return routes.Take(route.substr(std::string("qvu://app").size())).value().bytes;
  };
  const std::string file = Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, 20);
  fake.paths = {t.Write("a.png", file)};
  const auto copied = reg.Invoke("clipboard_read_image", json::object()).value;
  EXPECT_EQ(copied["mime"], "image/png");
  EXPECT_EQ(copied["name"], "a.png");
  EXPECT_EQ(copied["size"], 20);
  // The bytes themselves never travel in the JSON answer.
  EXPECT_FALSE(copied.contains("bytesBase64"));
  EXPECT_EQ(bytesOf(copied), file);
  // An image on the clipboard wins over files.
  fake.image = ClipImage{2, 3, "PNGDATA"};
  auto img = reg.Invoke("clipboard_read_image", json::object()).value;
  EXPECT_EQ(bytesOf(img), "PNGDATA");
  img.erase("route");
  EXPECT_EQ(img, json({{"width", 2}, {"height", 3}, {"mime", "image/png"}, {"size", 7}}));
  // Each Take removed its route, leaving none behind.
  EXPECT_EQ(routes.Count(), 0u);

  EXPECT_TRUE(reg.Invoke("clipboard_write_image", {{"pngBase64", Base64Encode("bytes")}}).ok);
  EXPECT_EQ(fake.written_image, "bytes");
  fake.written_image.clear();
  // Bad Base64 fails the command before anything reaches the clipboard.
  const auto bad = reg.Invoke("clipboard_write_image", {{"pngBase64", "%%%"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(fake.written_image, "");

  fake.fail = "Cannot open display";
  // The clipboard's own error text reaches the page unchanged.
  EXPECT_EQ(reg.Invoke("clipboard_read_text", json::object()).error, "Cannot open display");
  CommandRegistry none;
  RegisterClipboardCommands(
      none, [] { return nullptr; }, routes);
  // With no clipboard at all, reading an image fails instead of answering null.
  EXPECT_FALSE(none.Invoke("clipboard_read_image", json::object()).ok);
}
