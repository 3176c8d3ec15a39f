// A stand-in StatusNotifier watcher for tests, and a small client of the
// registered item's menu (the dbusmenu interface), so tests can read and use
// the tray menu as a panel would.
//
//   sn_watcher serve          owns org.kde.StatusNotifierWatcher until killed;
//                             prints "registered <bus-name> <path>" per item
//   sn_watcher layout         prints the first registered item's menu as JSON
//   sn_watcher click <id>     sends a "clicked" event to the menu entry <id>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// This process claims these as its well-known name and object path, and the client modes query the
// same pair to find registrations.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Only interfaces[0] of this XML is registered, so the watcher interface must stay the first one.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Entries are appended in registration order and never removed, so the client modes always use the
// earliest item that registered.
std::vector<std::string> items;  // "bus-name/path"

// Every method call gets an empty reply. Only RegisterStatusNotifierItem changes state;
// RegisterStatusNotifierHost is accepted and ignored.
void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Items pass either their object path or a bus name.
    std::string entry = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
    items.push_back(entry);
    // Flushing each line lets a parent reading stdout see every registration as it happens.
    std::printf("registered %s\n", entry.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
  }
  // Always reports a host, whether or not one has registered.
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  // Any other property, which leaves only ProtocolVersion, reads as 0.
  return g_variant_new_int32(0);
}

// Blocks in the main loop until the process is killed. Returns 1 without serving when the session
// bus or the name cannot be had.
int serve() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static because the registered object keeps pointing at this table after serve's frame would be
  // gone.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  // The object is exported before the name is requested, so a call arriving right after ownership
  // finds it.
  g_dbus_connection_register_object(bus, kWatcherPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", kWatcherName, 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  // A reply of 1 means this connection became primary owner. Any other reply, or a failed call
  // that leaves result at 0, ends serve instead of waiting in the queue.
  if (result != 1) {
    std::fprintf(stderr, "could not own %s\n", kWatcherName);
    return 1;
  }
  // "watching" tells a parent that the name is owned and calls can start.
  std::printf("watching\n");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// A synchronous call with a 5-second timeout. Any failure prints the D-Bus error and exits with 1,
// so callers never receive null.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s.%s failed: %s\n", interface, method, error->message);
    std::exit(1);
  }
  return reply;
}

// Where the first registered item's menu lives.
std::pair<std::string, std::string> menu_address(GDBusConnection* bus) {
  GVariant* reply = call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  gsize count = 0;
  // The strings point into value; only the array itself is newly allocated.
  const gchar** entries = g_variant_get_strv(value, &count);
  if (count == 0) {
    std::fprintf(stderr, "no item registered\n");
    std::exit(1);
  }
  std::string entry = entries[0];
  auto slash = entry.find('/');
  // ":1.42/StatusNotifierItem" splits at its first slash into ":1.42" and "/StatusNotifierItem".
  // Bus names contain no slash, so the rest is the path.
  std::string name = entry.substr(0, slash), path = entry.substr(slash);
  GVariant* menu_reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  GVariant* menu = nullptr;
  g_variant_get(menu_reply, "(v)", &menu);
  // The Menu property holds an object path, which g_variant_get_string accepts. The menu is served
  // by the same bus name as the item.
  return {name, g_variant_get_string(menu, nullptr)};
}

// Converts one dbusmenu node (id, properties, children) depth first, keeping the children in
// order.
nlohmann::json layout_to_json(GVariant* node) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  nlohmann::json out = {{"id", id}, {"children", nlohmann::json::array()}};
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // Only string, boolean and int32 properties are copied; values of other types are dropped but
    // still released.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out[key] = g_variant_get_string(value, nullptr);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out[key] = static_cast<bool>(g_variant_get_boolean(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out[key] = g_variant_get_int32(value);
    g_variant_unref(value);
  }
  GVariantIter child_iter;
  g_variant_iter_init(&child_iter, children);
  GVariant* child = nullptr;
  // Each child is a variant wrapping another node of the same shape, handled by recursion.
  while (g_variant_iter_next(&child_iter, "v", &child)) {
    out["children"].push_back(layout_to_json(child));
    g_variant_unref(child);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return serve();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  // Every mode but serve resolves the menu first, so layout, click and an unknown mode all exit
  // with 1 when no item has registered.
  auto [name, path] = menu_address(bus);
  if (mode == "layout") {
    const gchar* no_properties[] = {nullptr};
    // Parent id 0 is the root, depth -1 asks for the whole tree, and an empty property list asks
    // for every property.
    GVariant* reply = call(bus, name, path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_properties));
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    std::printf("%s\n", layout_to_json(root).dump().c_str());
    return 0;
  }
  if (mode == "click" && argc > 2) {
    // The arguments are id, event type, data and timestamp. atoi turns a non-numeric id into 0,
    // which is the root.
    call(bus, name, path, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", std::atoi(argv[2]), "clicked", g_variant_new_int32(0), 0u));
    return 0;
  }
  // Exit code 2 keeps usage errors apart from bus failures, which exit with 1.
  std::fprintf(stderr, "usage: sn_watcher serve | layout | click <id>\n");
  return 2;
}
