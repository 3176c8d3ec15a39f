// What the hosted route needs besides the prompt: the service credential and
// an identifier of this installation.
#pragma once

#include <optional>
#include <string>

namespace brevano::llm {

// The bearer credential of the hosted proxy, from the environment variable
// BREVANO_HOSTED_KEY. It is never compiled in; none when unset or empty.
std::optional<std::string> hosted_service_credential();

// A stable identifier of this installation: an application-specific digest
// of the system's machine id (the raw machine id is never sent), 32 lower-case
// hex digits. None when the system has no machine id.
std::optional<std::string> installation_id();

}  // namespace brevano::llm
