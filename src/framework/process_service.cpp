/*
 * Registers two plugin commands that end the running process. The exit command runs the app's exit
 * hooks, flushes stdio and calls _exit with the requested code, or 0 when none is given. The
 * restart command calls restart_process, which runs the same hooks, then the stored release hook,
 * and then replaces the process image with the executable found through /proc/self/exe, passing
 * the app's recorded arguments. register_process_service stores the release hook process-wide and
 * restart_process reads it; when nothing was registered the hook is empty and is skipped.
 */
#include "framework/process_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "framework/app.h"

namespace brevano::framework {
namespace {

// A function-local static exists on first use regardless of static initialization order; it stays
// empty until register_process_service assigns it.
std::function<void()>& release_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void restart_process(App& app) {
  app.run_exit_hooks();
  if (auto& release = release_hook()) release();
  std::error_code error;
  // /proc/self/exe is the Linux link to the running binary; without it there is nothing to
  // execute, so the process ends with status 1.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "Failed to resolve the executable for restart: %s\n", error.message().c_str());
    std::exit(1);
  }
  std::vector<std::string> args = app.process_args();
  // execv still needs an argv[0], so an empty argument list gets the executable path in that
  // place.
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  // argv points into the strings owned by args, so args must stay alive up to execv; the trailing
  // nullptr ends the list as execv requires.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Buffered C stream output would be lost when execv replaces the image, so every stream is
  // flushed first.
  std::fflush(nullptr);
  execv(executable.c_str(), argv.data());
  // execv returns only on failure, and errno then gives the cause.
  std::fprintf(stderr, "Failed to restart: %s\n", std::strerror(errno));
  std::exit(1);
}

void register_process_service(App& app, std::function<void()> release_instance) {
  release_hook() = std::move(release_instance);
  app.plugin_commands().add(CommandSpec{"plugin:process|exit", RunsOn::Task, {number_arg("code", true)},
                                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                                          // The cast truncates a fractional code, so 2.7 becomes
                                          // 2.
                                          int code = static_cast<int>(ctx.args.optional_number("code").value_or(0));
                                          ctx.app.run_exit_hooks();
                                          std::fflush(nullptr);
                                          // Other threads are still running; static destructors must not race them.
                                          _exit(code);
                                        }});
  app.plugin_commands().add(CommandSpec{"plugin:process|restart", RunsOn::Task, {},
                                        [](const CommandContext& ctx) -> nlohmann::ordered_json {
                                          restart_process(ctx.app);
                                        }});
}

}  // namespace brevano::framework
