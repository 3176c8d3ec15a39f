// The app service: the application's name, identifier and version for pages.
#pragma once

namespace brevano::framework {
class App;
void register_app_service(App& app);
}  // namespace brevano::framework
