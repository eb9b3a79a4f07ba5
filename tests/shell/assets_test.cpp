// Serving the page from the asset table: the fallbacks to the page template, content types by
// signature and extension, and the per-response style nonce in body and policy alike.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/config.h"
#include "shell/assets.h"

namespace tolvar {
namespace {

// Brotli reads size as the capacity of the buffer and writes back the compressed length, so the
// vector is cut to that length afterwards; otherwise the entry's stored size would count unused
// bytes.
std::vector<unsigned char> pack(const std::string& body) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                    reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small table shaped like the page build's.
class FixtureTable {
 public:
  // The keys imitate the built names, a dash and eight characters before the extension, and leave
  // out the names the tests expect to fall back. "/about/index.html" is there so that "/about" can
  // resolve without being the template.
  FixtureTable() {
    add("/index.html",
        "<!doctype html><style nonce=\"__TOLVAR_STYLE_NONCE__\">html{}</style>"
        "<script type=\"module\" crossorigin src=\"/assets/index-AbCd_123.js\"></script>");
    add("/assets/index-AbCd_123.js", "console.log(1)");
    add("/assets/index-Xy12ab-_.css", "body{}");
    // The length is given because the literal starts with a zero byte: built from the pointer
    // alone, the string would be empty and the signature lost.
    add("/assets/sql-wasm-Qq11Ww22.wasm", std::string("\0asm\1\0\0\0", 8));
    add("/assets/wix-madefor-text-latin-400-normal-Aa11Bb22.woff2", "wOF2....");
    add("/assets/wix-madefor-text-latin-400-normal-Aa11Bb22.woff", "wOFF....");
    add("/assets/Inter-Regular-Zz99Yy88.ttf", std::string("\0\1\0\0font", 8));
    add("/assets/blob-Zz99Yy88.bin", "just bytes");
    add("/about/index.html", "<p>folder page</p>");
    // add() leaves the body pointer null, and it is filled in once both vectors are complete. The
    // entry's distance from the start of entries_ is its index in bodies_, so add() must push
    // exactly once to each.
    for (auto& e : entries_) e.body = bodies_[&e - entries_.data()].data();
  }
  // The table only points into this fixture, which has to outlive every use of it.
  AssetTable table() const {
    return AssetTable{entries_.data(), entries_.size(), hashes_, 1};
  }

 private:
  void add(const char* key, const std::string& body) {
    bodies_.push_back(pack(body));
    entries_.push_back(AssetEntry{key, nullptr, bodies_.back().size(), body.size()});
  }
  std::vector<std::vector<unsigned char>> bodies_;
  std::vector<AssetEntry> entries_;
  const char* hashes_[1] = {"q1w2e3r4t5y6u7i8o9p0q1w2e3r4t5y6u7i8o9p0abc="};
};

// A path is tried as it stands, then with "/index.html" added, and otherwise gets the template, so
// even a missing script is answered with the page and not a failure. Only the template starts with
// the doctype, which tells it from the folder page. The policy goes with the content type:
// "/about" is not the template but is HTML, so it must carry one too.
TEST(Assets, PathsResolveToTheirBodyOrThePageTemplate) {
  FixtureTable fixture;
  const AssetTable table = fixture.table();
  static const struct {
    const char* path;
    const char* type;
    bool is_template;
  } cases[] = {
      {"/", "text/html", true},
      {"", "text/html", true},
      {"/index.html", "text/html", true},
      {"/timesheet", "text/html", true},
      {"/invoice-new", "text/html", true},
      {"/assets/missing-00000000.js", "text/html", true},
      {"/about", "text/html", false},  // "/about" + "/index.html"
      {"/assets/index-AbCd_123.js", "text/javascript", false},
      {"/assets/index-Xy12ab-_.css", "text/css", false},
      {"/assets/sql-wasm-Qq11Ww22.wasm", "application/wasm", false},
      {"/assets/wix-madefor-text-latin-400-normal-Aa11Bb22.woff2", "application/font-woff", false},
      {"/assets/wix-madefor-text-latin-400-normal-Aa11Bb22.woff", "application/font-woff", false},
      {"/assets/Inter-Regular-Zz99Yy88.ttf", "application/font-sfnt", false},
      {"/assets/blob-Zz99Yy88.bin", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    ServedAsset out;
    ASSERT_TRUE(serve_asset(table, c.path, "NONCE", out)) << c.path;
    EXPECT_EQ(out.content_type, c.type) << c.path;
    EXPECT_EQ(out.body.find("<!doctype html>") == 0, c.is_template) << c.path;
    EXPECT_EQ(out.content_security_policy.empty(), out.content_type != "text/html") << c.path;
  }
}

// Browsers that honour nonces ignore 'unsafe-inline' when a nonce stands beside it, so a policy
// whose nonce differs from the body's would block the page's inline style. Both are therefore
// compared with the same value, and no placeholder may remain in the body.
TEST(Assets, EachHtmlResponseCarriesItsOwnNonceInBodyAndPolicy) {
  FixtureTable fixture;
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    const std::string nonce = make_style_nonce();
    EXPECT_TRUE(seen.insert(nonce).second) << "nonce repeated: " << nonce;
    ServedAsset out;
    ASSERT_TRUE(serve_asset(fixture.table(), "/", nonce, out));
    EXPECT_EQ(out.body.find(std::string(kStyleNoncePlaceholder)), std::string::npos);
    EXPECT_NE(out.body.find("nonce=\"" + nonce + "\""), std::string::npos);
    std::smatch m;
    // Captures up to the next semicolon, so the comparison below covers the whole directive and an
    // extra source would fail it.
    const std::regex style_src("style-src ([^;]*)");
    ASSERT_TRUE(std::regex_search(out.content_security_policy, m, style_src));
    EXPECT_EQ(m[1].str(), "'self' 'unsafe-inline' 'nonce-" + nonce + "'");
  }
}

TEST(Assets, PolicyTextIsExact) {
  const std::string base = config::base_content_security_policy();
  EXPECT_EQ(base,
            "default-src 'self'; img-src 'self' data: blob: asset: http://asset.localhost; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.harvestapp.com "
            "https://id.getharvest.com; font-src 'self' data:");
  EXPECT_EQ(base.size(), 270u);

  const char* hashes[] = {"AAA=", "BBB="};
  // The nonce is added at the end of style-src and each hash, wrapped as 'sha256-...', at the end
  // of script-src; the other directives stay as in the base policy.
  EXPECT_EQ(config::content_security_policy("N1", hashes, 2),
            "default-src 'self'; img-src 'self' data: blob: asset: http://asset.localhost; "
            "style-src 'self' 'unsafe-inline' 'nonce-N1'; script-src 'self' 'wasm-unsafe-eval' "
            "'sha256-AAA=' 'sha256-BBB='; connect-src 'self' ipc: http://ipc.localhost "
            "https://api.harvestapp.com https://id.getharvest.com; font-src 'self' data:");
}

TEST(Assets, TheBuiltTableHoldsThePageAndHashesEveryScriptModule) {
  const AssetTable table = embedded_assets();
  ServedAsset page;
  ASSERT_TRUE(serve_asset(table, "/", "N", page));
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<div id=\"app\"></div>"), std::string::npos);

  std::size_t scripts = 0;
  // For example "/assets/index-AbCd_123.js" matches with "AbCd_123" as its eight characters. A
  // file with a fixed name has to be exempted in the loop below.
  const std::regex hashed(R"(^/assets/.+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$)");
  for (std::size_t i = 0; i < table.count; ++i) {
    const std::string key = table.entries[i].key;
    // The two files the host asks for by name: the page template and the program's icon.
    if (key == "/index.html" || key == "/app-icon.svg") continue;
    EXPECT_TRUE(std::regex_match(key, hashed)) << key;
    // The length check keeps size() - 3 from wrapping round on a very short key.
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") ++scripts;
  }
  // A script without a hash, or a hash left over from a removed script, makes the two counts
  // differ. The loop after it checks that each hash reaches the policy of the served page.
  EXPECT_EQ(table.hash_count, scripts);
  for (std::size_t i = 0; i < table.hash_count; ++i)
    EXPECT_NE(page.content_security_policy.find(std::string("'sha256-") + table.script_hashes[i]),
              std::string::npos);
}

}  // namespace
}  // namespace tolvar
