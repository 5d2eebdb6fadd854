// The window shell around a stand-in application, for the end-to-end tests
// of what the shell itself does with events, exit codes, the window title
// and file dialogs, which the real application does not show on demand:
//   get_capture_errors  sends "snapshot-error" with a fixed payload from a
//                       worker thread, then answers null
//   decline_agreement   asks the shell to exit with code 7
//   get_settings        answers the title the window shows
//   get_storage_usage   answers the open file dialogs:
//                       [{title, modal, confirmsOverwrite, filters}]
//   get_recovery_info   answers the open file dialog: {"path": p} chooses p,
//                       {} cancels
//   initialize_app      with MORVEK_PROBE_READY set, answers that the storage
//                       is open, so the page shows its views (which listen
//                       to events themselves); otherwise like any other
//   get_diff            answers a comparison of as many changed cells as
//                       `snapshotBId` says, from a worker thread; the probe
//                       carries answers from 64 KiB on as streams, in pieces
//                       of 256 KiB, so a few thousand cells take that road,
//                       and lets only one wait to be read at a time; with
//                       `snapshotAId` "held" the answer waits for
//   preview_retention         which answers the held get_diff, then itself null
// Any other command is answered from a worker thread with its argument text.
// The shell's log goes to standard error, every level, so that a test can
// see what the shell asked of the web process and when, and what the web
// process did. Its web process starts as the application's does, on the C
// library's allocator.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "platform/home_folder.h"
#include "shell/app_context.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_process_environment.h"

namespace {

namespace json = morvek::core::json;

class StderrLines final : public morvek::core::log::LineWriter {
 public:
  void write_line(morvek::core::UtcTime, std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

// The file dialogs showing, in-process (no portal), as GTK dialogs.
std::vector<GtkWidget*> file_dialogs() {
  std::vector<GtkWidget*> dialogs;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) {
      dialogs.push_back(widget);
    }
  }
  g_list_free(toplevels);
  return dialogs;
}

std::string describe_dialogs() {
  json::Writer out;
  out.begin_array();
  for (GtkWidget* dialog : file_dialogs()) {
    out.begin_object();
    out.key("title");
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    out.string(title == nullptr ? "" : title);
    out.key("modal");
    out.boolean(gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE);
    out.key("confirmsOverwrite");
    out.boolean(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog)) != FALSE);
    out.key("filters");
    out.begin_array();
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = filters; f != nullptr; f = f->next) {
      const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
      out.string(name == nullptr ? "" : name);
    }
    g_slist_free(filters);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return out.take();
}

// Chooses `path` in the one open dialog, or cancels it without a path.
bool answer_dialog(const std::optional<std::string>& path) {
  const std::vector<GtkWidget*> dialogs = file_dialogs();
  if (dialogs.size() != 1) return false;
  if (path) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialogs[0]), path->c_str());
    gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_ACCEPT);
  } else {
    gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CANCEL);
  }
  return true;
}

// Key order, quotes, non-ASCII text and a closing script tag, all of which
// must reach the page exactly as sent.
constexpr std::string_view kProbePayload =
    R"({"z":1,"a":"\u00fc \"quoted\" </script>","revision":7})";

// A comparison report of `cells` modified cells, each value naming its cell,
// with text beyond ASCII and characters JSON escapes.
std::string generated_report(size_t cells) {
  json::Writer out;
  out.begin_object();
  out.key("added_sheets");
  out.begin_array();
  out.end_array();
  out.key("removed_sheets");
  out.begin_array();
  out.end_array();
  out.key("cell_changes");
  out.begin_array();
  for (size_t i = 0; i < cells; ++i) {
    out.begin_object();
    out.key("row");
    out.unsigned_integer(static_cast<uint64_t>(i));
    out.key("col");
    out.unsigned_integer(0);
    out.key("sheet");
    out.string("Blatt \"\u00fc\"");
    out.key("old_value");
    out.string("old " + std::to_string(i) + " },{\"x\":");
    out.key("new_value");
    out.string("new " + std::to_string(i) + " \u65e5\u672c");
    for (const char* key : {"old_formula", "new_formula", "old_format", "new_format"}) {
      out.key(key);
      out.null();
    }
    out.key("change_type");
    out.string("modified");
    out.end_object();
  }
  out.end_array();
  out.key("merged_cell_changes");
  out.begin_array();
  out.end_array();
  out.key("sheet_order_change");
  out.null();
  out.key("original_files_equal");
  out.boolean(false);
  out.key("vba_changes");
  out.begin_array();
  out.end_array();
  out.key("sheet_visibility_changes");
  out.begin_array();
  out.end_array();
  out.end_object();
  return out.take();
}

}  // namespace

int main(int argc, char** argv) {
  namespace shell = morvek::shell;
  namespace log = morvek::core::log;
  // First, while this is the only thread.
  const shell::gtk::UserEnvironment user = shell::gtk::prepare_web_process_environment();
  log::install_logger(std::make_shared<const log::Logger>(
      log::TargetFilter({{std::nullopt, log::LevelFilter::trace}}),
      std::make_shared<StderrLines>()));
  shell::gtk::GtkShellOptions options;
  options.stream_from = size_t{64} << 10;
  options.stream_piece_bytes = size_t{256} << 10;
  options.max_waiting_streams = 1;
  options.web_process_modules = MORVEK_WEB_PROCESS_MODULES;
  options.user_environment = user;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  if (auto home = morvek::platform::home_folder()) {
    options.web_data_folder = shell::gtk::web_data_folder_in(*home);
  }
  auto created = shell::gtk::GtkShell::create(
      shell::generate_context(shell::generated::page_assets()), options);
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 101;
  }
  shell::gtk::GtkShell& window = **created;
  std::shared_ptr<shell::ShellHandle> handle = window.shared_handle();
  // The get_diff that waits for preview_retention, with the cells it asked for.
  // Touched on the GTK thread only.
  std::optional<std::pair<shell::PageReply, size_t>> held;
  window.set_command_handler(
      [handle, &window, &held](shell::PageCall call, shell::PageReply reply) {
        if (call.command == "get_settings") {
          std::string title;
          morvek::core::json::append_string_literal(title, window.window_title());
          reply.succeed(title);
          return;
        }
        if (call.command == "get_storage_usage") {
          reply.succeed(describe_dialogs());
          return;
        }
        if (call.command == "get_recovery_info") {
          auto args = json::parse(call.args_json);
          const json::Value* path = args ? args->find("path") : nullptr;
          std::optional<std::string> chosen;
          if (path != nullptr && path->as_string() != nullptr) chosen = *path->as_string();
          if (answer_dialog(chosen)) {
            reply.succeed("null");
          } else {
            reply.fail("no single file dialog is open");
          }
          return;
        }
        if (call.command == "initialize_app" && std::getenv("MORVEK_PROBE_READY") != nullptr) {
          reply.succeed(
              R"({"ready":true,"storage_path":"/probe","error":null,"agreement_required":null})");
          return;
        }
        if (call.command == "decline_agreement") {
          handle->exit(7);
          reply.succeed("null");
          return;
        }
        if (call.command == "get_diff") {
          auto args = json::parse(call.args_json);
          const json::Value* first = args ? args->find("snapshotAId") : nullptr;
          const json::Value* count = args ? args->find("snapshotBId") : nullptr;
          const std::string* text = count == nullptr ? nullptr : count->as_string();
          const size_t cells = text == nullptr ? 0 : std::stoul(*text);
          if (first != nullptr && first->as_string() != nullptr && *first->as_string() == "held") {
            held.emplace(std::move(reply), cells);
          } else {
            std::thread([reply = std::move(reply), cells] {
              reply.succeed(generated_report(cells));
            }).detach();
          }
          return;
        }
        if (call.command == "preview_retention" && held) {
          std::thread([waiting = std::move(*held), reply = std::move(reply)] {
            waiting.first.succeed(generated_report(waiting.second));
            reply.succeed("null");
          }).detach();
          held.reset();
          return;
        }
        std::thread([handle, call = std::move(call), reply = std::move(reply)] {
          if (call.command == "get_capture_errors") {
            handle->emit("snapshot-error", kProbePayload);
            reply.succeed("null");
          } else {
            reply.succeed(call.args_json);
          }
        }).detach();
      });
  const int code = window.run();
  _exit(code);
}
