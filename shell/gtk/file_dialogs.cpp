/*
 * Shows GTK's native file chooser for a FileDialogRequest and reports the outcome through a
 * callback. show_file_dialog sets up the chooser and then hands it, with the callback, to a
 * heap-allocated PendingDialog. That object is passed to the "response" handler. The handler
 * gathers the paths on acceptance, calls `done` once, then drops the dialog reference and deletes
 * the PendingDialog.
 */
#include "shell/gtk/file_dialogs.h"

#include "shell/gtk/glib_helpers.h"

namespace morvek::shell::gtk {
namespace {

// Lives from show_file_dialog until the response. It holds the shell's reference to the dialog and
// the flag deciding whether one or several names are read.
struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  bool multiple = false;
  std::function<void(std::vector<std::string>)> done;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser, bool multiple) {
  std::vector<std::string> paths;
  if (multiple) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
    }
    // Every name in the list is a newly allocated string, freed here after it has been copied.
    g_slist_free_full(names, g_free);
  } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
    paths.emplace_back(name);
    g_free(name);
  }
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::vector<std::string> paths;
  // Any other response, such as cancelling or closing the dialog, gives an empty list, and `done`
  // still receives it.
  if (response == GTK_RESPONSE_ACCEPT) {
    paths = chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple);
  }
  // `done` runs before the delete, because deleting `pending` also destroys the callback.
  pending->done(std::move(paths));
  g_object_unref(pending->dialog);
  delete pending;
}

}  // namespace

GtkFileFilter* make_file_filter(const DialogFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const std::string& pattern : filter.patterns) {
    gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
  }
  return gtk_filter;
}

void show_file_dialog(GtkWindow* parent, const FileDialogRequest& request,
                      std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (request.kind == DialogKind::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
  } else if (request.directory) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several choices are allowed only when opening, which matches how encode_dialog_result decides
  // between a list and a single path.
  const bool multiple = request.kind == DialogKind::Open && request.multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  // No "Replace?" question: every file the page saves through this dialog
  // (a recovery copy, a diagnostics archive) is written never over an existing
  // one, and the writer says so in its own words. Asking first would promise
  // a replacement that then is refused.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
  if (request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  for (const DialogFilter& filter : request.filters) {
    // The chooser takes over each filter's floating reference.
    gtk_file_chooser_add_filter(chooser, make_file_filter(filter));
  }

  // From here on the PendingDialog belongs to on_response, which frees it.
  auto* pending = new PendingDialog{dialog, multiple, std::move(done)};
  connect_signal(dialog, "response", &on_response, pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace morvek::shell::gtk
