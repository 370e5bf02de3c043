#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "outcome.hpp"

// Shows `file` selected in its folder through the desktop's file manager
// service (org.freedesktop.FileManager1, which GNOME Files, Dolphin, Nemo
// and others offer on the session bus); where none answers, opens the
// folder with the desktop's handler for folders, as xdg-open would. `done`
// gets the outcome on the main thread. Main thread only; returns at once.
void show_in_file_manager(GtkWindow* window, const std::string& file, std::function<void(Outcome<>)> done);
