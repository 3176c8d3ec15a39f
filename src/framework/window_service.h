// The window service as pages call it, always for the calling page's window:
// hide, close (which only hides our windows), set_size, start_dragging and
// internal_toggle_maximize, plus a few read-only queries.
#pragma once

namespace brevano::framework {
class App;
void register_window_service(App& app);
}  // namespace brevano::framework
