/*
 * Looks up, decompresses and serves the embedded assets. serve_asset normalizes a request path by
 * percent-decoding it and then replacing invalid UTF-8. It tries candidate keys through
 * load_asset, which finds an entry by the seeded perfect hash and Brotli-decompresses it in fixed
 * chunks, and labels the result with a MIME type taken from the extension. For HTML it also builds
 * a Content-Security-Policy by appending the table's script hashes and the page's own hashes to
 * the configured policy's script-src.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

namespace brevano::framework {
namespace {

struct BrotliDecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using BrotliDecoderPtr = std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter>;

constexpr std::size_t kChunk = 4096;

// The perfect hash only keeps known keys apart, so an unknown key can land on any slot, even an
// occupied one. The slot value is therefore bounds-checked (-1 marks an empty slot) and the stored
// key is compared before the entry is returned.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  if (table.slots.empty()) return nullptr;
  const auto index = table.slots[asset_slot(asset_key_hash(key), table.seed, table.slots.size())];
  if (index < 0 || static_cast<std::size_t>(index) >= table.entries.size()) return nullptr;
  const auto& entry = table.entries[static_cast<std::size_t>(index)];
  return entry.key == key ? &entry : nullptr;
}

// Streams the compressed bytes through 4096-byte input and output buffers, e.g. 10000 compressed
// bytes go in as 4096, 4096 and 1808; the output is checked against the stored length after every
// step.
std::optional<std::string> decompress(const AssetEntry& entry) {
  BrotliDecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  out.reserve(entry.size);
  std::array<std::uint8_t, kChunk> input{};
  std::array<std::uint8_t, kChunk> output{};
  std::size_t consumed = 0;  // bytes of entry.compressed handed to the decoder

  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  for (;;) {
    // Refill only once the decoder has consumed the whole previous chunk, because next_in may
    // still point at unread input.
    if (available_in == 0 && consumed < entry.compressed.size()) {
      const auto n = std::min(kChunk, entry.compressed.size() - consumed);
      std::copy_n(entry.compressed.data() + consumed, n, input.begin());
      consumed += n;
      available_in = n;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(output.data()), output.size() - available_out);
    // The stored length is known, so anything longer is already corrupt.
    if (out.size() > entry.size) return std::nullopt;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the end of the stream mean the entry is damaged.
        if (available_in != 0 || consumed != entry.compressed.size()) return std::nullopt;
        if (out.size() != entry.size) return std::nullopt;
        return out;
      // The output buffer was full; the next pass hands the decoder a fresh one.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == entry.compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%', e.g. "a%2Fb" gives "a/b", while a trailing "%4" stays
    // literal.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Replaces each maximal ill-formed subsequence with U+FFFD, as Unicode
// recommends, so a bad request path still names a (missing) key.
std::string utf8_lossy(std::string_view bytes) {
  // Lead bytes outside C2–F4, including stray continuation bytes, are each replaced on their own.
  // The narrowed second-byte ranges reject overlong forms (after E0 or F0), surrogates (after ED)
  // and values above U+10FFFF (after F4). A broken sequence yields one U+FFFD for the bytes that
  // fit so far and resumes at the byte that did not, e.g. E2 82 41 gives U+FFFD then "A".
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) second_min = 0xA0;
      if (b == 0xED) second_max = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) second_min = 0x90;
      if (b == 0xF4) second_max = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + valid]);
      const unsigned char min = valid == 1 ? second_min : 0x80;
      const unsigned char max = valid == 1 ? second_max : 0xBF;
      if (c < min || c > max) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += valid;
  }
  return out;
}

// The extension is taken after the last dot of the last path segment and matched case-sensitively,
// e.g. "/assets/app.min.js" gives "js". No dot, or an unknown extension, gives
// application/octet-stream.
std::string mime_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  struct Mapping {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Mapping kTypes[] = {
      {"html", "text/html"},       {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},         {"svg", "image/svg+xml"},    {"json", "application/json"},
      {"woff2", "font/woff2"},     {"woff", "font/woff"},       {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},        {"png", "image/png"},        {"ico", "image/x-icon"},
      {"txt", "text/plain"},
  };
  for (const auto& type : kTypes) {
    if (type.ext == ext) return std::string(type.mime);
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> load_asset(const AssetTable& table, std::string_view key) {
  const auto* entry = find_entry(table, key);
  if (!entry) return std::nullopt;
  return decompress(*entry);
}

std::vector<std::string> page_policy_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  // Only the first page entry with this key contributes its hashes.
  for (const auto& page : table.pages) {
    if (page.page == key) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return hashes;
}

std::string build_page_policy(std::string_view configured_policy,
                              const std::vector<std::string>& hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  // Using <= makes the text after the last ';' (or the whole text when there is none) a part too.
  // An empty policy thus gives one empty part, no directive and an empty result. Parts without
  // tokens are dropped, and a repeated directive name is kept as a separate directive.
  while (start <= configured_policy.size()) {
    auto end = configured_policy.find(';', start);
    if (end == std::string_view::npos) end = configured_policy.size();
    const auto part = configured_policy.substr(start, end - start);
    Directive directive;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_policy_space(part[i])) ++i;
      const auto token_start = i;
      while (i < part.size() && !is_policy_space(part[i])) ++i;
      if (i == token_start) break;
      std::string token(part.substr(token_start, i - token_start));
      // The first token names the directive; the remaining tokens are its sources.
      if (directive.name.empty()) {
        directive.name = std::move(token);
      } else {
        directive.sources.push_back(std::move(token));
      }
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
    start = end + 1;
  }

  // Only the first script-src counts for the browser, so only it gets the hashes.
  for (auto& directive : directives) {
    // Directive names compare case-insensitively, so "Script-Src" also receives the hashes.
    if (equals_ascii_nocase(directive.name, "script-src")) {
      directive.sources.insert(directive.sources.end(), hashes.begin(), hashes.end());
      break;
    }
  }

  // Rejoins with "; " and single spaces, e.g. "default-src 'self';  script-src 'self' ;" with hash
  // 'sha256-x' becomes "default-src 'self'; script-src 'self' 'sha256-x'".
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view configured_policy) {
  // One trailing slash is removed before decoding, so "/docs/" tries "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html". An empty path becomes "index.html", whose first
  // candidate is "/index.html".
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::string candidates[] = {
      "/" + path,
      "/" + path + ".html",
      "/" + path + "/index.html",
      "/index.html",
  };
  for (const auto& key : candidates) {
    auto bytes = load_asset(table, key);
    if (!bytes) continue;
    // The key that matched sets the MIME type, so the root fallback for an unknown path is served
    // as text/html with the root page's policy.
    ServedAsset served{key, std::move(*bytes), mime_type_for(key), std::nullopt};
    if (ends_with(key, ".html")) {
      served.content_security_policy =
          build_page_policy(configured_policy, page_policy_hashes(table, key));
    }
    return served;
  }
  return std::nullopt;
}

}  // namespace brevano::framework
