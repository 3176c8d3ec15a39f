/*
 * Turns the page's command arguments into a RequestInput and installs the three language-model
 * command bodies. stream_llm registers a cancel signal under a fresh id in request_state, hands a
 * StreamTask to a blocking task thread and answers the id at once; every later result reaches the
 * page as a JSON message on the "onMessage" channel. generate_llm runs generate inside the command
 * and turns its error text into a CommandError. cancel_llm looks the id up in the same
 * request_state.
 */
#include "llm/commands.h"

#include <chrono>

#include "llm/generate.h"
#include "llm/registry.h"
#include "llm/service_identity.h"
#include "llm/stream_task.h"
#include "llm/substitute.h"

namespace brevano::llm {
namespace {

using framework::CommandContext;
using framework::CommandError;
using Json = nlohmann::ordered_json;

// Channel messages are sent as JSON values; the page reads them by key.
void send_on(const std::shared_ptr<framework::Channel>& channel, const Json& message) {
  // A null channel drops the message, so callers never have to check for one.
  if (channel) channel->send(message);
}

Json stream_llm(const CommandContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  RequestInput input = request_input_from_args(ctx.args);
  const std::string id = new_request_id();
  auto signal = std::make_shared<CancelSignal>();
  auto channel = ctx.args.channel("onMessage");

  // Registered before the task starts, so a cancel with the answered id always finds it.
  request_state().insert(id, signal);
  // The sending lambda holds its own copy of the channel pointer, so the channel stays alive on
  // the task thread after this command has returned.
  StreamTask task{id, std::move(input), signal, [channel](const Json& message) { send_on(channel, message); }, start};
  try {
    framework::TaskRuntime::spawn_blocking(
        [task = std::move(task)]() mutable { run_stream_task(std::move(task), request_state()); });
  } catch (const std::exception& e) {
    // No thread: the request still ends once, on the channel.
    request_state().remove(id, [&] { send_on(channel, error_message(std::string("Request failed: ") + e.what())); });
  }
  // The id is answered even when spawning failed; in that case the failure reaches the page as an
  // Error message on the channel.
  return id;
}

Json generate_llm(const CommandContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = generate(request_input_from_args(ctx.args), start);
  // The error alternative becomes a rejected command; only a GenerateResult is converted to the
  // JSON answer.
  if (auto* error = std::get_if<std::string>(&outcome)) throw CommandError(*error);
  return std::get<GenerateResult>(outcome);
}

Json cancel_llm(const CommandContext& ctx) {
  // A false from cancel becomes "Request not found"; a successful cancel answers null.
  if (!request_state().cancel(ctx.args.text("requestId"))) throw CommandError("Request not found");
  return nullptr;
}

}  // namespace

RequestInput request_input_from_args(const framework::CommandArgs& args) {
  RequestInput input;
  input.hosted = args.optional_boolean("useHosted").value_or(false);
  input.provider = args.text("provider");
  input.model = args.text("model");
  input.api_key = args.text("apiKey");
  // The prompt is the template with the page's text substituted in.
  input.prompt = substitute_input_variable(args.text("promptTemplate"), args.text("text"));
  // An absent routing sort becomes "default"; an absent pinned provider stays unset.
  input.sort = args.optional_text("routingSort").value_or("default");
  input.pinned_provider = args.optional_text("pinnedProvider");
  // The sampling options are read only on the direct route, so on the hosted route temperature,
  // topP and maxTokens from the page never reach the request.
  if (input.hosted) {
    input.service_credential = hosted_service_credential();
    input.installation_id = installation_id();
  } else {
    input.temperature = args.optional_number("temperature");
    input.top_p = args.optional_number("topP");
    input.max_tokens = args.optional_u32("maxTokens");
  }
  return input;
}

void install_llm_commands(framework::App& app) {
  app.app_commands().set_body("stream_llm", stream_llm);
  app.app_commands().set_body("generate_llm", generate_llm);
  app.app_commands().set_body("cancel_llm", cancel_llm);
}

}  // namespace brevano::llm
