// Helpers shared by the unit tests: an application built from the embedded
// configuration, and calls whose answers can be awaited.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands.h"
#include "framework/app.h"
#include "framework/bridge/handle.h"

namespace brevano::test {

struct Answer {
  bool ok = false;
  std::string text;  // JSON text on success, the error text otherwise
};

// A call from a page of our own scheme in the given window.
struct PendingCall {
  framework::Call call;
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();

  PendingCall(std::string name, nlohmann::json args, std::string label = "main",
              std::string uri = "brevano://localhost/index.html") {
    call.name = std::move(name);
    call.payload.args = std::move(args);
    call.caller.window_label = std::move(label);
    call.caller.uri = std::move(uri);
    call.responder = std::make_shared<framework::Responder>(
        [p = promise](bool ok, std::string text) { p->set_value(Answer{ok, std::move(text)}); });
  }

  Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (future.wait_for(timeout) != std::future_status::ready) return Answer{false, "<no answer>"};
    return future.get();
  }
};

inline std::unique_ptr<framework::App> make_app() {
  auto app = std::make_unique<framework::App>(framework::application_context(), std::vector<std::string>{"brevano"});
  install_app_commands(*app);
  app->set_command_handler(route_command);
  return app;
}

}  // namespace brevano::test
