#include "data_migration.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "framework/bridge/commands.h"
#include "framework/store.h"
#include "migrations.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* kStatusStore = "migration-status.json";

std::string errno_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

std::runtime_error os_error(int error) { return std::runtime_error(errno_text(error)); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failed close (a late write error) can be reported.
  int close() {
    int status = ::close(fd_);
    fd_ = -1;
    return status;
  }

 private:
  int fd_;
};

// A temporary file beside its final name that is removed unless committed.
// Not the store service's ".tmp-" names: it clears those when it opens a
// store, which could pull a copy in progress away.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& destination) {
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".copy-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw os_error(errno);
    fd_ = std::make_unique<UniqueFd>(fd);
    path_ = pattern;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_->get(); }
  const fs::path& path() const { return path_; }

  void write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t written = ::write(fd(), data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw os_error(errno);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  // Data on disk before the name points at it, so a crash leaves either the
  // old file or the whole new one.
  void sync_and_close() {
    if (::fsync(fd()) != 0) throw os_error(errno);
    if (fd_->close() != 0) throw os_error(errno);
  }

  // Moves the file to its name; false when `replace` is off and the name is taken.
  bool commit(const fs::path& destination, bool replace) {
    if (replace) {
      if (::rename(path_.c_str(), destination.c_str()) != 0) throw os_error(errno);
    } else if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      if (errno != EINVAL && errno != ENOSYS) throw os_error(errno);
      // File systems without RENAME_NOREPLACE: link() refuses an existing name just as well.
      if (::link(path_.c_str(), destination.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw os_error(errno);
      }
      ::unlink(path_.c_str());
    }
    committed_ = true;
    return true;
  }

 private:
  std::unique_ptr<UniqueFd> fd_;
  fs::path path_;
  bool committed_ = false;
};

void sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Anything at the path, a dangling link included. An answer that cannot be
// had counts as present, so data is never written over on a guess.
bool something_at(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool exists_followed(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Copies a regular file to `destination` through a temporary sibling.
// Returns the byte count, or none when `replace` is off and the destination
// exists. Throws std::runtime_error with the reason; no partial file remains.
std::optional<std::uintmax_t> copy_file_safely(const fs::path& source, const fs::path& destination, bool replace) {
  // O_NONBLOCK: a FIFO in place of a data file must not hang start-up.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw os_error(errno);
  struct stat info;
  if (::fstat(in.get(), &info) != 0) throw os_error(errno);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error("not a regular file");
  if (!replace && something_at(destination)) return std::nullopt;

  TemporaryFile out(destination);
  // Keep the source's permission bits, but the owner must be able to write
  // the copy: a read-only database would fail at every later start.
  ::fchmod(out.fd(), (info.st_mode & 0777) | S_IRUSR | S_IWUSR);
  std::uintmax_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw os_error(errno);
    }
    if (count == 0) break;
    out.write_all(buffer.data(), static_cast<std::size_t>(count));
    total += static_cast<std::uintmax_t>(count);
  }
  out.sync_and_close();
  if (!out.commit(destination, replace)) return std::nullopt;
  return total;
}

void replace_file_contents(const fs::path& path, const std::string& content) {
  TemporaryFile out(path);
  ::fchmod(out.fd(), 0644);
  out.write_all(content.data(), content.size());
  out.sync_and_close();
  out.commit(path, true);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return std::nullopt;
  struct stat info;
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// The per-user data folder: $XDG_DATA_HOME or ~/.local/share.
std::optional<fs::path> application_support_dir() {
  fs::path base = framework::user_data_home();
  if (base.empty() || !base.is_absolute()) return std::nullopt;
  return base;
}

// The early migration assembles the new directory under this prefix, beside
// it, and renames it into place only once everything is written.
std::string staging_prefix() { return std::string(".") + kCurrentIdentifier + ".migrating-"; }

// A start that died mid-copy leaves its staging directory behind; its owner
// is gone, so the copy can be thrown away.
void remove_abandoned_staging(const fs::path& parent) {
  std::error_code ec;
  const std::string prefix = staging_prefix();
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size()) continue;
    pid_t owner = 0;
    try {
      owner = static_cast<pid_t>(std::stol(name.substr(prefix.size(), dash - prefix.size())));
    } catch (const std::exception&) {
      continue;
    }
    std::error_code type_ec;
    if (owner <= 0 || owner == ::getpid() || !fs::is_directory(fs::symlink_status(it->path(), type_ec))) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
  }
}

// Onboarding starts again for carried-over settings. A file that is not a
// JSON object stays exactly as copied.
void reset_onboarding(const fs::path& settings_path) {
  auto text = read_whole_file(settings_path);
  if (!text) return;
  json settings = json::parse(*text, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) return;
  // nlohmann::json keeps object keys sorted, which is the order written here.
  settings["onboarding"] = json{{"completed", false}, {"currentStep", "welcome"}};
  try {
    replace_file_contents(settings_path, settings.dump(2, ' ', false, json::error_handler_t::replace));
    std::printf("Reset onboarding in migrated settings.json\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to reset onboarding in settings.json: %s\n", e.what());
  }
}

// Puts the finished staging directory at `target` unless something is already there.
void install_directory(const fs::path& staging, const fs::path& target) {
  sync_directory(staging);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) throw os_error(errno);
    // Without RENAME_NOREPLACE a plain rename would also replace an empty
    // directory created meanwhile, so look once more right before it.
    if (something_at(target)) throw os_error(EEXIST);
    if (::rename(staging.c_str(), target.c_str()) != 0) throw os_error(errno);
  }
  sync_directory(target.parent_path());
}

int copy_into_staging(const fs::path& old_dir, const fs::path& staging) {
  int count = 0;
  for (const auto& file : migration_copy_list()) {
    fs::path source = old_dir / file.old_name;
    struct stat info;
    if (::stat(source.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    try {
      auto bytes = copy_file_safely(source, staging / file.new_name, true);
      std::printf("Migrated: %s (%ju bytes)\n", file.old_name, *bytes);
      ++count;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to copy %s: %s\n", file.old_name, e.what());
    }
  }
  return count;
}

void print_directory(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::printf("  - %s\n", it->path().c_str());
  }
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(texts[i]);
  }
  return out + "]";
}

// Invalid UTF-8 (possible in a path) becomes U+FFFD, one per maximal invalid part.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < bytes.size()) {
      unsigned char next = at(i + valid);
      unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += valid;
  }
  return out;
}

}  // namespace

const std::vector<MigratedFile>& migration_copy_list() {
  static const std::vector<MigratedFile> list = {
      {"mirelune.db", "brevano.db"},   {"brevano.db", "brevano.db"},     {"settings.json", "settings.json"},
      {"language.json", "language.json"}, {"global-shortcut.json", "global-shortcut.json"},
      {"checklist.json", "checklist.json"}, {"prompts.json", "prompts.json"}, {"theme.json", "theme.json"},
      {"update-state.json", "update-state.json"},
  };
  return list;
}

void to_json(ordered_json& out, const MigrationCheck& check) {
  out = ordered_json::object();
  out["migration_needed"] = check.migration_needed;
  out["old_data_exists"] = check.old_data_exists;
  out["already_migrated"] = check.already_migrated;
  out["old_data_dir"] = check.old_data_dir ? ordered_json(*check.old_data_dir) : ordered_json(nullptr);
}

void to_json(ordered_json& out, const MigrationResult& result) {
  out = ordered_json::object();
  out["success"] = result.success;
  out["files_migrated"] = result.files_migrated;
  out["files_skipped"] = result.files_skipped;
  out["errors"] = result.errors;
}

std::optional<fs::path> earlier_data_dir() {
  auto base = application_support_dir();
  if (!base) return std::nullopt;
  return *base / kEarlierIdentifier;
}

bool run_early_migration() {
  std::printf("=== Checking for early migration ===\n");
  auto old_base = application_support_dir();
  if (!old_base) {
    std::printf("Could not determine old data directory\n");
    return false;
  }
  const fs::path old_dir = *old_base / kEarlierIdentifier;
  auto new_base = application_support_dir();
  if (!new_base) {
    std::printf("Could not determine new data directory\n");
    return false;
  }
  const fs::path new_dir = *new_base / kCurrentIdentifier;
  std::printf("Old dir: %s\n", old_dir.c_str());
  std::printf("New dir: %s\n", new_dir.c_str());

  if (!exists_followed(old_dir)) {
    std::printf("Old directory does not exist, no migration needed\n");
    return false;
  }
  if (something_at(new_dir)) {
    std::printf("New directory already exists, skipping migration to protect existing data\n");
    return false;
  }
  if (!exists_followed(old_dir / "mirelune.db") && !exists_followed(old_dir / "brevano.db") &&
      !exists_followed(old_dir / "settings.json")) {
    std::printf("Old directory has no significant data to migrate\n");
    return false;
  }

  std::printf("=== Performing early migration ===\n");
  // Everything is assembled in a staging sibling and renamed into place at
  // the end: a crash mid-copy must not leave a current directory with half
  // the data, which every later start would take as complete.
  const fs::path parent = new_dir.parent_path();
  fs::path staging;
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      std::fprintf(stderr, "Failed to create new directory: %s\n", ec.message().c_str());
      return false;
    }
    remove_abandoned_staging(parent);
    std::string pattern = (parent / (staging_prefix() + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "Failed to create new directory: %s\n", errno_text(errno).c_str());
      return false;
    }
    staging = pattern;
  }

  int count = copy_into_staging(old_dir, staging);
  if (exists_followed(staging / "settings.json")) reset_onboarding(staging / "settings.json");

  try {
    install_directory(staging, new_dir);
  } catch (const std::exception& e) {
    // Another start (or anything else) created the directory meanwhile: it
    // wins, and nothing of this copy is used.
    std::fprintf(stderr, "Failed to move migrated data into place: %s\n", e.what());
    std::error_code ec;
    fs::remove_all(staging, ec);
    count = 0;
  }

  std::printf("=== Early migration complete: %d files migrated ===\n", count);
  return count > 0;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  auto seconds_part = floor<seconds>(since_epoch);
  long long nanos = (since_epoch - seconds_part).count();
  std::time_t whole = static_cast<std::time_t>(seconds_part.count());
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text = base;
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
    text += fraction;
  }
  return text + "+00:00";
}

bool is_migration_complete(framework::App& app) {
  try {
    auto value = framework::open_store(app, kStatusStore)->get("migration_complete");
    return value && value->is_boolean() && value->get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> mark_migration_complete(framework::App& app, bool was_skipped) {
  std::shared_ptr<framework::Store> store;
  try {
    store = framework::open_store(app, kStatusStore);
  } catch (const std::exception& e) {
    return std::string("Failed to open migration status store: ") + e.what();
  }
  store->set("migration_complete", true);
  store->set("was_skipped", was_skipped);
  store->set("completed_at", rfc3339_utc(std::chrono::system_clock::now()));
  try {
    store->save();
  } catch (const std::exception& e) {
    return std::string("Failed to save migration status: ") + e.what();
  }
  return std::nullopt;
}

MigrationCheck check_migration_needed(framework::App& app) {
  MigrationCheck check;
  if (is_migration_complete(app)) {
    check.already_migrated = true;
    return check;
  }
  auto old_dir = earlier_data_dir();
  if (!old_dir || !exists_followed(*old_dir)) return check;
  for (const auto& file : migration_copy_list()) {
    if (exists_followed(*old_dir / file.old_name)) {
      check.migration_needed = check.old_data_exists = true;
      break;
    }
  }
  check.old_data_dir = utf8_lossy(old_dir->string());
  return check;
}

MigrationResult perform_data_migration(framework::App& app) {
  std::printf("=== Starting data migration ===\n");
  auto old_dir = earlier_data_dir();
  if (!old_dir) throw std::runtime_error("Could not determine old data directory");
  std::printf("Old data directory: %s\n", old_dir->c_str());
  if (!exists_followed(*old_dir)) {
    std::printf("ERROR: Old data directory does not exist!\n");
    throw std::runtime_error("Old data directory does not exist");
  }
  fs::path new_dir;
  try {
    new_dir = app.data_dir();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Failed to get new app data dir: ") + e.what());
  }
  std::printf("New data directory: %s\n", new_dir.c_str());
  std::error_code ec;
  fs::create_directories(new_dir, ec);
  if (ec) throw std::runtime_error("Failed to create new app data dir: " + ec.message());
  std::printf("Created new data directory (or it already exists)\n");

  std::printf("Files in old directory:\n");
  print_directory(*old_dir);

  MigrationResult result;
  for (const auto& file : migration_copy_list()) {
    fs::path source = *old_dir / file.old_name;
    fs::path destination = new_dir / file.new_name;
    std::printf("Checking: %s -> %s\n", source.c_str(), destination.c_str());
    struct stat info;
    if (::stat(source.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      std::printf("  Source does not exist, skipping\n");
      continue;
    }
    std::optional<std::uintmax_t> bytes;
    std::string failure;
    if (!something_at(destination)) {
      try {
        // Never replaces: a destination that appears meanwhile counts as existing.
        bytes = copy_file_safely(source, destination, false);
      } catch (const std::exception& e) {
        failure = std::string("Failed to copy ") + file.old_name + ": " + e.what();
      }
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "  ERROR: %s\n", failure.c_str());
      result.errors.push_back(failure);
    } else if (!bytes) {
      std::printf("  Destination already exists, skipping\n");
      result.files_skipped.push_back(std::string(file.old_name) + " (destination exists)");
    } else {
      std::printf("  SUCCESS: Copied %ju bytes\n", *bytes);
      result.files_migrated.push_back(file.old_name);
    }
  }

  std::printf("Migration summary:\n");
  std::printf("  Files migrated: %s\n", quoted_list(result.files_migrated).c_str());
  std::printf("  Files skipped: %s\n", quoted_list(result.files_skipped).c_str());
  std::printf("  Errors: %s\n", quoted_list(result.errors).c_str());

  if (auto error = mark_migration_complete(app, false)) {
    std::string warning = "Warning: Failed to mark migration complete: " + *error;
    std::printf("%s\n", warning.c_str());
    result.errors.push_back(warning);
  }

  std::printf("Verifying new directory contents:\n");
  print_directory(new_dir);

  result.success = result.errors.empty() || !result.files_migrated.empty();
  std::printf("=== Migration complete, success: %s ===\n", result.success ? "true" : "false");
  return result;
}

void install_migration_commands(framework::App& app) {
  app.app_commands().set_body("get_migration_status", [](const framework::CommandContext& ctx) -> ordered_json {
    return get_migration_status(ctx.app);
  });
  app.app_commands().set_body("check_migration_needed", [](const framework::CommandContext& ctx) -> ordered_json {
    return check_migration_needed(ctx.app);
  });
  app.app_commands().set_body("perform_data_migration", [](const framework::CommandContext& ctx) -> ordered_json {
    return perform_data_migration(ctx.app);
  });
  app.app_commands().set_body("skip_migration", [](const framework::CommandContext& ctx) -> ordered_json {
    if (auto error = mark_migration_complete(ctx.app, true)) throw framework::CommandError(*error);
    return nullptr;
  });
}

}  // namespace brevano
