// One running process per user session. The first process owns the
// application's D-Bus name; a later one hands its arguments and working
// directory to it and ends with status 0.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/handles.h"

namespace brevano::framework {

using SecondInstanceCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
 public:
  // Registers on the session bus. Without a session bus the process simply
  // runs alone (reported on standard error).
  SingleInstance(const std::string& app_id, SecondInstanceCallback on_second_instance);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_primary() const { return primary_; }
  // Second process: forwards argv to the first one; returns its exit status.
  int hand_over(int argc, char** argv);
  // First process: runs the main loop until the process ends.
  int run(int argc, char** argv);
  // Gives the bus name up (before re-executing the program).
  void release_name();
  GtkApplication* application() const { return app_.get(); }

 private:
  GObjectPtr<GtkApplication> app_;
  SecondInstanceCallback on_second_instance_;
  bool primary_ = true;
};

}  // namespace brevano::framework
