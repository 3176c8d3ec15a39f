// The accessibility-permission queries pages make. On X11 nothing can be
// granted at run time: the answer is whether key synthesis (XTest) works.
#pragma once

namespace brevano::framework {
class App;
void register_permissions_service(App& app);
}  // namespace brevano::framework
