// The built pages, compressed into the executable, and how they are served.
//
// tools/gen_assets.cpp writes a file that instantiates one AssetTable from the
// Vite output; this header is also included by that generator (standard
// headers only) so both sides share one key hash.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::framework {

struct AssetEntry {
  std::string_view key;                     // URL path, starts with "/"
  std::span<const unsigned char> compressed;  // Brotli stream
  std::size_t size = 0;                     // length once decompressed
};

struct PageHashes {
  std::string_view page;                      // key of an .html entry
  std::span<const std::string_view> hashes;   // one per inline <script>
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::int32_t> slots;  // entry index per slot, -1 when empty
  std::uint64_t seed = 0;
  std::span<const std::string_view> script_hashes;  // one per .js entry, by key
  std::span<const PageHashes> pages;
};

// Defined by the generated embedded_assets.cpp.
const AssetTable& embedded_assets();

// FNV-1a 64 of the key; the seed only enters in asset_slot so the generator
// hashes each key once while searching seeds.
constexpr std::uint64_t asset_key_hash(std::string_view key) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Mixes the seed in with the splitmix64 finalizer: a bijection, so distinct key
// hashes never meet before the modulo.
constexpr std::size_t asset_slot(std::uint64_t key_hash, std::uint64_t seed,
                                 std::size_t slot_count) noexcept {
  std::uint64_t x = key_hash ^ (seed * 0x9e3779b97f4a7c15ull);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return static_cast<std::size_t>(x % slot_count);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::int32_t> slots;
};

// Finds a seed that puts every key in a slot of its own. The table starts at
// two slots per key, or, when the odds that a random seed works at that
// density are too poor (they fall exponentially with the key count), at the
// smallest size where about 2^20 seeds are expected to suffice. Should the
// search still run long, the table grows by a quarter and it goes on. nullopt
// only when two keys share a full 64-bit hash (or are equal), which no seed
// can separate.
inline std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(keys.size());
  for (auto key : keys) hashes.push_back(asset_key_hash(key));
  {
    auto sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  }
  // ln of the chance that n keys land in distinct slots of m.
  auto log_odds = [n = keys.size()](std::size_t m) {
    double sum = 0;
    for (std::size_t i = 1; i < n; ++i) sum += std::log1p(-static_cast<double>(i) / static_cast<double>(m));
    return sum;
  };
  const double log_expected_tries = 20 * std::log(2.0);
  std::size_t slot_count = std::max<std::size_t>(keys.size() * 2, 4);
  while (-log_odds(slot_count) > log_expected_tries) slot_count += std::max<std::size_t>(slot_count / 32, 1);

  constexpr std::uint64_t tries_per_size = 1u << 23;
  std::vector<std::int32_t> slots(slot_count, -1);
  std::vector<std::size_t> taken;  // cleared one by one: cheaper than refilling a big table
  for (std::uint64_t seed = 0;; slot_count += slot_count / 4, slots.assign(slot_count, -1)) {
    for (std::uint64_t attempt = 0; attempt < tries_per_size; ++attempt, ++seed) {
      taken.clear();
      bool placed_all = true;
      for (std::size_t i = 0; i < hashes.size(); ++i) {
        const auto slot = asset_slot(hashes[i], seed, slot_count);
        if (slots[slot] != -1) {
          placed_all = false;
          break;
        }
        slots[slot] = static_cast<std::int32_t>(i);
        taken.push_back(slot);
      }
      if (placed_all) return PerfectHash{seed, std::move(slots)};
      for (auto slot : taken) slots[slot] = -1;
    }
  }
}

// Decompressed bytes of the entry, decompressed anew on every call; nullopt for
// a missing key or bytes that do not decode to the stored length.
std::optional<std::string> load_asset(const AssetTable& table, std::string_view key);

// The hashes allowed for a page: every script file's, then the page's own
// inline scripts' (none for a key that is not a page).
std::vector<std::string> page_policy_hashes(const AssetTable& table, std::string_view key);

// Appends the hashes to the script-src directive of a configured policy and
// writes it back in a normalized form, directive order kept. A policy without
// script-src is returned normalized but otherwise unchanged.
std::string build_page_policy(std::string_view configured_policy,
                              const std::vector<std::string>& hashes);

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string mime_type;
  std::optional<std::string> content_security_policy;  // HTML only
};

// Resolves a request path to an entry the way a single-page app expects:
// exact file, then ".html", then "/index.html" under it, then the root
// index.html. nullopt only when even index.html cannot be loaded.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view configured_policy);

}  // namespace brevano::framework
