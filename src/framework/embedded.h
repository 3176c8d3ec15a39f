// What the build generates with tools/gen_assets:
//   embedded_assets.cpp  defines brevano::framework::embedded_assets() (see assets.h)
//   embedded_config.cpp  defines brevano::generated::config_file()
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "framework/assets.h"

namespace brevano::generated {

// Text of a config/*.json file, looked up by its file name ("app.json"), with
// the build settings (@BREVANO_SERVICE_ORIGIN@, @BREVANO_VERSION@) filled in.
// nullopt when no such file was embedded.
std::optional<std::string_view> config_file(std::string_view base_name);

// icons/32x32.png: the icon of windows that set none of their own.
extern const unsigned char default_window_icon_png[];
extern const std::size_t default_window_icon_png_size;

}  // namespace brevano::generated
