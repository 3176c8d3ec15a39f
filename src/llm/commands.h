// The language-model commands: stream_llm, generate_llm and cancel_llm.
//
// stream_llm answers its request id at once and runs the request on a thread
// of its own (never on the pool that answers commands); cancel_llm only sets
// the request's flag and wakes its transfer; generate_llm runs its request in
// the command's task and answers the whole result.
#pragma once

#include "framework/app.h"
#include "llm/request.h"

namespace brevano::llm {

// The request of one call: the hosted flag (absent is false), the prompt made
// by substitute_input_variable, and on the hosted route the service
// credential and installation id with temperature, topP and maxTokens dropped.
RequestInput request_input_from_args(const framework::CommandArgs& args);

// Installs the bodies of the three rows of the application's command table.
void install_llm_commands(framework::App& app);

}  // namespace brevano::llm
