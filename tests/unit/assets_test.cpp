/*
 * Tests the asset table: a fixture compresses each file with Brotli, spoils some of the blobs on
 * purpose, indexes the keys with build_perfect_hash and wraps it all in an AssetTable that
 * serve_asset and load_asset read. The request cases check how paths resolve, the fall back to
 * /index.html for anything missing or undecodable, MIME types, and that only HTML answers carry a
 * policy. Page policies are checked by pulling out their script-src sources with script_src. The
 * real embedded_assets table is checked against SHA-256 sources computed here with GLib, for its
 * scripts and for each page's single inline script.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace brevano::framework {
namespace {

// Compresses in one shot at default quality and window into a buffer sized by
// BrotliEncoderMaxCompressedSize, the encoder's upper bound, so the output always fits; a failed
// compress shows up as a test failure.
std::vector<unsigned char> brotli(std::string_view bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  // In and out: the buffer's capacity going in, the number of bytes written coming out.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    out.data()));
  // Trims the worst-case buffer down to the real compressed length.
  out.resize(size);
  return out;
}

// Builds a CSP hash source: SHA-256 digest, standard base64, wrapped as 'sha256-…' with the quotes
// the policy syntax needs, so results compare directly with tokens from script_src.
std::string sha256_source(std::string_view bytes) {
  // One deleter type for both GLib allocations; overload resolution picks g_checksum_free or
  // g_free by pointer type.
  struct Free {
    void operator()(GChecksum* c) const { g_checksum_free(c); }
    void operator()(gchar* p) const { g_free(p); }
  };
  std::unique_ptr<GChecksum, Free> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  // A SHA-256 digest is 32 bytes; length goes in as the buffer's capacity and comes back as the
  // digest length written.
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::unique_ptr<gchar, Free> base64(g_base64_encode(digest.data(), length));
  return "'sha256-" + std::string(base64.get()) + "'";
}

// Splits on any run of whitespace, so tabs and repeated spaces yield no empty words.
std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Sources of the script-src directive of a built policy.
std::vector<std::string> script_src(std::string_view policy) {
  // Walks the ';'-separated directives and returns the tokens after the first directive whose name
  // is script-src. For kPolicy the second directive gives {'self'}. An empty directive (';;') has
  // no tokens and is skipped, and a policy without script-src gives an empty vector.
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find(';', start);
    // The last directive has no trailing ';', so it runs to the end of the policy.
    if (end == std::string_view::npos) end = policy.size();
    auto tokens = words(policy.substr(start, end - start));
    if (!tokens.empty() && tokens.front() == "script-src") {
      tokens.erase(tokens.begin());
      return tokens;
    }
    start = end + 1;
  }
  return {};
}

// How the fixture spoils a file's compressed blob after encoding, so that loading fails while the
// key is still in the table.
enum class Damage { none, garbage, truncated, trailing_bytes };

// One fixture asset: its table key, its uncompressed bytes and how its stored blob is damaged.
struct FixtureFile {
  std::string key;
  std::string bytes;
  Damage damage = Damage::none;
};

// Owns everything an AssetTable points at; the views inside make it immovable.
class FixtureTable {
 public:
  FixtureTable(std::vector<FixtureFile> files, std::vector<std::string> script_hashes,
               std::vector<std::pair<std::string, std::vector<std::string>>> pages)
      : files_(std::move(files)), script_hash_text_(std::move(script_hashes)), pages_(std::move(pages)) {
    std::vector<std::string_view> keys;
    for (const auto& file : files_) {
      auto blob = brotli(file.bytes);
      // Damage is applied to the compressed blob, not the source bytes, so the entry's size still
      // records the original length. The resolve test expects each kind to make the entry count as
      // missing.
      switch (file.damage) {
        case Damage::none:
          break;
        case Damage::garbage:
          blob.assign({0xff, 0xfe, 0x00, 0x13, 0x37, 0x42, 0x99});
          break;
        case Damage::truncated:
          blob.resize(blob.size() / 2);
          break;
        case Damage::trailing_bytes:
          blob.push_back(0x00);
          break;
      }
      blobs_.push_back(std::move(blob));
      keys.push_back(file.key);
    }
    // Entry i pairs key i with blob i and the uncompressed size of file i; this index order is
    // what the perfect hash's slots refer to.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back({files_[i].key, blobs_[i], files_[i].bytes.size()});
    }
    // Keys are in the same order as entries_, so a slot value is an index into entries_.
    auto perfect = build_perfect_hash(keys);
    EXPECT_TRUE(perfect.has_value());
    slots_ = std::move(perfect->slots);
    // These views point into script_hash_text_ and pages_, which are not changed after
    // construction, so the views stay valid.
    for (const auto& hash : script_hash_text_) script_hashes_.push_back(hash);
    // Sized up front so the outer vector never reallocates after page_entries_[i] has been given
    // page_hashes_[i].
    page_hashes_.resize(pages_.size());
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      for (const auto& hash : pages_[i].second) page_hashes_[i].push_back(hash);
      page_entries_.push_back({pages_[i].first, page_hashes_[i]});
    }
    // table_ refers into the members above. A copy's table would still point at the original's
    // storage, which is why copying is deleted.
    table_ = AssetTable{entries_, slots_, perfect->seed, script_hashes_, page_entries_};
  }
  FixtureTable(const FixtureTable&) = delete;
  FixtureTable& operator=(const FixtureTable&) = delete;

  const AssetTable& table() const { return table_; }

 private:
  std::vector<FixtureFile> files_;
  std::vector<std::string> script_hash_text_;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages_;
  std::vector<std::vector<unsigned char>> blobs_;
  std::vector<AssetEntry> entries_;
  std::vector<std::int32_t> slots_;
  std::vector<std::string_view> script_hashes_;
  std::vector<std::vector<std::string_view>> page_hashes_;
  std::vector<PageHashes> page_entries_;
  AssetTable table_;
};

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
// The UTF-8 encoding of U+FFFD, which the resolver puts in place of invalid percent-decoded bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// Built once on first use as a function-local static and shared by every test; it cannot be
// copied, so callers take it by reference. Only the three pages carry page hashes, and prompt and
// minimal-indicator list the same one.
const FixtureTable& fixture() {
  static const FixtureTable table(
      {
          {"/index.html", "<p>index</p>"},
          {"/prompt.html", "<p>prompt</p>"},
          {"/minimal-indicator.html", "<p>indicator</p>"},
          {"/settings/index.html", "<p>settings</p>"},
          {"/docs.html", "<p>docs page</p>"},
          {"/docs/index.html", "<p>docs folder</p>"},
          {"/assets/main-1a2b.js", "console.log('main')"},
          {"/assets/prompt-3c4d.js", "console.log('prompt')"},
          {"/assets/main-5e6f.css", "body{}"},
          {"/favicon.svg", "<svg/>"},
          {"/sounds/chime.mp3", std::string("ID3\x04\x00\xff\xfb", 7)},
          {"/fonts/inter.woff2", "wOF2"},
          {"/notes.bin", "??"},
          {"/\xE2\x82\xAC.txt", "euro"},
          {"/" + kReplacement + ".txt", "one replacement"},
          {"/" + kReplacement + kReplacement + ".txt", "two replacements"},
          {"/broken.js", "console.log('broken')", Damage::garbage},
          {"/short.css", std::string(2000, 'x') + "tail", Damage::truncated},
          {"/long.svg", "<svg>long</svg>", Damage::trailing_bytes},
      },
      {"'sha256-main'", "'sha256-prompt'"},
      {
          {"/index.html", {"'sha256-index-inline'"}},
          {"/prompt.html", {"'sha256-overlay-inline'"}},
          {"/minimal-indicator.html", {"'sha256-overlay-inline'"}},
      });
  return table;
}

// Each request must resolve to the expected key, get the MIME type that goes with that key's
// extension, return the same bytes load_asset gives for that key, and carry a policy exactly when
// the result is HTML. A fallback therefore shows up as key /index.html.
TEST(ServeAsset, ResolvesRequestPaths) {
  struct Case {
    std::string path;
    std::string key;
    std::string mime;
  };
  // /docs resolves to /docs.html rather than /docs/index.html, so the .html file wins when both
  // exist. /prompt%2Ehtml shows that percent-escapes are decoded before the lookup.
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/prompt", "/prompt.html", "text/html"},
      {"/prompt.html", "/prompt.html", "text/html"},
      {"/prompt.html/", "/prompt.html", "text/html"},
      {"/prompt%2Ehtml", "/prompt.html", "text/html"},
      {"/minimal-indicator", "/minimal-indicator.html", "text/html"},
      {"/settings", "/settings/index.html", "text/html"},
      {"/settings/", "/settings/index.html", "text/html"},
      {"/docs", "/docs.html", "text/html"},
      {"/docs/index.html", "/docs/index.html", "text/html"},
      // Only one trailing slash goes, so this names no file.
      {"/prompt.html//", "/index.html", "text/html"},
      {"/no-such-page", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/assets/main-1a2b.js", "/assets/main-1a2b.js", "text/javascript"},
      {"/assets/main-5e6f.css", "/assets/main-5e6f.css", "text/css"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/sounds/chime.mp3", "/sounds/chime.mp3", "audio/mpeg"},
      {"/fonts/inter.woff2", "/fonts/inter.woff2", "font/woff2"},
      {"/notes.bin", "/notes.bin", "application/octet-stream"},
      {"/%E2%82%AC.txt", "/\xE2\x82\xAC.txt", "text/plain"},
      // Invalid UTF-8: a lone byte and a cut-off sequence each become one
      // U+FFFD; a lead byte whose next byte cannot follow it becomes two.
      {"/%FF.txt", "/" + kReplacement + ".txt", "text/plain"},
      {"/%E2%82.txt", "/" + kReplacement + ".txt", "text/plain"},
      {"/%E0%80.txt", "/" + kReplacement + kReplacement + ".txt", "text/plain"},
      // Stored bytes that do not decompress count as missing.
      {"/broken.js", "/index.html", "text/html"},
      {"/short.css", "/index.html", "text/html"},
      {"/long.svg", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request " + c.path);
    const auto served = serve_asset(fixture().table(), c.path, kPolicy);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->mime_type, c.mime);
    // Comparing with load_asset ties the served bytes to the decompressed stored content instead
    // of to a literal.
    EXPECT_EQ(served->bytes, load_asset(fixture().table(), c.key));
    EXPECT_EQ(served->content_security_policy.has_value(), c.mime == "text/html");
  }
}

// The configured script-src gains the table's script hashes in order, then the page's own inline
// hash. The index and the fallback share one policy because a missing path serves /index.html.
// Prompt and minimal-indicator share one because both list the same inline hash.
TEST(ServeAsset, PagePoliciesCarryScriptAndPageHashes) {
  const auto& table = fixture().table();
  const auto index = serve_asset(table, "/", kPolicy);
  const auto prompt = serve_asset(table, "/prompt", kPolicy);
  const auto indicator = serve_asset(table, "/minimal-indicator.html", kPolicy);
  const auto fallback = serve_asset(table, "/missing", kPolicy);
  ASSERT_TRUE(index && prompt && indicator && fallback);

  EXPECT_EQ(*index->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-main' 'sha256-prompt' "
            "'sha256-index-inline'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(fallback->content_security_policy, index->content_security_policy);
  EXPECT_EQ(prompt->content_security_policy, indicator->content_security_policy);

  auto index_sources = script_src(*index->content_security_policy);
  auto prompt_sources = script_src(*prompt->content_security_policy);
  // The two lists differ only in their last source, the page hash; after popping it the script
  // hashes must match.
  ASSERT_EQ(index_sources.size(), prompt_sources.size());
  EXPECT_NE(index_sources.back(), prompt_sources.back());
  index_sources.pop_back();
  prompt_sources.pop_back();
  EXPECT_EQ(index_sources, prompt_sources);
}

// Keys match only exactly, with no leading slash added and no case folding. A damaged entry and an
// empty table give nullopt, and serve_asset on an empty table has no index to fall back to.
TEST(AssetTable, LoadsEveryEntryAndRejectsOthers) {
  const auto& table = fixture().table();
  EXPECT_EQ(load_asset(table, "/prompt.html"), "<p>prompt</p>");
  EXPECT_EQ(load_asset(table, "/sounds/chime.mp3"), std::string("ID3\x04\x00\xff\xfb", 7));
  EXPECT_EQ(load_asset(table, "prompt.html"), std::nullopt);
  EXPECT_EQ(load_asset(table, "/PROMPT.html"), std::nullopt);
  EXPECT_EQ(load_asset(table, "/broken.js"), std::nullopt);
  EXPECT_EQ(load_asset(AssetTable{}, "/index.html"), std::nullopt);
  EXPECT_FALSE(serve_asset(AssetTable{}, "/", kPolicy).has_value());
}

// Each of 100 keys must land, through the same asset_key_hash and asset_slot the lookup uses, in a
// slot holding its own index. A repeated key makes the build return no value.
TEST(AssetTable, PerfectHashSeparatesManyKeys) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  const std::vector<std::string_view> keys(names.begin(), names.end());
  const auto perfect = build_perfect_hash(keys);
  ASSERT_TRUE(perfect.has_value());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto slot = asset_slot(asset_key_hash(keys[i]), perfect->seed, perfect->slots.size());
    ASSERT_EQ(perfect->slots[slot], static_cast<std::int32_t>(i)) << keys[i];
  }
  const std::vector<std::string_view> repeated = {"/a.js", "/b.js", "/a.js"};
  EXPECT_FALSE(build_perfect_hash(repeated).has_value());
}

// Directives are split on ';', their words rejoined with single spaces and empty directives
// dropped. The hashes go at the end of script-src in the order given. No hashes leaves the policy
// as it was, and without a script-src no directive is added.
TEST(BuildPagePolicy, AppendsHashesToScriptSrcKeepingOrder) {
  struct Case {
    std::string configured;
    std::vector<std::string> hashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"default-src 'self'; script-src 'self'; img-src data:",
       {"'sha256-a'", "'sha256-b'"},
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; img-src data:"},
      {"  img-src  data:\tblob: ;script-src 'self'   https://cdn.test;;default-src 'none' ",
       {"'sha256-a'"},
       "img-src data: blob:; script-src 'self' https://cdn.test 'sha256-a'; default-src 'none'"},
      {"upgrade-insecure-requests; script-src 'self'", {"'sha256-a'"},
       "upgrade-insecure-requests; script-src 'self' 'sha256-a'"},
      {"script-src 'self'", {}, "script-src 'self'"},
      {"default-src 'self'; style-src 'self'", {"'sha256-a'"},
       "default-src 'self'; style-src 'self'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(build_page_policy(c.configured, c.hashes), c.expected);
  }
}

// Inline <script> bodies (no src attribute) of a page, in document order.
// Enough HTML for pages the build writes: comments skipped, attribute text
// searched for src=.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> bodies;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    // A comment is skipped whole, so a <script> inside it is not counted; an unterminated comment
    // ends the scan.
    if (html.substr(i).starts_with("<!--")) {
      i = html.find("-->", i);
      if (i == std::string_view::npos) break;
      continue;
    }
    // Requires '>' or a space right after <script, so other tags starting with those letters are
    // stepped past one character at a time.
    if (!html.substr(i).starts_with("<script") ||
        (html.substr(i + 7, 1) != ">" && html.substr(i + 7, 1) != " ")) {
      ++i;
      continue;
    }
    const auto open_end = html.find('>', i);
    const auto close = html.find("</script>", open_end);
    if (open_end == std::string_view::npos || close == std::string_view::npos) break;
    // The space prepended lets " src=" match when src is the first attribute, while an attribute
    // such as data-src= still does not match.
    const auto attributes = " " + std::string(html.substr(i + 7, open_end - i - 7));
    if (attributes.find(" src=") == std::string::npos) {
      bodies.emplace_back(html.substr(open_end + 1, close - open_end - 1));
    }
    // Resumes at the closing tag; its '<' fails the <script test and is stepped past.
    i = close;
  }
  return bodies;
}

// Runs on the real embedded table. Every entry must decompress to its recorded size, and the
// recorded script hashes must equal the SHA-256 sources of all .js entries sorted by key. Each
// page's script-src must be 'self', then those hashes, then exactly one more source: the hash of
// the page's single inline script.
TEST(EmbeddedAssets, PagesAllowExactlyTheirScripts) {
  const auto& table = embedded_assets();

  std::vector<std::string> js_keys;
  for (const auto& entry : table.entries) {
    SCOPED_TRACE(std::string(entry.key));
    const auto bytes = load_asset(table, entry.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), entry.size);
    if (entry.key.ends_with(".js")) js_keys.emplace_back(entry.key);
  }
  // Sorted by key, since that is the order the recorded list is compared in.
  std::sort(js_keys.begin(), js_keys.end());
  std::vector<std::string> js_hashes;
  for (const auto& key : js_keys) js_hashes.push_back(sha256_source(*load_asset(table, key)));
  const std::vector<std::string> recorded(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(recorded, js_hashes);

  for (const std::string page : {"/index.html", "/prompt.html", "/minimal-indicator.html"}) {
    SCOPED_TRACE(page);
    const auto served = serve_asset(table, page, kPolicy);
    ASSERT_TRUE(served.has_value());
    ASSERT_EQ(served->key, page);
    ASSERT_TRUE(served->content_security_policy.has_value());

    const auto sources = script_src(*served->content_security_policy);
    // 'self', plus every script hash, plus the one page hash.
    ASSERT_EQ(sources.size(), 1 + js_hashes.size() + 1);
    EXPECT_EQ(sources.front(), "'self'");
    EXPECT_TRUE(std::equal(js_hashes.begin(), js_hashes.end(), sources.begin() + 1));

    const auto scripts = inline_scripts(served->bytes);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(sources.back(), sha256_source(scripts.front()));
  }
}

}  // namespace
}  // namespace brevano::framework
