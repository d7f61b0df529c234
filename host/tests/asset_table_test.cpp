/*
 * Checks the asset table against small tables built in place: path resolution with its fallback to
 * index.html, Brotli decoding and the refusal of truncated data, and the startup check's required
 * entry files. It also checks that the built-in table holds the whole page. The Table helper
 * compresses each text and keeps the compressed bytes beside rows that point into them.
 */
#include "asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "startup_check.hpp"

using namespace miravel;

namespace {

std::vector<unsigned char> Compress(const std::string& s) {
  // The buffer has room for the worst case plus slack. n goes in as the capacity and comes back as
  // the compressed length, which resize then keeps.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, out.data());
  out.resize(n);
  return out;
}

struct Table {
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<EmbeddedAsset> rows;
  void Add(std::string_view path, const std::string& text) {
    blobs.push_back(Compress(text));
    // The row points into the blob just stored. size is the compressed length, and the last field
    // is the text's own length.
    rows.push_back({path, "text/plain", blobs.back().data(), blobs.back().size(), text.size()});
  }
};

}  // namespace

TEST(AssetTable, ResolvesKnownPathsAndFallsBackToIndex) {
  Table t;
  t.blobs.reserve(4);
  t.Add("/index.html", "<html>");
  t.Add("/app.js", "js");
  t.Add("/vendor/react.production.min.js", "react");
  AssetTable table(t.rows);
  struct Case {
    const char* req;
    const char* path;
    bool fallback;
  };
  // Query strings are dropped, and "/" and "" give the entry without a fallback. Unknown, climbing
  // and wrong-case paths fall back to index.html.
  const Case cases[] = {
      {"/app.js", "/app.js", false},
      {"/app.js?v=v3.26.154%2Babcdef0", "/app.js", false},
      {"/vendor/react.production.min.js", "/vendor/react.production.min.js", false},
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/boards/ws_1", "/index.html", true},
      {"/../etc/passwd", "/index.html", true},
      {"/APP.JS", "/index.html", true},
  };
  for (const auto& c : cases) {
    ResolvedAsset r = table.Resolve(c.req);
    ASSERT_NE(r.asset, nullptr) << c.req;
    EXPECT_EQ(r.asset->path, c.path) << c.req;
    EXPECT_EQ(r.fallback, c.fallback) << c.req;
  }
}

TEST(AssetTable, DecompressesAndRejectsDamage) {
  Table t;
  t.blobs.reserve(2);
  t.Add("/index.html", std::string(5000, 'x') + "页面");
  auto ok = AssetTable::Decompress(t.rows[0]);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, std::string(5000, 'x') + "页面");
  EmbeddedAsset bad = t.rows[0];
  // Halving the compressed length truncates the stream, which must give no value rather than
  // partial text.
  bad.size /= 2;
  EXPECT_FALSE(AssetTable::Decompress(bad).has_value());
}

TEST(StartupCheck, RequiresTheEntryFiles) {
  Table t;
  t.blobs.reserve(5);
  t.Add("/index.html", "<html>");
  t.Add("/app.js", "js");
  // index.html and app.js alone fail, and both first-paint.js and version.json are needed before
  // the check passes.
  EXPECT_NE(CheckEmbeddedAssets(AssetTable(t.rows)), std::nullopt);
  t.Add("/first-paint.js", "js");
  EXPECT_NE(CheckEmbeddedAssets(AssetTable(t.rows)), std::nullopt);
  t.Add("/version.json", "{}");
  EXPECT_EQ(CheckEmbeddedAssets(AssetTable(t.rows)), std::nullopt);
}

TEST(BuiltinAssets, HoldTheWholePage) {
  AssetTable table = BuiltinAssets();
  for (const char* p :
       {"/index.html", "/first-paint.js", "/app.js", "/style.css", "/tokens.json", "/version.json",
        "/sw.js", "/nav-logo.png", "/vendor/react.production.min.js",
        "/vendor/react-dom.production.min.js", "/THIRD_PARTY_NOTICES.md"}) {
    EXPECT_NE(table.Find(p), nullptr) << p;
  }
  EXPECT_EQ(CheckEmbeddedAssets(table), std::nullopt);
  auto index = AssetTable::Decompress(*table.Find("/index.html"));
  ASSERT_TRUE(index);
  // Decoding the real index.html and finding its text shows the embedded bytes are intact, not
  // merely present.
  EXPECT_NE(index->find("<title>Miravel</title>"), std::string::npos);
  EXPECT_NE(index->find("Tavun"), std::string::npos);
}
