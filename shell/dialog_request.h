#pragma once

// The page's requests for the native open and save dialogs, read from the
// argument object {"options": {...}} of plugin:dialog|open and
// plugin:dialog|save, and the answer that goes back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvek::shell {

enum class DialogKind { Open, Save };

struct DialogFilter {
  std::string name;
  std::vector<std::string> patterns;

  friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

struct FileDialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string title;
  bool multiple = false;   // open only
  bool directory = false;  // open only: choose a folder
  std::optional<std::string> folder;
  std::optional<std::string> file_name;  // save only: the suggested name
  std::vector<DialogFilter> filters;
};

// The glob patterns for one extension, matching its letters in either case,
// since a file system that tells case apart holds "BOOK.XLSX", "book.xlsx"
// and "Book.Xlsx" alike. A leading "." is tolerated; "*" stands for every
// file.
std::vector<std::string> extension_patterns(std::string_view extension);

// Options: "title", "defaultPath" (an absolute path gives the starting
// folder and, for saving, a name; a bare name is the suggested name),
// "multiple", "directory", "filters" [{"name", "extensions"}]. Absent and
// null options take their defaults; options of the wrong kind are refused.
core::Result<FileDialogRequest> parse_dialog_request(DialogKind kind, std::string_view args_json);

// What the page receives: null when the user cancelled, the chosen path, or
// a list of paths for a dialog that allowed several. Paths that are not
// UTF-8 cannot travel as JSON text and give a failure instead.
core::Result<std::string> encode_dialog_result(const FileDialogRequest& request,
                                               const std::vector<std::string>& paths);

}  // namespace morvek::shell
