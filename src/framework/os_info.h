// The OS information service: facts the pages read synchronously at load
// (injected as window.__BREVANO_OS__) and as plugin:os commands.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace brevano::framework {

class App;

// "x86_64", "aarch64", … as the processor reports it.
std::string os_arch();
// VERSION_ID of os-release, else the kernel release.
std::string os_version();
nlohmann::ordered_json os_info();
std::string os_info_json_text();
void register_os_service(App& app);

}  // namespace brevano::framework
