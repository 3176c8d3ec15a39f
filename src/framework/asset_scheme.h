// Serves the embedded pages on our URI scheme ("brevano://localhost/…").
#pragma once

#include <webkit2/webkit2.h>

namespace brevano::framework {

class App;

// Registers the scheme on the context as secure and CORS-enabled (pages need
// crypto.randomUUID and the async clipboard, which require a secure context).
void register_asset_scheme(App& app, WebKitWebContext* context);

}  // namespace brevano::framework
