#include "llm/service_identity.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

#include "framework/handles.h"

namespace brevano::llm {
namespace {

std::optional<std::string> read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && id.size() == 32) return id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> hosted_service_credential() {
  const char* value = std::getenv("BREVANO_HOSTED_KEY");
  if (!value || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> installation_id() {
  static const std::optional<std::string> id = []() -> std::optional<std::string> {
    auto machine = read_machine_id();
    if (!machine) return std::nullopt;
    // Keyed by the machine id, so the same machine gives different ids to
    // different applications and ours cannot be turned back into it.
    static constexpr char kApplication[] = "com.dornvale.brevano";
    GCharPtr digest(g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machine->data()),
                                              machine->size(), kApplication, -1));
    if (!digest) return std::nullopt;
    return std::string(digest.get(), 32);
  }();
  return id;
}

}  // namespace brevano::llm
