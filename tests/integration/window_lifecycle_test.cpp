// Closing windows: ours only hide (keeping their documents), any other
// window really closes.
#include <gtest/gtest.h>

#include "app_harness.h"

namespace brevano::integration {
namespace {

bool mapped_on_screen(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window && !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN);
}

class WindowLifecycleTest : public AppTest {
 protected:
  // Shows the window through the application and waits until the window
  // manager has mapped it.
  void show(const std::string& label) {
    framework::window_request(app(), label, framework::WindowRequest::Show);
    ASSERT_TRUE(spin_until([&] { return mapped_on_screen(harness().window(label).window); }))
        << label << " was not mapped";
  }
};

TEST_F(WindowLifecycleTest, CloseRequestHidesOurWindowsAndKeepsTheirDocuments) {
  for (const std::string label : {"main", "prompt", "minimal-indicator"}) {
    SCOPED_TRACE(label);
    auto* handle = &harness().window(label);
    const int loads = harness().loads_finished(label);
    ASSERT_NO_FATAL_FAILURE(show(label));
    run_js(handle->view, "window.__marker = 'before close'; return 1;");

    gtk_window_close(handle->window);
    EXPECT_TRUE(spin_until([&] { return harness().destroyed(label) || !mapped_on_screen(handle->window); }))
        << "still on screen";
    ASSERT_FALSE(harness().destroyed(label)) << "the close request destroyed the window";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(handle->window)));
    EXPECT_EQ(app().windows()->find(label), handle);
    // Same document: nothing reloaded it, and it still answers.
    EXPECT_EQ(harness().loads_finished(label), loads);
    EXPECT_EQ(run_js(handle->view, "return window.__marker ?? null;"), "before close");
    EXPECT_EQ(page_call(handle->view, "plugin:app|version"), resolved("\"2.0.0\""));
  }
}

TEST_F(WindowLifecycleTest, CloseRequestReallyClosesAWindowOfAnotherLabel) {
  harness().open("other");
  harness().wait_loaded("other", 1);
  ASSERT_NO_FATAL_FAILURE(show("other"));

  gtk_window_close(harness().window("other").window);
  EXPECT_TRUE(spin_until([&] { return harness().destroyed("other"); })) << "the window was not destroyed";
  // A closed window must leave the registry: its handle points at a destroyed window.
  EXPECT_EQ(app().windows()->find("other"), nullptr);
}

}  // namespace
}  // namespace brevano::integration
