/*
 * Reads, stores and deletes provider API keys in the Secret Service through libsecret's
 * synchronous calls, and exposes the three operations as page commands. Each operation first
 * passes check_call, then takes keyring_mutex and addresses items by the schema from
 * api_key_schema with the service and account attributes. Errors go through fail, which takes
 * ownership of the GError, frees it, masks the stored secret in the message and throws
 * KeyringError.
 */
#include "framework/keyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "framework/app.h"
#include "framework/bridge/commands.h"
#include "framework/handles.h"
#include "framework/main_thread.h"

namespace brevano::framework {
namespace {

const SecretSchema* api_key_schema() {
  // Built once on first use and kept static, so libsecret always receives the same schema pointer;
  // the attribute slots left zeroed end the attribute list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kApiKeySchemaName;
    s.flags = SECRET_SCHEMA_NONE;  // lookups match the schema name too
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// One Secret Service conversation at a time: the calls are short, and this
// keeps libsecret's shared service proxy out of concurrent set-up.
std::mutex keyring_mutex;

// A password buffer from libsecret, wiped when freed.
struct SecretPasswordDeleter {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretPassword = std::unique_ptr<gchar, SecretPasswordDeleter>;

void check_call(const std::string& service) {
  // The Secret Service is a D-Bus round trip that may even wait for an unlock
  // prompt: never on the thread that runs the windows.
  if (is_main_thread()) throw KeyringError("The keyring is not used from the main thread");
  // Checked before the lock is taken, so a refused call never waits behind another conversation.
  if (!is_keyring_service_allowed(service)) {
    throw KeyringError("The keyring holds only the provider keys \"openai\" and \"openrouter\"; other services are refused");
  }
}

// The Secret Service's message, with any copy of the secret taken out.
[[noreturn]] void fail(GError* raw_error, const std::string& secret = {}) {
  GErrorPtr error(raw_error);
  // A null error, as from a store that reports failure without one, gives "unknown error".
  std::string message = error && error->message ? error->message : "unknown error";
  if (!secret.empty()) {
    // Every copy is masked, e.g. with secret "sk1" the message "bad sk1 near sk1" becomes "bad ***
    // near ***".
    for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
      message.replace(at, secret.size(), "***");
    }
  }
  throw KeyringError("Platform secure storage failure: " + message);
}

}  // namespace

bool is_keyring_service_allowed(std::string_view service) { return service == "openai" || service == "openrouter"; }

std::optional<std::string> keyring_get_password(const std::string& service, const std::string& account) {
  check_call(service);
  std::lock_guard lock(keyring_mutex);
  GError* error = nullptr;
  // The nonpageable lookup keeps the key in memory that is not swapped out until SecretPassword
  // frees it; the std::string returned below is ordinary memory.
  SecretPassword password(secret_password_lookup_nonpageable_sync(api_key_schema(), nullptr, &error, "service",
                                                                  service.c_str(), "account", account.c_str(),
                                                                  nullptr));
  if (error) fail(error);
  // No item and no error means nothing is stored, which the get command answers as null.
  if (!password) return std::nullopt;
  return std::string(password.get());
}

void keyring_set_password(const std::string& service, const std::string& account, const std::string& password) {
  check_call(service);
  std::lock_guard lock(keyring_mutex);
  const std::string label = "Brevano API key (" + service + ")";
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               password.c_str(), nullptr, &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
  // The password is passed so that any error text echoing it is masked.
  if (error || !stored) fail(error, password);
}

void keyring_delete_password(const std::string& service, const std::string& account) {
  check_call(service);
  std::lock_guard lock(keyring_mutex);
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(api_key_schema(), nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
  if (error) fail(error);
  // Unlike a lookup that finds nothing, a delete that matches no item is reported as a failure.
  if (!removed) throw KeyringError("No matching entry found in secure storage");
}

void register_keyring_service(App& app) {
  auto& table = app.plugin_commands();
  // The page's argument "user" becomes the account attribute; each command is registered as a
  // Task, and check_call throws if one ever runs on the main thread.
  table.add(CommandSpec{"plugin:keyring|get_password", RunsOn::Task, {text_arg("service"), text_arg("user")},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          auto password = keyring_get_password(ctx.args.text("service"), ctx.args.text("user"));
                          if (!password) return nullptr;
                          return *password;
                        }});
  table.add(CommandSpec{"plugin:keyring|set_password", RunsOn::Task,
                        {text_arg("service"), text_arg("user"), text_arg("password")},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          keyring_set_password(ctx.args.text("service"), ctx.args.text("user"),
                                               ctx.args.text("password"));
                          return nullptr;
                        }});
  table.add(CommandSpec{"plugin:keyring|delete_password", RunsOn::Task, {text_arg("service"), text_arg("user")},
                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                          keyring_delete_password(ctx.args.text("service"), ctx.args.text("user"));
                          return nullptr;
                        }});
}

}  // namespace brevano::framework
