// The application's command router: one table of every command pages call by
// bare name, with where each runs and its arguments in the order taken.
#pragma once

#include "framework/app.h"

namespace brevano {

// Fills the application's command table. Rows whose feature is not part of
// this build answer that they are not available.
void install_app_commands(framework::App& app);

// True when the name is one of the application's commands; the call is then
// answered (inline for main-thread rows, by a task otherwise).
bool route_command(framework::App& app, framework::Call& call);

}  // namespace brevano
