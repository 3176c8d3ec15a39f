// Windows by label, each with one web view showing one of our pages.
//
// Main thread only (GTK). Workers reach windows through window_request, which
// queues the request for the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/handles.h"

namespace brevano::framework {

class App;
class WebPage;

struct WindowOptions {
  std::string label;
  std::string page;  // path of the page in the asset table, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool skip_taskbar = false;
  bool accept_focus = true;
  bool keep_above = false;
  bool sticky = false;
  GdkWindowTypeHint type_hint = GDK_WINDOW_TYPE_HINT_NORMAL;
};

struct WindowHandle {
  std::string label;
  GtkWindow* window = nullptr;    // owned by GTK (toplevel)
  WebKitWebView* view = nullptr;  // child of window
  std::shared_ptr<WebPage> page;  // the current document's bridge endpoint
  std::vector<SignalConnection> connections;
};

class Windows {
 public:
  explicit Windows(App& app);
  ~Windows();

  // Creates a window hidden. Throws std::runtime_error with the reason.
  WindowHandle& create(const WindowOptions& options);
  WindowHandle* find(std::string_view label);
  void destroy(std::string_view label);

  // Hooks installed by the application. Close: return true to cancel the close.
  std::function<bool(const std::string& label)> on_close_requested;
  std::function<void(const std::string& label, bool focused)> on_focus_changed;

  WebKitWebContext* web_context() const { return context_.get(); }
  App& app() { return app_; }

 private:
  App& app_;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<WindowHandle>, std::less<>> windows_;
};

enum class WindowRequest { Show, Hide, SetFocus, Unminimize };

// Carried out at once on the main thread, queued from any other thread.
// Returns an error text only when the request cannot be delivered (the loop
// has ended). A request for a window that does not exist is dropped.
std::optional<std::string> window_request(App& app, std::string label, WindowRequest request);

// True when a window of that label exists (asks the main thread when needed).
bool window_exists(App& app, const std::string& label);

}  // namespace brevano::framework
