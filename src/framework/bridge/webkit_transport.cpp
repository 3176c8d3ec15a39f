/*
 * Connects a web view's script message handler to the application's page-call dispatcher, and
 * delivers outgoing messages back into the page. A posted string is parsed into a Call that
 * carries the caller's window label, URI, page endpoint and token. handle_page_call answers
 * through a Responder, which sends the reply on the main thread. WebPage is the endpoint for one
 * document: begin_document detaches the previous endpoint so its queued deliveries do nothing, and
 * deliver moves the message onto the main thread before calling the page's deliver function.
 * install_bridge connects the handler and then starts the first endpoint.
 */
#include "framework/bridge/webkit_transport.h"

#include <jsc/jsc.h>

#include "framework/app.h"
#include "framework/bridge/handle.h"
#include "framework/bridge/message.h"
#include "framework/main_thread.h"
#include "framework/windows.h"

namespace brevano::framework {
namespace {

constexpr const char* kHandlerName = "brevano";
// The text is passed as the function argument named "message" rather than spliced into the script,
// so it needs no escaping. A page without the IPC object ignores it.
constexpr const char* kDeliverScript = "if (window.__BREVANO_IPC__) window.__BREVANO_IPC__.deliver(message);";

// Replies are sent on the main thread. The answer's value is made in the
// context of the message it answers: a value of an unrelated context of our
// own corrupted WebKit's heap after many replies.
struct ReplyRef {
  // Both the reply and the message's JS context take an extra reference, so the reply can outlive
  // the signal handler and still be sent later from a queued main-thread job.
  ReplyRef(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyRef() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  ReplyRef(const ReplyRef&) = delete;
  ReplyRef& operator=(const ReplyRef&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// A success goes back to the page as a JS string built in the message's own context. A failure
// becomes an error reply whose message is the text.
void send_reply(const std::shared_ptr<ReplyRef>& ref, bool ok, const std::string& text) {
  if (ok) {
    JSCValue* value = jsc_value_new_string(ref->context, text.c_str());
    webkit_script_message_reply_return_value(ref->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(ref->reply, text.c_str());
  }
}

struct HandlerData {
  App* app;
  WindowHandle* handle;
};

// Each path returns TRUE to tell WebKit the reply is taken care of. Each path also either replies
// at once or hands the reply to the Responder.
gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer user_data) noexcept {
  auto* data = static_cast<HandlerData*>(user_data);
  // Shared because the Responder and any main-thread job queued by it may each hold the reply.
  // Both references are dropped when the last holder goes.
  auto reply_ref = std::make_shared<ReplyRef>(reply, jsc_value_get_context(value));
  try {
    if (!jsc_value_is_string(value)) {
      send_reply(reply_ref, false, "invalid bridge message");
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    auto message = parse_bridge_message(text.get());
    if (!message) {
      send_reply(reply_ref, false, "invalid bridge message");
      return TRUE;
    }
    Call call;
    call.name = std::move(message->command);
    call.payload = std::move(message->payload);
    call.caller.window_label = data->handle->label;
    const char* uri = webkit_web_view_get_uri(data->handle->view);
    call.caller.uri = uri ? uri : "";
    call.caller.page = data->handle->page;
    call.caller.page_token = std::move(message->page_token);
    // The responder may be called from a task thread. Off the main thread the reply is queued
    // there, because the header restricts WebKit use to the main thread.
    call.responder = std::make_shared<Responder>([reply_ref](bool ok, std::string answer) {
      if (is_main_thread()) {
        send_reply(reply_ref, ok, answer);
      } else {
        run_on_main([reply_ref, ok, answer = std::move(answer)] { send_reply(reply_ref, ok, answer); });
      }
    });
    handle_page_call(*data->app, std::move(call));
  } catch (const std::exception& e) {
    send_reply(reply_ref, false, e.what());
  }
  return TRUE;
}

}  // namespace

WebPage::WebPage(WebKitWebView* view) { g_weak_ref_init(&view_, view); }

WebPage::~WebPage() { g_weak_ref_clear(&view_); }

void WebPage::detach() { attached_ = false; }

// Callable from any thread. The job holds a shared_ptr to this endpoint, so the endpoint lives
// until the main thread runs the job. There, the attached flag drops messages for a document
// replaced in between, and the weak view reference drops messages for a destroyed view.
void WebPage::deliver(std::string message_json) {
  auto self = shared_from_this();
  auto job = [self, text = std::move(message_json)] {
    if (!self->attached_) return;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&self->view_));
    if (!view) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(view, kDeliverScript, -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  };
  if (is_main_thread()) {
    job();
  } else {
    run_on_main(std::move(job));
  }
}

void install_bridge(App& app, WindowHandle& handle) {
  auto* manager = webkit_web_view_get_user_content_manager(handle.view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  // The signal connection owns this data: the destroy notify passed below deletes it when the
  // handler is disconnected.
  auto* data = new HandlerData{&app, &handle};
  gulong id = g_signal_connect_data(manager, "script-message-with-reply-received::brevano",
                                    G_CALLBACK(on_message_with_reply), data,
                                    [](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); },
                                    GConnectFlags(0));
  handle.connections.emplace_back(manager, id);
  begin_document(handle);
}

// Detaching first makes jobs already queued for the old endpoint return early. Channels bound
// weakly to the old endpoint lose their target once it is released.
void begin_document(WindowHandle& handle) {
  if (handle.page) handle.page->detach();
  handle.page = std::make_shared<WebPage>(handle.view);
}

}  // namespace brevano::framework
