/*
 * Keeps a registry of labelled top-level GTK windows, each holding one WebKit view that loads a
 * page from the app's own scheme. create builds the window and its view and wires the signal
 * handlers through a heap ViewData that lives as long as the window. It then installs the bridge,
 * starts the load and stores the handle in the map. destroy takes the handle out of the map first,
 * detaches its page, clears its connections and destroys the widget. Other threads reach the
 * registry only through window_request and window_exists, which hand the work to the main-thread
 * queue.
 */
#include "framework/windows.h"

#include <gdk/gdkx.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/bridge/webkit_transport.h"
#include "framework/embedded.h"
#include "framework/handles.h"
#include "framework/main_thread.h"
#include "framework/opener.h"
#include "framework/os_info.h"

namespace brevano::framework {
namespace {

// True when the variable is set, non-empty and not exactly "0", so "1", "yes" and even "false" all
// count as on.
bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string_view(value) != "0";
}

// Shared by every signal handler of one window; handle points into the unique_ptr stored in the
// map, and the ViewData itself is freed with the GTK window.
struct ViewData {
  App* app;
  WindowHandle* handle;
};

// Pages may only show our own documents. Links to the web, mail and phone go
// to the user's default application instead; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) noexcept {
  // Response decisions, meaning resources already requested by a loaded page, always pass; only
  // navigation and new-window requests are filtered below.
  auto* data = static_cast<ViewData*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The remaining types are navigation and new-window actions, and both are navigation policy
  // decisions, so this cast holds.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A null URI is handled as empty text rather than passed on as a null pointer.
  std::string target = uri ? uri : "";
  // Only same-view navigations load our pages; a new-window request, even for one of our own
  // pages, falls through and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target, data->app->config().scheme)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Ignored before any external open is tried, so the view stays put even when opening the link
  // throws.
  webkit_policy_decision_ignore(decision);
  // Both conditions are needed: a page script that navigates without a click never reaches the
  // external opener.
  if (url_allowed_for_opener(*data->app, target) && webkit_navigation_action_is_user_gesture(action)) {
    try {
      open_url_externally(*data->app, target);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to open link: %s\n", e.what());
    }
  }
  return TRUE;
}

// Returning null refuses every request for a new view, whether it comes from a link target or from
// window.open.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
  return nullptr;  // pages never open web views of their own
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) noexcept {
  auto* data = static_cast<ViewData*>(user_data);
  // Runs for every committed load, including the reload that follows a crashed web process.
  if (event == WEBKIT_LOAD_COMMITTED) {
    begin_document(*data->handle);
  } else if (event == WEBKIT_LOAD_FINISHED && env_flag("BREVANO_TRACE_PAGES")) {
    std::printf("page loaded: %s\n", data->handle->label.c_str());
  }
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer user_data) noexcept {
  auto* data = static_cast<ViewData*>(user_data);
  std::fprintf(stderr, "Web process of window %s ended (%d); reloading\n", data->handle->label.c_str(),
               static_cast<int>(reason));
  // Returning FALSE lets any other handlers of this signal run as well.
  webkit_web_view_reload(view);
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer user_data) noexcept {
  auto* data = static_cast<ViewData*>(user_data);
  auto& windows = *data->app->windows();
  const std::string label = data->handle->label;  // the handle dies in destroy()
  // A hook that returns true cancels the close and the window stays. TRUE is returned on both
  // paths so GTK's default handler never destroys the widget behind the registry's back.
  if (windows.on_close_requested && windows.on_close_requested(label)) return TRUE;
  // Any other window really closes, and leaves the registry with its window.
  windows.destroy(label);
  return TRUE;
}

// Serves both focus-in and focus-out, told apart by event->in; FALSE keeps GTK's default focus
// handling.
gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer user_data) noexcept {
  auto* data = static_cast<ViewData*>(user_data);
  auto& windows = *data->app->windows();
  if (windows.on_focus_changed) windows.on_focus_changed(data->handle->label, event->in != 0);
  return FALSE;
}

// Records each instance and id pair in the handle, so destroy can clear every connection before
// the widget goes away.
template <typename Handler>
void connect(WindowHandle& handle, gpointer instance, const char* signal, Handler handler, ViewData* data) {
  gulong id = g_signal_connect(instance, signal, G_CALLBACK(handler), data);
  handle.connections.emplace_back(instance, id);
}

// Page tracing: WebKit writes nothing of an ephemeral context's console, so
// the pages' console lines, uncaught errors and content-policy refusals are
// posted to a handler of ours and printed as "console <label>: <level>: <text>".
constexpr const char* kConsoleHandler = "brevanoConsole";
// Wraps each console level but still calls the original. post swallows errors, so a page without
// the handler keeps working.
constexpr const char* kConsoleScript = R"js((() => {
  const post = (text) => { try { window.webkit.messageHandlers.brevanoConsole.postMessage(text); } catch (_) {} };
  const show = (a) => {
    if (typeof a === "string") return a;
    if (a instanceof Error) return a.stack || String(a);
    try { return JSON.stringify(a); } catch (_) { return String(a); }
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => { post(level + ": " + args.map(show).join(" ")); original(...args); };
  }
  document.addEventListener("securitypolicyviolation", (e) =>
    post("error: Refused to load " + (e.blockedURI || "inline") + " (Content Security Policy directive " + e.violatedDirective + ")"));
  window.addEventListener("error", (e) => post("error: uncaught " + e.message));
})();)js";

// label is the heap string given at connect time; any message that is not a string is dropped.
void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer label) noexcept {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::printf("console %s: %s\n", static_cast<const std::string*>(label)->c_str(), text.get());
}

void forward_console(WebKitUserContentManager* manager, const std::string& label) {
  // Injected into the top frame at document start, so the wrapping is in place before any page
  // script logs.
  auto* script = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // The name must match both the one the script posts to and the detail of the signal connected
  // below.
  webkit_user_content_manager_register_script_message_handler(manager, kConsoleHandler);
  // Connected for the manager's whole life; the label copy goes with it.
  g_signal_connect_data(manager, "script-message-received::brevanoConsole", G_CALLBACK(on_console_message),
                        new std::string(label), [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); },
                        GConnectFlags(0));
}

// Developer tools and console output follow environment flags; automatic windows and swipe
// navigation are always off.
WebKitSettings* make_settings() {
  auto* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, env_flag("BREVANO_DEVTOOLS"));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, env_flag("BREVANO_TRACE_PAGES"));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

}  // namespace

namespace {

void set_default_window_icon() {
  // Decodes the embedded PNG. Any failure in creating, writing or closing the loader leaves no
  // default icon set, and no error is raised.
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader.get(), generated::default_window_icon_png,
                                    generated::default_window_icon_png_size, nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) gtk_window_set_default_icon(icon);
}

}  // namespace

// The default icon is set before any window exists, and the asset scheme is registered on the
// ephemeral context before the first view can load from it.
Windows::Windows(App& app) : app_(app) {
  set_default_window_icon();
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  // Our pages come from memory and are never navigated back to: no page or
  // resource cache worth its memory.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(app, context_.get());
}

Windows::~Windows() = default;

// The transparent comparator std::less<> lets a string_view look up the map without building a
// string.
WindowHandle* Windows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowHandle& Windows::create(const WindowOptions& options) {
  // Duplicate labels are rejected before any GTK object is made, so a failed create leaks nothing.
  if (find(options.label)) throw std::runtime_error("a window with the label " + options.label + " already exists");
  auto handle = std::make_unique<WindowHandle>();
  handle->label = options.label;

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!window) throw std::runtime_error("the window could not be created");
  // The WM_CLASS instance is the label, so tools and tests find windows by it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, options.label.c_str(), "Brevano");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  // The hint is set when either minimum is positive; min_width 300 with min_height 0 gives a hint
  // whose height minimum is 0.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  // skip_taskbar also drives the pager hint, and accept_focus also drives focus on map.
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_accept_focus(window, options.accept_focus);
  gtk_window_set_focus_on_map(window, options.accept_focus);
  gtk_window_set_keep_above(window, options.keep_above);
  gtk_window_set_type_hint(window, options.type_hint);
  if (options.sticky) gtk_window_stick(window);
  // Transparency needs both an RGBA visual and a running compositor; without them the window
  // silently stays opaque.
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
  }

  // Each window gets its own content manager, so console forwarding and the OS script apply per
  // view. The OS object is frozen before any page script runs.
  auto* manager = webkit_user_content_manager_new();
  auto os_script = "window.__BREVANO_OS__ = Object.freeze(" + os_info_json_text() + ");";
  auto* script = webkit_user_script_new(os_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  if (env_flag("BREVANO_TRACE_PAGES")) forward_console(manager, options.label);
  auto* settings = make_settings();
  // Every view after the first is related to one still alive (any will do, so
  // a re-created prompt window joins too): all pages share one web process
  // instead of one each, about 65 MiB less with our three. A related view
  // takes its context from that view; WebKit refuses to be given both.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", manager, "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                      "user-content-manager", manager, "settings", settings, nullptr));
  // The view keeps its own references to settings and manager, so these creation references are
  // dropped here.
  g_object_unref(settings);
  g_object_unref(manager);
  if (options.transparent) {
    // A fully transparent page background lets the RGBA visual show through.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  handle->window = window;
  handle->view = view;
  // Safe to keep the raw handle pointer: moving the unique_ptr into the map later does not move
  // the WindowHandle itself.
  auto* data = new ViewData{&app_, handle.get()};
  // The data lives as long as the window; it is freed with the window's destruction.
  g_object_set_data_full(G_OBJECT(window), "brevano-view-data", data,
                         [](gpointer d) { delete static_cast<ViewData*>(d); });
  connect(*handle, view, "decide-policy", on_decide_policy, data);
  connect(*handle, view, "create", on_create_web_view, data);
  connect(*handle, view, "load-changed", on_load_changed, data);
  connect(*handle, view, "web-process-terminated", on_web_process_terminated, data);
  connect(*handle, window, "delete-event", on_delete_event, data);
  connect(*handle, window, "focus-in-event", on_focus_change, data);
  connect(*handle, window, "focus-out-event", on_focus_change, data);
  // The bridge is installed before the load starts, so the first document already has it.
  install_bridge(app_, *handle);

  // Realised now so the X window exists (unmapped) from the start and the
  // first show does not pay for it.
  gtk_widget_realize(GTK_WIDGET(window));

  auto uri = app_.config().scheme + "://localhost/" + options.page;
  webkit_web_view_load_uri(view, uri.c_str());

  // The reference is taken before the move, and it stays valid because the map owns the same
  // object.
  auto& stored = *handle;
  windows_.emplace(options.label, std::move(handle));
  return stored;
}

// An unknown label is a no-op. The entry is erased before teardown, so anything looking up the
// label during destruction finds nothing.
void Windows::destroy(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto handle = std::move(it->second);
  windows_.erase(it);
  // The page is detached and the connections cleared while the widget is still alive, so no
  // handler can fire with a handle that is about to be freed.
  if (handle->page) handle->page->detach();
  handle->connections.clear();
  // Destroying the toplevel also destroys its view and frees the ViewData attached with
  // g_object_set_data_full.
  gtk_widget_destroy(GTK_WIDGET(handle->window));
}

namespace {

// An X11 window gets the server's time, which helps the window manager accept a present as
// current; otherwise GDK_CURRENT_TIME is used.
guint32 server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

// A silent no-op before the registry exists or when the label is unknown.
void carry_out(App& app, const std::string& label, WindowRequest request) {
  auto* windows = app.windows();
  auto* handle = windows ? windows->find(label) : nullptr;
  if (!handle) return;
  auto* window = handle->window;
  switch (request) {
    case WindowRequest::Show:
      gtk_widget_show(GTK_WIDGET(window));
      break;
    case WindowRequest::Hide:
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case WindowRequest::SetFocus:
      gtk_window_present_with_time(window, server_time(window));
      break;
    case WindowRequest::Unminimize:
      gtk_window_deiconify(window);
      break;
  }
}

}  // namespace

// On the main thread the request runs at once. Elsewhere the label is moved into the queued
// closure, and an error is returned only when queueing fails.
std::optional<std::string> window_request(App& app, std::string label, WindowRequest request) {
  if (is_main_thread()) {
    carry_out(app, label, request);
    return std::nullopt;
  }
  if (!run_on_main([&app, label = std::move(label), request] { carry_out(app, label, request); })) {
    return std::string("the event loop has ended");
  }
  return std::nullopt;
}

bool window_exists(App& app, const std::string& label) {
  try {
    // Blocks the caller until the main thread answers. A loop that is already gone counts as no
    // window.
    return run_on_main_wait([&app, &label] { return app.windows() && app.windows()->find(label) != nullptr; });
  } catch (const MainLoopGone&) {
    return false;
  }
}

}  // namespace brevano::framework
