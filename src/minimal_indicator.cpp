#include "minimal_indicator.h"

#include <stdexcept>

#include "framework/windows.h"

namespace brevano {

void create_minimal_indicator(framework::App& app) {
  if (!app.windows()) throw std::runtime_error("the windowing layer is not ready");
  framework::WindowOptions options;
  options.label = "minimal-indicator";
  options.page = "minimal-indicator.html";
  options.title = "Minimal Indicator";
  options.width = 48;
  options.height = 48;
  options.resizable = false;
  options.decorated = false;
  options.transparent = true;
  options.skip_taskbar = true;
  options.accept_focus = false;
  options.keep_above = true;
  options.sticky = true;
  options.type_hint = GDK_WINDOW_TYPE_HINT_NOTIFICATION;
  app.windows()->create(options);
}

}  // namespace brevano
