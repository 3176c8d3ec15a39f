// The key-value store service: small JSON files in the data directory, one
// flat object each, shared by the native side and every page.
//
// One in-memory store per file for the whole process: whoever opens a file
// first reads it (the defaults of that first opener fill the keys the file
// lacks); every later opener, native or page, gets the same store and the same
// resource id. Every set and delete emits "store://change" to every page and
// schedules a save 100 ms later (further changes restart the wait); pending
// saves are written when the process quits. Files are replaced atomically, so
// a crash leaves either the old or the new file, never a broken one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevano::framework {

class App;
class StoreRegistry;

// Failures of the store service (bad names, failed writes). The text is meant
// for the caller as it is.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kStoreChangeEvent = "store://change";

// A store name is a bare file name inside the data directory: refused when
// empty, "." or holding "/", "\", ".." or NUL. Returns the refusal text.
std::optional<std::string> store_name_problem(std::string_view name);

// The contents a store starts with: the file's object (in the file's key
// order), then the defaults the file lacks. A missing, unreadable or
// malformed file (not JSON, truncated, not an object) gives the defaults.
nlohmann::ordered_json initial_store_contents(const std::filesystem::path& path,
                                              const nlohmann::ordered_json& defaults);

// The file text of a store: two-space indentation, keys in store order, no
// trailing newline.
std::string store_file_text(const nlohmann::ordered_json& contents);

// Replaces `path` with `text` so that readers (and a crash at any moment)
// see the old file or the new one: a temporary file in the same directory,
// written and synced, renamed over the target, then the directory synced.
// Creates the directory when missing. Throws StoreError.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

// One open store. Shared by everyone who opened the file; all methods are safe
// from any thread. Handles must not outlive the App.
class Store {
 public:
  Store(StoreRegistry& registry, std::filesystem::path path, std::uint32_t resource_id,
        nlohmann::ordered_json contents);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint32_t resource_id() const { return resource_id_; }

  // The value of `key`, or nullopt when the key is absent.
  std::optional<nlohmann::ordered_json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  // The whole object, in key order.
  nlohmann::ordered_json contents() const;

  // Both announce the change to the pages and schedule a save (a delete of
  // an absent key is announced too, but changes nothing to save).
  void set(const std::string& key, nlohmann::ordered_json value);
  // Returns whether the key existed.
  bool remove(const std::string& key);

  // Writes the whole store now. Throws StoreError.
  void save();
  // Writes only when something changed since the last write.
  void save_if_changed();

 private:
  void write(bool only_if_changed);

  StoreRegistry& registry_;
  const std::filesystem::path path_;
  const std::uint32_t resource_id_;

  mutable std::mutex mutex_;  // guards contents_ and the versions
  nlohmann::ordered_json contents_;
  std::uint64_t version_ = 0;          // bumped by every change
  std::uint64_t written_version_ = 0;  // the version last written to the file

  std::mutex write_mutex_;  // one write at a time, so an older snapshot never lands last
};

// Opens the store `name` (a bare file name in the data directory), or returns
// the one already open. `defaults` count only for the first opener in the
// process and must be an object or null. Throws StoreError for a bad name.
// Needs register_store_service to have run.
std::shared_ptr<Store> open_store(App& app, std::string_view name,
                                  const nlohmann::ordered_json& defaults = nullptr);

// The store behind a page's resource id, or null.
std::shared_ptr<Store> find_store(App& app, std::uint32_t resource_id);

// Writes every store with changes not yet in its file (also run at exit).
void flush_stores(App& app);

// Creates the process's store registry, the exit hook that flushes it and the
// page commands plugin:store|load, get, set, delete, entries and save.
void register_store_service(App& app);

}  // namespace brevano::framework
