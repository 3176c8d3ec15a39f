// Plain-text clipboard access for pages and native code. The GTK clipboard
// lives on the main thread; callers on other threads wait for its answer.
#pragma once

#include <optional>
#include <string>

namespace brevano::framework {
class App;

// The CLIPBOARD selection's text, or nullopt when it holds none.
std::optional<std::string> read_clipboard_text();
// Returns once this process owns the clipboard with the text.
void write_clipboard_text(const std::string& text);

void register_clipboard_service(App& app);
}  // namespace brevano::framework
