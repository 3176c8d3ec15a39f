/*
 * Reads and writes the plain-text CLIPBOARD selection through GTK on the main thread. A read
 * queues an asynchronous text request onto the main loop, then waits on a future for at most three
 * seconds. A write runs on the main thread and waits for it. The two page commands registered here
 * run as tasks, off the main thread, which a read requires.
 */
#include "framework/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>

#include "framework/app.h"
#include "framework/main_thread.h"

namespace brevano::framework {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(3);

}  // namespace

std::optional<std::string> read_clipboard_text() {
  // An asynchronous request avoids the nested main loop of the wait_for API.
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  auto request = [promise] {
    // A heap copy of the shared_ptr travels through GTK's gpointer. The callback deletes it once
    // it has set the value.
    auto* holder = new std::shared_ptr<std::promise<std::optional<std::string>>>(promise);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
          (*p)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
          delete p;
        },
        holder);
  };
  // Waiting here on the main thread would block the very loop that has to run the request.
  if (is_main_thread()) throw CommandError("the clipboard cannot be read synchronously on the main thread");
  if (!run_on_main(request)) throw CommandError("the event loop has ended");
  if (future.wait_for(kReadTimeout) != std::future_status::ready) {
    throw CommandError("the clipboard owner did not answer in time");
  }
  return future.get();
}

void write_clipboard_text(const std::string& text) {
  run_on_main_wait([&text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Lets clipboard managers keep the text after we exit.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  });
}

void register_clipboard_service(App& app) {
  app.plugin_commands().add(CommandSpec{"plugin:clipboard-manager|read_text", RunsOn::Task, {},
                                        [](const CommandContext&) -> nlohmann::ordered_json {
                                          auto text = read_clipboard_text();
                                          // When the clipboard is empty, or its content cannot be
                                          // converted to text, the page gets an error rather than
                                          // null.
                                          if (!text) throw CommandError("The clipboard contains no text");
                                          return *text;
                                        }});
  app.plugin_commands().add(CommandSpec{"plugin:clipboard-manager|write_text", RunsOn::Task,
                                        {text_arg("text"), text_arg("label", true)},
                                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                                          write_clipboard_text(ctx.args.text("text"));
                                          return nullptr;
                                        }});
}

}  // namespace brevano::framework
