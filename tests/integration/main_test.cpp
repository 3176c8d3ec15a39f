// Entry of the integration tests: GTK and the main-thread queue first, as in
// run(), then the tests on this (the main) thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "framework/main_thread.h"
#include "platform/x11_init.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  brevano::platform::init_x11_threads();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run these tests inside tests/e2e/session.py\n");
    return 2;
  }
  // Links the pages try to open go to a no-op program, never a browser.
  g_setenv("BREVANO_URL_OPENER", "true", FALSE);
  brevano::framework::start_main_thread_queue();
  return RUN_ALL_TESTS();
}
