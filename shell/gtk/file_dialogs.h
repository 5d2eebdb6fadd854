#pragma once

// The native open and save dialogs, modal to the window and asynchronous:
// the event loop keeps running while one is open, and the answer arrives
// through the callback once the user has chosen or cancelled.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/dialog_request.h"

namespace morvek::shell::gtk {

// A GTK filter of the filter's patterns, floating (a chooser that adds it
// takes it over).
GtkFileFilter* make_file_filter(const DialogFilter& filter);

// Calls `done` on the GTK thread with the chosen paths (none when the user
// cancelled).
void show_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                      std::function<void(std::vector<std::string> paths)> done);

}  // namespace morvek::shell::gtk
