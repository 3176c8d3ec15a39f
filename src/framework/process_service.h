// Process control: exit with a status, and restart by executing the
// program's own resolved path again with its original arguments.
#pragma once

#include <functional>

namespace brevano::framework {
class App;

// `release_instance` gives up the single-instance name before the new image
// starts, so it does not find "itself" running and hand over to nobody.
void register_process_service(App& app, std::function<void()> release_instance);
[[noreturn]] void restart_process(App& app);
}  // namespace brevano::framework
