/*
 * Keeps one in-memory JSON object per store file for the whole process and saves it to disk.
 * StoreRegistry maps paths and resource ids to shared Store objects, queues change events and runs
 * a saver thread. A set or remove changes the Store under its lock and queues the event under that
 * same lock. It then delivers the queued events and pushes the store's save deadline back. The
 * saver thread, flush and explicit saves all pass through Store::write. That method snapshots the
 * contents under the lock and replaces the file atomically outside it.
 */
#include "framework/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "framework/app.h"
#include "framework/bridge/commands.h"
#include "framework/handles.h"

namespace brevano::framework {

using nlohmann::ordered_json;

namespace {

using Clock = std::chrono::steady_clock;

// The wait between a change and its automatic save; a further change restarts it.
constexpr auto kAutoSaveDelay = std::chrono::milliseconds(100);

std::string errno_text(int error) { return std::strerror(error); }

using Fd = UniqueFd;

// The leading dot keeps the temporary file hidden; mkostemp appends six random characters to this
// prefix.
std::string temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".tmp-";
}

// Temporary files left behind by a process that died in the middle of a write.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = temporary_prefix(path);
  std::error_code error;
  for (std::filesystem::directory_iterator it(path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only names exactly six characters longer than the prefix match, which is the shape mkostemp
    // produces from "XXXXXX". Other files that share the prefix are left alone.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unopenable file gives nullopt, and so does a read error. The caller treats both
  // like an empty file.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

// ---------------------------------------------------------------------------
// The registry: every open store of the process, the ordered delivery of
// change events and the thread that writes automatic saves.
// ---------------------------------------------------------------------------

class StoreRegistry {
 public:
  // saver_ is the last member declared, so the thread starts only after the mutexes, maps and
  // flags it uses are constructed.
  explicit StoreRegistry(App& app) : app_(app), saver_([this] { saver_loop(); }) {}

  // The saver thread is stopped and joined before the final flush, so no automatic save can run at
  // the same time as it.
  ~StoreRegistry() {
    {
      std::lock_guard lock(saver_mutex_);
      stopping_ = true;
    }
    saver_wake_.notify_all();
    saver_.join();
    flush();
  }

  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;

  std::shared_ptr<Store> open(std::string_view name, const ordered_json& defaults) {
    // The name and the defaults are checked before the lock is taken, so a bad request never
    // touches the maps.
    if (auto problem = store_name_problem(name)) throw StoreError(*problem);
    if (!defaults.is_null() && !defaults.is_object()) {
      throw StoreError("The defaults of a store must be a JSON object");
    }
    auto path = app_.data_dir() / std::string(name);
    // Held while the file is read, so two first openers cannot both create it.
    std::lock_guard lock(mutex_);
    // A store that is already open is returned as it is, and the defaults of this later opener are
    // ignored.
    if (auto it = by_path_.find(path); it != by_path_.end()) return it->second;
    remove_stale_temporaries(path);
    // Ids start at 1 and grow by one for each new file, so the first store opened gets 1 and the
    // second gets 2.
    auto store = std::make_shared<Store>(*this, path, next_resource_id_++, initial_store_contents(path, defaults));
    by_path_.emplace(path, store);
    by_id_.emplace(store->resource_id(), store);
    return store;
  }

  std::shared_ptr<Store> find(std::uint32_t resource_id) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(resource_id);
    return it == by_id_.end() ? nullptr : it->second;
  }

  void flush() {
    // The stores are copied out under mutex_ and written without it, so opens and lookups are not
    // blocked by disk I/O.
    std::vector<std::shared_ptr<Store>> stores;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [path, store] : by_path_) stores.push_back(store);
    }
    for (const auto& store : stores) {
      {
        std::lock_guard lock(saver_mutex_);
        // The pending deadline is dropped first, so the saver thread does not write this store a
        // second time right after the flush.
        due_.erase(store.get());
      }
      save_reporting_failure(*store);
    }
  }

  // Called with the store's lock held, so events queue in the order of the writes.
  void queue_change(nlohmann::json payload) {
    std::lock_guard lock(outbox_mutex_);
    outbox_.push_back(std::move(payload));
  }

  // Called without any store lock. Whoever finds the outbox idle delivers
  // everything queued, in order; the others leave their events to it. So
  // events keep the order of the writes, and a page sink that writes a store
  // from inside a delivery cannot deadlock.
  void deliver_changes() {
    std::unique_lock lock(outbox_mutex_);
    // Another thread is already draining the outbox and will pick up this caller's event in its
    // loop, so this caller returns at once.
    if (delivering_) return;
    delivering_ = true;
    while (!outbox_.empty()) {
      auto payload = std::move(outbox_.front());
      outbox_.pop_front();
      // The lock is released while emitting. Other threads can then queue events, and an event
      // sink can call set or remove without blocking on outbox_mutex_.
      lock.unlock();
      try {
        app_.emit(kStoreChangeEvent, payload);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "store: failed to announce a change: %s\n", e.what());
      }
      lock.lock();
    }
    delivering_ = false;
  }

  void schedule_save(Store* store) {
    {
      std::lock_guard lock(saver_mutex_);
      // Each store has a single entry keyed by its pointer, so a new change replaces the deadline.
      // For example, changes at 0 ms and 50 ms give one save at 150 ms.
      due_[store] = Clock::now() + kAutoSaveDelay;
    }
    saver_wake_.notify_all();
  }

 private:
  static void save_reporting_failure(Store& store) {
    try {
      // Automatic saves have no caller to report to, so failures only reach standard error and the
      // store keeps its unwritten version for the next try.
      store.save_if_changed();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "store: failed to save %s: %s\n", store.path().c_str(), e.what());
    }
  }

  void saver_loop() {
    std::unique_lock lock(saver_mutex_);
    while (!stopping_) {
      if (due_.empty()) {
        // Both waits are followed by a re-check of stopping_ and of the deadlines, so spurious
        // wakeups and newly pushed-back deadlines are handled.
        saver_wake_.wait(lock);
        continue;
      }
      auto next = Clock::time_point::max();
      for (const auto& [store, at] : due_) next = std::min(next, at);
      if (Clock::now() < next) {
        saver_wake_.wait_until(lock, next);
        continue;
      }
      const auto now = Clock::now();
      std::vector<Store*> ready;
      // Every store whose deadline has passed is taken out under the lock. A store changed again
      // while it is being saved gets a fresh entry.
      for (auto it = due_.begin(); it != due_.end();) {
        if (it->second <= now) {
          ready.push_back(it->first);
          it = due_.erase(it);
        } else {
          ++it;
        }
      }
      // Unlocked during the writes, so schedule_save from other threads does not wait on the disk.
      lock.unlock();
      // Stores stay registered for the registry's lifetime, so the pointers hold.
      for (auto* store : ready) save_reporting_failure(*store);
      lock.lock();
    }
  }

  App& app_;

  std::mutex mutex_;  // the maps below
  std::map<std::filesystem::path, std::shared_ptr<Store>> by_path_;
  std::map<std::uint32_t, std::shared_ptr<Store>> by_id_;
  std::uint32_t next_resource_id_ = 1;

  std::mutex outbox_mutex_;
  std::deque<nlohmann::json> outbox_;
  bool delivering_ = false;

  std::mutex saver_mutex_;
  std::condition_variable saver_wake_;
  std::map<Store*, Clock::time_point> due_;
  bool stopping_ = false;
  std::thread saver_;  // last: it starts once everything above exists
};

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

std::optional<std::string> store_name_problem(std::string_view name) {
  // Each check runs on the raw bytes. For example, "a/b", "x..y" and "." are refused, while
  // "settings.json" passes.
  const bool bad = name.empty() || name == "." || name.find('/') != std::string_view::npos ||
                   name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos ||
                   name.find('\0') != std::string_view::npos;
  if (!bad) return std::nullopt;
  // The name is shown as a JSON string, so control characters are escaped. The replace handler
  // keeps invalid UTF-8 from throwing while the message is built.
  auto shown = nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "Invalid store path " + shown +
         ": a store is named by a bare file name inside the data directory (no \"/\", \"\\\", \"..\" or NUL)";
}

ordered_json initial_store_contents(const std::filesystem::path& path, const ordered_json& defaults) {
  auto contents = ordered_json::object();
  if (auto text = read_whole_file(path)) {
    // Not JSON, truncated or not an object: the file counts as empty. It stays
    // on disk untouched until the store's next save replaces it.
    auto parsed = ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // Only an object replaces the empty start. A file holding an array or a number counts as empty
    // as well.
    if (parsed.is_object()) contents = std::move(parsed);
  }
  if (defaults.is_object()) {
    // Keys from the file keep their file order, and missing defaults are appended after them. For
    // example, the file {"b":1} with defaults {"a":0,"b":9} gives {"b":1,"a":0}.
    for (const auto& [key, value] : defaults.items()) {
      if (!contents.contains(key)) contents[key] = value;
    }
  }
  return contents;
}

std::string store_file_text(const ordered_json& contents) {
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing, so a save cannot
  // fail at this step.
  return contents.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  const auto directory = path.parent_path();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw StoreError("failed to create " + directory.string() + ": " + error.message());

  // The temporary file is created in the target's directory, so the rename stays within one
  // filesystem.
  std::string temporary = (directory / temporary_prefix(path)).string() + "XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) throw StoreError("failed to create a temporary file in " + directory.string() + ": " + errno_text(errno));
  // Each failure after the temporary file exists removes it before throwing, so no temporary file
  // is left behind while the process is alive.
  auto fail = [&](const std::string& what, int code) {
    ::unlink(temporary.c_str());
    throw StoreError("failed to write " + path.string() + ": " + what + ": " + errno_text(code));
  };

  for (size_t written = 0; written < text.size();) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      // A write cut short by a signal is retried. A short write moves the offset forward and the
      // loop writes the rest.
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    written += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the name never points at a file whose data is not yet on disk.
  if (::fsync(fd.get()) != 0) fail("fsync", errno);
  if (fd.close() != 0) fail("close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename", errno);

  // The rename is durable only once the directory entry is on disk.
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw StoreError("failed to sync " + directory.string() + ": " + errno_text(errno));
  // EINVAL is not treated as a failure. If this throws, the new file is already in place under its
  // name.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    throw StoreError("failed to sync " + directory.string() + ": " + errno_text(errno));
  }
}

// ---------------------------------------------------------------------------
// Store
// ---------------------------------------------------------------------------

Store::Store(StoreRegistry& registry, std::filesystem::path path, std::uint32_t resource_id, ordered_json contents)
    : registry_(registry), path_(std::move(path)), resource_id_(resource_id), contents_(std::move(contents)) {}

std::optional<ordered_json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = contents_.find(key);
  if (it == contents_.end()) return std::nullopt;
  // Returns a copy taken under the lock, so the caller can keep it while other threads change the
  // store.
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return contents_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : contents_.items()) out.push_back(key);
  return out;
}

ordered_json Store::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

void Store::set(const std::string& key, ordered_json value) {
  // The event needs a copy of the value, which is taken before the value is moved into the
  // contents.
  nlohmann::json shown(value);
  {
    std::lock_guard lock(mutex_);
    contents_[key] = std::move(value);
    ++version_;
    // Queued while the store lock is held, so two threads setting keys publish their events in the
    // order their writes happened.
    registry_.queue_change({{"path", path_.string()},
                            {"resourceId", resource_id_},
                            {"key", key},
                            {"value", std::move(shown)},
                            {"exists", true}});
  }
  // Delivery and scheduling happen after the store lock is released, because an event sink may
  // call back into this store.
  registry_.deliver_changes();
  registry_.schedule_save(this);
}

bool Store::remove(const std::string& key) {
  bool existed = false;
  {
    std::lock_guard lock(mutex_);
    // version_ moves only on a real removal, so deleting an absent key announces the event but
    // does not make save_if_changed write.
    existed = contents_.erase(key) > 0;
    if (existed) ++version_;
    registry_.queue_change({{"path", path_.string()},
                            {"resourceId", resource_id_},
                            {"key", key},
                            {"value", nullptr},
                            {"exists", false}});
  }
  registry_.deliver_changes();
  if (existed) registry_.schedule_save(this);
  return existed;
}

void Store::save() { write(false); }
void Store::save_if_changed() { write(true); }

void Store::write(bool only_if_changed) {
  // write_mutex_ serialises whole writes. Without it, a slower write of an older snapshot could
  // finish last and overwrite a newer file.
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    // Only when nothing changed since the last write does save_if_changed return without writing;
    // save always writes.
    if (only_if_changed && version_ == written_version_) return;
    text = store_file_text(contents_);
    version = version_;
  }
  // The file is written outside mutex_, so get and set keep working during disk I/O.
  write_file_atomically(path_, text);
  std::lock_guard lock(mutex_);
  // The snapshot's version is recorded, not the current one. If a set during the write raised
  // version_ from 3 to 4, written_version_ becomes 3 and the next save_if_changed still writes.
  written_version_ = version;
}

// ---------------------------------------------------------------------------
// Native entry points and page commands
// ---------------------------------------------------------------------------

namespace {

StoreRegistry& registry_of(App& app) { return app.state().get<StoreRegistry>(); }

std::shared_ptr<Store> store_for(const CommandContext& ctx) {
  auto rid = *ctx.args.optional_u32("rid");
  if (auto store = find_store(ctx.app, rid)) return store;
  // A resource id that no open store has is reported to the page with that id in the message.
  throw CommandError("Invalid store resource id: " + std::to_string(rid));
}

void check_options(const nlohmann::json& options) {
  // Absent or null defaults are accepted; anything other than an object is refused before the
  // command body runs.
  if (auto it = options.find("defaults"); it != options.end() && !it->is_null() && !it->is_object()) {
    throw std::runtime_error("`defaults`: " + describe_mismatch(*it, "a map"));
  }
}

}  // namespace

std::shared_ptr<Store> open_store(App& app, std::string_view name, const ordered_json& defaults) {
  return registry_of(app).open(name, defaults);
}

std::shared_ptr<Store> find_store(App& app, std::uint32_t resource_id) { return registry_of(app).find(resource_id); }

void flush_stores(App& app) { registry_of(app).flush(); }

void register_store_service(App& app) {
  auto registry = std::make_shared<StoreRegistry>(app);
  app.state().manage(registry);
  // The hook holds only a weak reference, so it does not keep the registry alive. It flushes only
  // if the registry still exists when the app exits.
  app.add_exit_hook([weak = std::weak_ptr<StoreRegistry>(registry)] {
    if (auto r = weak.lock()) r->flush();
  });

  auto& table = app.plugin_commands();
  table.add(CommandSpec{"plugin:store|load", RunsOn::Task,
                        {text_arg("path"), object_arg("options", "StoreOptions", true, check_options)},
                        [](const CommandContext& ctx) -> ordered_json {
                          ordered_json defaults;
                          const auto& options = ctx.args.record("options");
                          // Without options or defaults, the value stays null, which open accepts
                          // as no defaults.
                          if (options.is_object() && options.contains("defaults")) defaults = options.at("defaults");
                          return open_store(ctx.app, ctx.args.text("path"), defaults)->resource_id();
                        }});
  table.add(CommandSpec{"plugin:store|get", RunsOn::Task, {u32_arg("rid"), text_arg("key")},
                        [](const CommandContext& ctx) -> ordered_json {
                          auto value = store_for(ctx)->get(ctx.args.text("key"));
                          // The pair [value, found] lets the page tell a stored null from a
                          // missing key.
                          return ordered_json::array({value ? *value : ordered_json(), value.has_value()});
                        }});
  table.add(CommandSpec{"plugin:store|set", RunsOn::Task, {u32_arg("rid"), text_arg("key"), any_arg("value")},
                        [](const CommandContext& ctx) -> ordered_json {
                          // ordered_record is passed so the key order of a nested object set by
                          // the page is kept in the file.
                          store_for(ctx)->set(ctx.args.text("key"), ctx.args.ordered_record("value"));
                          return nullptr;
                        }});
  table.add(CommandSpec{"plugin:store|delete", RunsOn::Task, {u32_arg("rid"), text_arg("key")},
                        [](const CommandContext& ctx) -> ordered_json {
                          return store_for(ctx)->remove(ctx.args.text("key"));
                        }});
  table.add(CommandSpec{"plugin:store|entries", RunsOn::Task, {u32_arg("rid")},
                        [](const CommandContext& ctx) -> ordered_json {
                          auto entries = ordered_json::array();
                          // The contents are copied first, so the store's lock is not held while
                          // the reply is built.
                          const auto contents = store_for(ctx)->contents();
                          for (const auto& [key, value] : contents.items()) {
                            entries.push_back(ordered_json::array({key, value}));
                          }
                          return entries;
                        }});
  table.add(CommandSpec{"plugin:store|save", RunsOn::Task, {u32_arg("rid")},
                        [](const CommandContext& ctx) -> ordered_json {
                          // Writes even when nothing changed. A StoreError from a failed write is
                          // not caught here.
                          store_for(ctx)->save();
                          return nullptr;
                        }});
}

}  // namespace brevano::framework
