// The desktop's colour-scheme preference: which values mean dark, following
// the key while it changes, and staying quiet where the desktop has no such
// setting. Each case compiles its own schema and keeps the values in memory,
// so nothing depends on the machine's desktop.

// The memory settings backend is declared only for backend implementers.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/color_scheme.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using framework::DesktopColorScheme;

// The enum the key's type refers to; it is compiled into every test schema so that enum-typed keys
// resolve.
constexpr const char* kColorSchemeEnum = R"(
  <enum id="org.gnome.desktop.GDesktopColorScheme">
    <value nick="default" value="0"/>
    <value nick="prefer-dark" value="1"/>
    <value nick="prefer-light" value="2"/>
  </enum>)";

// The interface schema with color-scheme typed by the enum above, defaulting to 'default'.
constexpr const char* kInterfaceWithKey = R"(
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="color-scheme" enum="org.gnome.desktop.GDesktopColorScheme"><default>'default'</default></key>
  </schema>)";

// The interface schema as desktops before the key had it.
constexpr const char* kInterfaceWithoutKey = R"(
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="gtk-theme" type="s"><default>'Adwaita'</default></key>
  </schema>)";

// A different schema that has a color-scheme key of its own, which the follower must ignore.
constexpr const char* kOtherSchema = R"(
  <schema id="org.example.other" path="/org/example/other/">
    <key name="color-scheme" type="s"><default>'prefer-dark'</default></key>
  </schema>)";

// A compiled schema folder of its own, removed afterwards.
class SchemaSource {
 public:
  // Writes the XML into a fresh temporary folder, compiles it with glib-compile-schemas through
  // the shell, then loads that folder as a source with no parent, so only these schemas are
  // visible.
  explicit SchemaSource(const std::string& schemas) {
    GCharPtr dir(g_dir_make_tmp("brevano-schemas-XXXXXX", nullptr));
    dir_ = dir.get();
    std::ofstream(dir_ / "test.gschema.xml") << "<schemalist>" << kColorSchemeEnum << schemas << "</schemalist>";
    const std::string command = "glib-compile-schemas '" + dir_.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    GError* raw = nullptr;
    source_ = g_settings_schema_source_new_from_directory(dir_.c_str(), nullptr, FALSE, &raw);
    GErrorPtr error(raw);
    EXPECT_NE(source_, nullptr) << (error ? error->message : "");
  }
  // Releases the source, then deletes the temporary folder and the compiled file in it.
  ~SchemaSource() {
    if (source_) g_settings_schema_source_unref(source_);
    fs::remove_all(dir_);
  }
  GSettingsSchemaSource* get() const { return source_; }

 private:
  fs::path dir_;
  GSettingsSchemaSource* source_ = nullptr;
};

// Settings kept in memory, with a writer standing in for the desktop.
struct MemorySettings {
  // A memory backend holds the values, and writer is a GSettings on that backend. The follower
  // under test is given the same backend, so writes made here reach it the way a desktop change
  // would.
  explicit MemorySettings(GSettingsSchemaSource* source)
      : backend(GObjectPtr<GSettingsBackend>::adopt(g_memory_settings_backend_new())) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, framework::kInterfaceSchema, FALSE);
    writer = GObjectPtr<GSettings>::adopt(g_settings_new_full(schema, backend.get(), nullptr));
    g_settings_schema_unref(schema);
  }
  void set(const char* value) { ASSERT_TRUE(g_settings_set_string(writer.get(), "color-scheme", value)); }

  GObjectPtr<GSettingsBackend> backend;
  GObjectPtr<GSettings> writer;
};

// Runs the main context until `done` holds or a second has passed.
template <typename Done>
bool pump_until(Done done) {
  // Iterates the default context without blocking so change notifications get dispatched; done()
  // is checked once more at the end, so a success on the last pass still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// Gives any pending notification 50 ms to arrive, for checks that nothing happens.
void pump_briefly() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

// Only the exact string prefer-dark means dark: there is no case folding or trimming, and the
// empty string is light.
TEST(ColorScheme, OnlyPreferDarkMeansDark) {
  const struct {
    const char* value;
    bool dark;
  } cases[] = {
      {"prefer-dark", true}, {"default", false},     {"prefer-light", false},
      {"", false},           {"PREFER-DARK", false}, {"prefer-dark ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(framework::prefers_dark(c.value), c.dark);
  }
}

// The follower calls back once at creation with the current value, then once per change as the
// main context runs.
TEST(ColorScheme, AppliesTheCurrentPreferenceThenEveryChange) {
  SchemaSource source(kInterfaceWithKey);
  MemorySettings desktop(source.get());
  desktop.set("prefer-dark");

  std::vector<bool> applied;
  auto follower =
      DesktopColorScheme::follow(source.get(), desktop.backend.get(), [&](bool dark) { applied.push_back(dark); });
  ASSERT_NE(follower, nullptr);
  EXPECT_EQ(applied, std::vector<bool>{true});

  desktop.set("prefer-light");
  ASSERT_TRUE(pump_until([&] { return applied.size() == 2; }));
  desktop.set("prefer-dark");
  ASSERT_TRUE(pump_until([&] { return applied.size() == 3; }));
  desktop.set("default");
  ASSERT_TRUE(pump_until([&] { return applied.size() == 4; }));
  EXPECT_EQ(applied, (std::vector<bool>{true, false, true, false}));
}

// The single call is the one made at creation; after reset, a change delivers nothing more.
TEST(ColorScheme, StopsFollowingWhenDestroyed) {
  SchemaSource source(kInterfaceWithKey);
  MemorySettings desktop(source.get());
  int calls = 0;
  auto follower = DesktopColorScheme::follow(source.get(), desktop.backend.get(), [&](bool) { ++calls; });
  ASSERT_NE(follower, nullptr);
  follower.reset();
  desktop.set("prefer-dark");
  pump_briefly();
  EXPECT_EQ(calls, 1);
}

// follow returns null and never calls back when there is no source, when the interface schema
// lacks color-scheme, or when only another schema has a key of that name.
TEST(ColorScheme, NothingToFollowWithoutTheSchemaOrItsKey) {
  SchemaSource without_key(kInterfaceWithoutKey);
  SchemaSource other(kOtherSchema);
  const struct {
    const char* name;
    GSettingsSchemaSource* source;
  } cases[] = {
      {"no schema source at all", nullptr},
      {"interface schema without the key", without_key.get()},
      {"only another schema", other.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto backend = GObjectPtr<GSettingsBackend>::adopt(g_memory_settings_backend_new());
    EXPECT_EQ(DesktopColorScheme::follow(c.source, backend.get(), [&](bool) { ++calls; }), nullptr);
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
}  // namespace brevano
