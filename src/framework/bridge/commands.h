// Command tables and the dispatch of one call.
//
// A table row names a command, where it runs (inline on the main thread or as
// its own task), its arguments in the order they are taken, and its body. A
// body returns its JSON answer or throws; the one catch-all boundary here turns
// any exception into the error text, so every call is answered exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge/args.h"
#include "framework/bridge/page.h"

namespace brevano::framework {

class App;

// The answer path of one call. Answers after the first are ignored; a call
// dropped without an answer is rejected when its responder goes away.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;  // ok: JSON text; else error text
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(const nlohmann::json& value);
  void resolve_ordered(const nlohmann::ordered_json& value);
  void reject(std::string text);
  bool answered() const { return answered_.load(); }

 private:
  bool claim() { return !answered_.exchange(true); }
  Sink sink_;
  std::atomic<bool> answered_{false};
};

struct Call {
  std::string name;
  Payload payload;
  Caller caller;
  std::shared_ptr<Responder> responder;
};

struct CommandContext {
  App& app;
  const CommandArgs& args;
  const Caller& caller;
};

enum class RunsOn { MainThread, Task };

// Bodies answer ordered JSON, so records keep the key order they are written in.
using CommandBody = std::function<nlohmann::ordered_json(const CommandContext&)>;

// Answers a body's failure: a plain text. Bodies throw CommandError (or any
// std::exception) with the text the page receives.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandSpec {
  std::string name;
  RunsOn runs_on = RunsOn::Task;
  std::vector<ArgSpec> args;
  CommandBody body;
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  // Exact, case-sensitive lookup; no prefix, alias or trimming.
  const CommandSpec* find(std::string_view name) const;
  // Replaces the body of an existing row (features install their bodies).
  void set_body(std::string_view name, CommandBody body);
  size_t size() const { return rows_.size(); }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec, std::less<>> rows_;
};

// Where task commands run. The default runs them on the application's task runtime.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Routes one call through a table: false (nothing answered) when the name is
// not in the table; otherwise true, with the call answered inline (main-thread
// row) or by a new task (task row).
bool dispatch(const CommandTable& table, App& app, Call& call, const TaskSpawner& spawn);

std::string command_not_found_text(std::string_view name);

}  // namespace brevano::framework
