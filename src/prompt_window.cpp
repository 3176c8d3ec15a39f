#include "prompt_window.h"

#include <stdexcept>

#include "framework/windows.h"

namespace brevano {

void create_prompt_window(framework::App& app, const std::string& page) {
  if (!app.windows()) throw std::runtime_error("the windowing layer is not ready");
  framework::WindowOptions options;
  options.label = "prompt";
  options.page = page;
  options.title = "Brevano Prompt";
  options.width = 600;
  options.height = 400;
  options.center = true;
  options.decorated = false;
  options.transparent = true;
  options.skip_taskbar = true;
  options.keep_above = true;
  options.type_hint = GDK_WINDOW_TYPE_HINT_UTILITY;
  app.windows()->create(options);
}

}  // namespace brevano
