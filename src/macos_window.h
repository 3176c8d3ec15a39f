// Native set-up of the application and its two utility windows (the prompt
// window and the minimal indicator), and where they are placed.
//
// How the floating-panel behaviour maps onto X11 (EWMH and MWM hints):
//   status-level window                    -> keep-above (_NET_WM_STATE_ABOVE)
//   present on every space, stays put      -> sticky (_NET_WM_STATE_STICKY, or
//                                             the desktop "all" in openbox)
//   left out of window cycling             -> skip-taskbar and skip-pager, and
//                                             the utility window type
//   not resizable, minimisable, zoomable   -> MWM functions without resize and
//                                             maximise; closing and minimising
//                                             stay the window manager's call
//                                             (openbox keeps both; closing
//                                             only hides our windows anyway)
//   clear background                       -> an RGBA visual and a transparent
//                                             web view (framework WindowOptions),
//                                             opaque when no compositor runs
//   shown without activating the app       -> mapped with _NET_WM_USER_TIME 0
//                                             (focus-on-map off); the indicator
//                                             also refuses input focus
// Without an X11 equivalent (the page's CSS stands in where it can): the
// translucent popover material and its blur, the 12-point corner radius of
// the background effect (drawn by the page), removing the window shadow (a
// compositor decides), appearing over full-screen applications (EWMH stacks
// a focused full-screen window above keep-above windows), the "stationary"
// behaviour apart from sticky, and the overlay title bar with hidden title
// and buttons (the prompt window is undecorated instead).
//
// Coordinates are X11's: origin at the top-left of the whole screen, y down,
// in device pixels as the platform reports them.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/platform.h"

namespace brevano {

// The process shows a tray icon but no entry of its own in task switchers.
// X11 has no process-wide policy for that: the prompt window and the
// indicator carry skip-taskbar and skip-pager hints when they are created,
// and the main window stays a normal window. Nothing is left to do here.
void set_accessory_mode(framework::App& app);

// --- Placement (pure) -------------------------------------------------------

// Top-left corner of the indicator for a pointer position. The indicator
// hangs from its bottom edge: in y-up terms its bottom-left corner is
// (pointer.x + 15 - 16, pointer.y - 10 - 72 + 16), so a 72 px high indicator
// starts 1 px left of the pointer with its top edge 6 px above it.
platform::Point indicator_origin(platform::Point pointer, int window_height);

// Top-left corner that centres a window of the given size in the work area of
// the first monitor whose frame holds the pointer (all four edges included),
// rounded down; nullopt when no monitor holds the pointer.
std::optional<platform::Point> centred_origin(platform::Point pointer, const std::vector<platform::Monitor>& monitors,
                                              int window_width, int window_height);

// --- Native window calls (main thread; each answers nothing or an error) ---

// What the window manager lets the user do with the window (the MWM
// functions; e.g. GDK_FUNC_MOVE alone). Our panels forbid resizing this way
// and stay resizable for GTK: GTK never makes a window it may not resize
// smaller than its content's natural size, which a web view reports as its
// current size (200 x 200 after realising), so the 62 px prompt window and
// the 72 px indicator would open 200 px high and their pages could not
// shrink them. Needs a realised window.
void set_window_functions(GtkWindow* window, GdkWMFunction functions);

// The translucent background: the RGBA visual the window was created with,
// which exists only while a compositor runs. Answers why the window is
// opaque otherwise (it is still usable).
std::optional<std::string> apply_background_effect(GtkWindow* window);

// Maps the window (or raises it when it is mapped) without activating it and
// without moving the keyboard focus.
std::optional<std::string> show_window_without_focus(GtkWindow* window);

// Moves the indicator next to the pointer.
std::optional<std::string> position_window_near_cursor(GtkWindow* window, platform::Screens* screens);

// Applies the prompt window's floating-panel hints and centres it in the
// work area of the pointer's monitor (it keeps its place when no monitor
// holds the pointer). Fails when there is no screen information.
std::optional<std::string> configure_prompt_window_macos(GtkWindow* window, platform::Screens* screens);

// Applies the indicator's hints; it never takes the focus.
std::optional<std::string> configure_minimal_indicator_macos(GtkWindow* window);

// The X window id of a realised toplevel, as the window manager reports it in
// _NET_ACTIVE_WINDOW; nullopt when the window is not an X11 window.
std::optional<std::uint64_t> native_window_id(GtkWindow* window);

// The platform the application manages, or null (tests, or no display), and
// its screens.
platform::Platform* app_platform(framework::App& app);
platform::Screens* app_screens(framework::App& app);

}  // namespace brevano
