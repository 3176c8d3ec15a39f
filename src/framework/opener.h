// The URL opener service: opens web, mail and phone links with the user's
// default application, within the opener scope of the permission table.
#pragma once

#include <string>
#include <string_view>

namespace brevano::framework {

class App;

bool url_allowed_for_opener(const App& app, std::string_view url);
// Throws CommandError with the refusal or the launcher's error text.
void open_url_externally(const App& app, const std::string& url);
void register_opener_service(App& app);

}  // namespace brevano::framework
