// The reference for the memory figures of tests/e2e/bench_road.py: a bare
// WebKitGTK program with three hidden windows, each holding a web view that
// shows a small local page, and nothing else. The context is set up as
// Brevano's (ephemeral, document-viewer cache model), so the difference to
// Brevano is what its own pages and services cost. Not a test.
//
//   bare_webkit [--shared]
//
// Prints "ready" once the three pages have loaded, then runs until SIGTERM or
// SIGINT. With --shared the second and third views are related to the first,
// so all three live in one web process.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int kViews = 3;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ContextPtr = std::unique_ptr<WebKitWebContext, GObjectUnref>;

struct Loads {
  int finished = 0;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (++static_cast<Loads*>(data)->finished == kViews) std::printf("ready\n");
}

gboolean on_quit_signal(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

std::string page_html(int index) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Page " + std::to_string(index) +
         "</title></head><body><main><h1>Page " + std::to_string(index) +
         "</h1><p>A small local page.</p><button>OK</button></main>"
         "<script>document.querySelector('button').addEventListener('click', () => {});</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool shared = argc > 1 && std::string_view(argv[1]) == "--shared";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the benchmark reads "ready" through a pipe

  ContextPtr context(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  Loads loads;
  WebKitWebView* first = nullptr;
  for (int i = 0; i < kViews; ++i) {
    // Toplevel windows belong to GTK; each view is owned by its window.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 700, 400);
    // A related view takes its context from the view it is related to;
    // WebKit refuses to be given both.
    auto* view = shared && first
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
                     : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
    if (!first) first = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loads);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);  // hidden, as Brevano keeps its windows between uses
    webkit_web_view_load_html(view, page_html(i + 1).c_str(), "about:blank");
  }

  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  gtk_main();
  return 0;
}
