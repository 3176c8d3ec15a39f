// The WebKit side of the bridge: the "brevano" script message handler with
// reply, and delivery of events and channel messages into a page.
//
// Main thread only, except WebPage::deliver (any thread).
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "framework/bridge/page.h"

namespace brevano::framework {

class App;
struct WindowHandle;

// The bridge endpoint of one loaded document of one view.
class WebPage : public PageSink, public std::enable_shared_from_this<WebPage> {
 public:
  explicit WebPage(WebKitWebView* view);
  ~WebPage() override;
  void deliver(std::string message_json) override;
  // Called when the view starts another document or goes away.
  void detach();

 private:
  GWeakRef view_;
  std::atomic<bool> attached_{true};
};

// Connects the message handler of the view's content manager and starts the
// first document's endpoint. The handler stays connected for the view's life.
void install_bridge(App& app, WindowHandle& handle);

// Marks a new document: the old endpoint (its channels and listeners) dies.
void begin_document(WindowHandle& handle);

}  // namespace brevano::framework
