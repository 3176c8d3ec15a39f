// The keychain service: the provider API keys in the desktop's Secret Service
// (gnome-keyring, KWallet) through libsecret.
//
// Items carry our own schema, "com.dornvale.brevano.ApiKey", with the
// attributes `service` (the provider id) and `account`; lookups match the
// schema, so no other application's secrets can be read through this service.
// Only the provider ids "openai" and "openrouter" are accepted. The calls
// block on D-Bus and are refused on the main thread. No key ever appears in a
// log line or an error text.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevano::framework {

class App;

inline constexpr const char* kApiKeySchemaName = "com.dornvale.brevano.ApiKey";

struct KeyringError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "openai" and "openrouter".
bool is_keyring_service_allowed(std::string_view service);

// The stored key, or nullopt when there is none. Throws KeyringError.
std::optional<std::string> keyring_get_password(const std::string& service, const std::string& account);
// Stores or replaces the key. Throws KeyringError.
void keyring_set_password(const std::string& service, const std::string& account, const std::string& password);
// Removes the key; a missing one is an error. Throws KeyringError.
void keyring_delete_password(const std::string& service, const std::string& account);

// The page commands plugin:keyring|get_password, set_password and delete_password.
void register_keyring_service(App& app);

}  // namespace brevano::framework
