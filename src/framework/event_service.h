// The event service as pages call it: listen, unlisten and emit.
#pragma once

namespace brevano::framework {
class App;
void register_event_service(App& app);
}  // namespace brevano::framework
