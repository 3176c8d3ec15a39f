// Build-time generator for the sources compiled into brevano_core.
//
//   gen_assets assets <web-dist-dir> <out.cpp>
//     Brotli-compresses every file of the page build into a perfect-hash table
//     and records the script hashes the pages' content policy must allow.
//   gen_assets config <out.cpp> KEY=VALUE... <file.json>...
//     Embeds each JSON file under its file name with every @KEY@ replaced.
//
// Any problem ends the build with a message rather than an empty table.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../src/framework/assets.h"

namespace fs = std::filesystem;

namespace {

struct GChecksumDeleter {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

// Writes beside the target and renames, so a failed run never leaves a
// half-written source for the next build to compile.
void write_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + temporary.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, path, error);
  if (error) fail("cannot replace " + path.string() + ": " + error.message());
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "'sha256-<base64>'", the form a content security policy takes.
std::string script_hash(std::string_view bytes) {
  std::unique_ptr<GChecksum, GChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::unique_ptr<gchar, GFreeDeleter> base64(g_base64_encode(digest.data(), length));
  return "'sha256-" + std::string(base64.get()) + "'";
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Parses the attributes of an opening tag (text between the tag name and '>')
// and reports whether one of them is named "src". Returns the position just
// past '>' through `end`, or npos when the tag never closes.
std::size_t scan_script_tag(std::string_view html, std::size_t i, bool& has_src) {
  has_src = false;
  while (i < html.size()) {
    while (i < html.size() && (is_html_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') return i + 1;
    const auto name_start = i;
    while (i < html.size() && !is_html_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           !(html[i] == '/' && i > name_start)) {
      ++i;
    }
    std::string name(html.substr(name_start, i - name_start));
    std::transform(name.begin(), name.end(), name.begin(), lower_ascii);
    if (name == "src") has_src = true;
    while (i < html.size() && is_html_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_html_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const auto close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        i = close + 1;
      } else {
        while (i < html.size() && !is_html_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

// Hashes of the page's inline scripts (<script> elements without src), in
// document order, over the exact text between the tag's '>' and </script>.
std::vector<std::string> inline_script_hashes(std::string_view html, const std::string& page) {
  std::vector<std::string> hashes;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const auto close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    const auto after_name = i + 7;
    if (!starts_with_nocase(html, i, "<script") || after_name >= html.size() ||
        !(is_html_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      ++i;
      continue;
    }
    bool has_src = false;
    const auto body_start = scan_script_tag(html, after_name, has_src);
    if (body_start == std::string_view::npos) fail(page + ": unterminated <script> tag");
    auto body_end = body_start;
    // Like the HTML parser, only "</script" followed by a tag delimiter ends it.
    while ((body_end = html.find('<', body_end)) != std::string_view::npos &&
           !(starts_with_nocase(html, body_end, "</script") &&
             (body_end + 8 == html.size() || is_html_space(html[body_end + 8]) ||
              html[body_end + 8] == '>' || html[body_end + 8] == '/'))) {
      ++body_end;
    }
    if (body_end == std::string_view::npos) fail(page + ": <script> without </script>");
    if (!has_src) hashes.push_back(script_hash(html.substr(body_start, body_end - body_start)));
    i = body_end;
  }
  return hashes;
}

std::vector<unsigned char> brotli_compress(const std::string& bytes, const std::string& key) {
  const bool text = ends_with(key, ".html") || ends_with(key, ".js") || ends_with(key, ".css") ||
                    ends_with(key, ".svg") || ends_with(key, ".json") || ends_with(key, ".txt");
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  if (out.empty()) fail(key + ": too large to compress");
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             out.data())) {
    fail(key + ": Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal for arbitrary bytes; octal escapes never swallow the
// next character the way \x would.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n\"\n    \"";
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += '"';
  return out;
}

void append_hex_bytes(std::string& out, const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    const char item[] = {' ', '0', 'x', kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15], ','};
    out.append(item, sizeof item);
  }
  out += '\n';
}

// A file name made safe for a // comment (no line breaks, no continuation).
std::string comment_text(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') c = '?';
  }
  return out;
}

const char* const kGeneratedBanner = "// Generated by tools/gen_assets.cpp. Do not edit.\n";

struct Asset {
  std::string key;
  std::string bytes;
};

int generate_assets(const fs::path& dist, const fs::path& output) {
  std::error_code error;
  if (!fs::is_directory(dist, error)) fail("page build directory not found: " + dist.string());

  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(dist, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    auto relative = fs::relative(it->path(), dist).generic_string();
    assets.push_back({"/" + relative, read_file(it->path())});
  }
  if (error) fail("cannot list " + dist.string() + ": " + error.message());
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  for (const char* page : {"/index.html", "/prompt.html", "/minimal-indicator.html"}) {
    const bool present = std::any_of(assets.begin(), assets.end(),
                                     [&](const Asset& asset) { return asset.key == page; });
    if (!present) {
      fail(std::string("page build in ") + dist.string() + " lacks " + (page + 1) +
           " (did the page build fail?)");
    }
  }

  std::vector<std::string_view> keys;
  for (const auto& asset : assets) keys.push_back(asset.key);
  const auto perfect = brevano::framework::build_perfect_hash(keys);
  if (!perfect) fail("two asset keys share a 64-bit hash; rename one of the files");

  std::string out = kGeneratedBanner;
  out += "#include <array>\n#include <cstdint>\n#include <string_view>\n\n";
  out += "#include \"framework/assets.h\"\n\n";
  out += "namespace brevano::framework {\nnamespace {\n\n";
  out.reserve(out.size() + 64 * 1024 +
              6 * std::accumulate(assets.begin(), assets.end(), std::size_t{0},
                                  [](std::size_t sum, const Asset& a) { return sum + a.bytes.size(); }));

  std::vector<std::size_t> compressed_sizes;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto compressed = brotli_compress(assets[i].bytes, assets[i].key);
    compressed_sizes.push_back(compressed.size());
    out += "// " + comment_text(assets[i].key) + "\n";
    out += "static const unsigned char asset_" + std::to_string(i) + "[" +
           std::to_string(compressed.size()) + "] = {";
    append_hex_bytes(out, compressed);
    out += "};\n\n";
  }

  out += "constexpr std::array<AssetEntry, " + std::to_string(assets.size()) + "> kEntries{{\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out += "    {" + cpp_literal(assets[i].key) + ", {asset_" + std::to_string(i) + ", " +
           std::to_string(compressed_sizes[i]) + "}, " + std::to_string(assets[i].bytes.size()) +
           "},\n";
  }
  out += "}};\n\n";

  out += "constexpr std::array<std::int32_t, " + std::to_string(perfect->slots.size()) +
         "> kSlots{{";
  for (std::size_t i = 0; i < perfect->slots.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += " " + std::to_string(perfect->slots[i]) + ",";
  }
  out += "\n}};\n\n";

  std::vector<std::string> script_hashes;
  for (const auto& asset : assets) {
    if (ends_with(asset.key, ".js")) script_hashes.push_back(script_hash(asset.bytes));
  }
  out += "constexpr std::array<std::string_view, " + std::to_string(script_hashes.size()) +
         "> kScriptHashes{{\n";
  for (const auto& hash : script_hashes) out += "    " + cpp_literal(hash) + ",\n";
  out += "}};\n\n";

  std::vector<std::string> pages;
  for (const auto& asset : assets) {
    if (!ends_with(asset.key, ".html")) continue;
    const auto hashes = inline_script_hashes(asset.bytes, asset.key);
    const auto name = "kPage" + std::to_string(pages.size());
    out += "// " + comment_text(asset.key) + "\n";
    out += "constexpr std::array<std::string_view, " + std::to_string(hashes.size()) + "> " +
           name + "{{\n";
    for (const auto& hash : hashes) out += "    " + cpp_literal(hash) + ",\n";
    out += "}};\n";
    pages.push_back("    {" + cpp_literal(asset.key) + ", " + name + "},\n");
  }
  out += "\nconstexpr std::array<PageHashes, " + std::to_string(pages.size()) + "> kPages{{\n";
  for (const auto& page : pages) out += page;
  out += "}};\n\n";

  out += "constexpr AssetTable kTable{kEntries, kSlots, " + std::to_string(perfect->seed) +
         "ull, kScriptHashes, kPages};\n\n";
  out += "}  // namespace\n\n";
  out += "const AssetTable& embedded_assets() { return kTable; }\n\n";
  out += "}  // namespace brevano::framework\n";

  write_file(output, out);
  return 0;
}

bool is_setting(std::string_view argument, std::string& key, std::string& value) {
  const auto equals = argument.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  const auto name = argument.substr(0, equals);
  auto identifier_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (!std::all_of(name.begin(), name.end(), identifier_char) || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  key = name;
  value = argument.substr(equals + 1);
  return true;
}

// One pass, so a substituted value is never searched for placeholders again.
std::string substitute(std::string_view text, const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '@') {
      bool replaced = false;
      for (const auto& [key, value] : settings) {
        if (text.compare(i + 1, key.size(), key) == 0 && i + 1 + key.size() < text.size() &&
            text[i + 1 + key.size()] == '@') {
          out += value;
          i += key.size() + 2;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += text[i++];
  }
  return out;
}

int generate_config(const fs::path& output, const std::vector<std::string>& arguments) {
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<fs::path> files;
  for (const auto& argument : arguments) {
    std::string key, value;
    if (is_setting(argument, key, value)) {
      settings.emplace_back(std::move(key), std::move(value));
    } else {
      files.emplace_back(argument);
    }
  }

  std::map<std::string, std::string> embedded;  // file name -> text, sorted for stable output
  for (const auto& file : files) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) fail("config file not found: " + file.string());
    const auto name = file.filename().string();
    if (embedded.count(name)) fail("two config files named " + name);
    auto text = substitute(read_file(file), settings);
    try {
      [[maybe_unused]] const auto parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
      fail(file.string() + " is not valid JSON after substitution: " + e.what());
    }
    embedded.emplace(name, std::move(text));
  }

  std::string out = kGeneratedBanner;
  out += "#include <array>\n#include <optional>\n#include <string_view>\n\n";
  out += "#include \"framework/embedded.h\"\n\n";
  out += "namespace brevano::generated {\nnamespace {\n\n";
  out += "struct ConfigFile {\n  std::string_view name;\n  std::string_view text;\n};\n\n";
  out += "constexpr std::array<ConfigFile, " + std::to_string(embedded.size()) + "> kFiles{{\n";
  for (const auto& [name, text] : embedded) {
    out += "    {" + cpp_literal(name) + ",\n     std::string_view(" + cpp_literal(text) + ", " +
           std::to_string(text.size()) + ")},\n";
  }
  out += "}};\n\n}  // namespace\n\n";
  out += "std::optional<std::string_view> config_file(std::string_view base_name) {\n";
  out += "  for (const auto& file : kFiles) {\n";
  out += "    if (file.name == base_name) return file.text;\n";
  out += "  }\n";
  out += "  return std::nullopt;\n}\n\n";
  out += "}  // namespace brevano::generated\n";

  write_file(output, out);
  return 0;
}

int usage() {
  std::cerr << "usage: gen_assets assets <web-dist-dir> <out.cpp>\n"
               "       gen_assets config <out.cpp> KEY=VALUE... <file.json>...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "assets") return generate_assets(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "config") {
      return generate_config(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "gen_assets: error: " << e.what() << "\n";
    return 1;
  }
}
