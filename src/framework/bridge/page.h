// What the bridge knows of a calling page, independent of WebKit.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace brevano::framework {

// One loaded document of one web view. The transport creates a new PageSink
// for every document it loads, so channels and listeners of a reloaded or
// destroyed page simply lose their target instead of reaching the new one.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // Delivers one message text to the page's `__BREVANO_IPC__.deliver`.
  // Any thread; the transport marshals it onto the main thread in call order.
  virtual void deliver(std::string message_json) = 0;
};

// Who made a call: the window label and the page's URI at the time of the call.
struct Caller {
  std::string window_label;
  std::string uri;
  std::shared_ptr<PageSink> page;  // null in tests that need no delivery
  // The token the document sends with its calls; every message for it carries
  // the token back, and the page drops messages meant for another document.
  std::string page_token;
};

// A channel handle passed by a page as "__CHANNEL__:<n>". Messages carry a
// running index so the page can deliver them strictly in order. Bound weakly
// to the page: after a reload or a destroyed window the sends are dropped.
class Channel {
 public:
  Channel(std::uint64_t id, std::weak_ptr<PageSink> page, std::string page_token = {})
      : id_(id), page_(std::move(page)), page_token_(std::move(page_token)) {}
  std::uint64_t id() const { return id_; }
  // Returns false once the page is gone. The message keeps its key order on
  // the wire (a plain json converts, in its sorted order).
  bool send(const nlohmann::ordered_json& message);

 private:
  std::uint64_t id_;
  std::weak_ptr<PageSink> page_;
  std::string page_token_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

// JSON text of a value, never throwing on invalid UTF-8 inside strings.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace brevano::framework
