/*
 * Implements the answer-once Responder, the name-keyed CommandTable and dispatch. The Responder's
 * atomic claim lets only the first of resolve, resolve_ordered, reject or the destructor reach the
 * sink. dispatch finds the row and runs run_row inline or inside a spawned task; run_row takes the
 * arguments, runs the body and turns every outcome, exceptions included, into an answer.
 */
#include "framework/bridge/commands.h"

#include <variant>

namespace brevano::framework {

Responder::~Responder() {
  // A responder destroyed unanswered, such as a dropped task's, still sends the page an error.
  if (claim()) sink_(false, "the command ended without an answer");
}

void Responder::resolve(const nlohmann::json& value) {
  if (claim()) sink_(true, to_json_text(value));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
  if (claim()) sink_(true, to_json_text(value));
}

void Responder::reject(std::string text) {
  if (claim()) sink_(false, std::move(text));
}

void CommandTable::add(CommandSpec spec) {
  auto name = spec.name;
  // insert_or_assign: adding a name twice replaces the earlier row.
  rows_.insert_or_assign(std::move(name), std::move(spec));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

void CommandTable::set_body(std::string_view name, CommandBody body) {
  auto it = rows_.find(name);
  // Installing a body never creates a row; an unknown name is a logic error.
  if (it == rows_.end()) throw std::logic_error("no command " + std::string(name));
  it->second.body = std::move(body);
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // Names come out sorted, as the rows sit in a std::map.
  for (const auto& [name, _] : rows_) out.push_back(name);
  return out;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

// Takes the arguments and runs the body; the one place exceptions become answers.
void run_row(const CommandSpec& row, App& app, const Call& call) noexcept {
  try {
    auto taken = take_args(row.name, row.args, call.payload, call.caller.page, call.caller.page_token);
    if (auto* error = std::get_if<std::string>(&taken)) {
      call.responder->reject(*error);
      return;
    }
    const auto& args = std::get<CommandArgs>(taken);
    if (!row.body) {
      // A row without a body is answered with the same text as an unknown command.
      call.responder->reject(command_not_found_text(row.name));
      return;
    }
    auto answer = row.body(CommandContext{app, args, call.caller});
    call.responder->resolve_ordered(answer);
  } catch (const std::exception& e) {
    call.responder->reject(e.what());
  } catch (...) {
    call.responder->reject("unknown error in command " + row.name);
  }
}

}  // namespace

bool dispatch(const CommandTable& table, App& app, Call& call, const TaskSpawner& spawn) {
  const CommandSpec* row = table.find(call.name);
  if (!row) return false;
  if (row->runs_on == RunsOn::MainThread) {
    run_row(*row, app, call);
    return true;
  }
  // The row lives as long as the table (for the process), so the task may keep a pointer.
  try {
    // The Call is copied into the task so its name, payload and shared responder outlive this
    // function; if spawn throws, the same responder is rejected below.
    spawn([row, &app, task_call = call]() { run_row(*row, app, task_call); });
  } catch (const std::exception& e) {
    call.responder->reject(std::string("failed to start the command's task: ") + e.what());
  }
  return true;
}

}  // namespace brevano::framework
