/*
 * Turns the JSON arguments of an open or save call into a FileDialogRequest, and the chosen paths
 * back into the JSON text the page receives. parse_dialog_request reads each option through small
 * readers that keep the default when an option is absent or null, and stop with an error when it
 * has the wrong kind. Filters are expanded into case-blind glob patterns by extension_patterns.
 * defaultPath is split into a starting folder and a suggested name. encode_dialog_result needs the
 * same request, because whether it answers with a list depends on the request's kind and multiple
 * flag.
 */
#include "shell/dialog_request.h"

#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/utf8.h"

namespace morvek::shell {
namespace {

namespace json = core::json;

// Every refusal starts with the same prefix, followed by what was wrong.
core::Error invalid(std::string_view what) {
  return core::make_error("Invalid dialog options: " + std::string(what));
}

// A member that is absent or null counts as not given.
const json::Value* given(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member == nullptr || member->is_null() ? nullptr : member;
}

// `out` is written only when the member is given and is a string; an error leaves it as it was.
core::Status read_text(const json::Value& options, std::string_view key,
                       std::optional<std::string>& out) {
  if (const json::Value* v = given(options, key)) {
    if (v->as_string() == nullptr) return invalid(std::string(key) + " must be text");
    out = *v->as_string();
  }
  return core::ok_status();
}

core::Status read_flag(const json::Value& options, std::string_view key, bool& out) {
  if (const json::Value* v = given(options, key)) {
    if (v->as_bool() == nullptr) return invalid(std::string(key) + " must be true or false");
    out = *v->as_bool();
  }
  return core::ok_status();
}

// Filters are appended in the order given. One malformed filter or extension refuses the whole
// request, not just that filter. Example: {"name":"Sheets","extensions":["xlsx","csv"]} gives one
// filter with the patterns "*.[xX][lL][sS][xX]" and "*.[cC][sS][vV]".
core::Status read_filters(const json::Value& options, std::vector<DialogFilter>& out) {
  const json::Value* v = given(options, "filters");
  if (v == nullptr) return core::ok_status();
  if (v->as_array() == nullptr) return invalid("filters must be a list");
  for (const json::Value& item : *v->as_array()) {
    const json::Value* name = item.find("name");
    const json::Value* extensions = item.find("extensions");
    if (name == nullptr || name->as_string() == nullptr || extensions == nullptr ||
        extensions->as_array() == nullptr) {
      return invalid("each filter needs a name and a list of extensions");
    }
    DialogFilter filter{*name->as_string(), {}};
    for (const json::Value& extension : *extensions->as_array()) {
      if (extension.as_string() == nullptr) return invalid("extensions must be text");
      std::vector<std::string> patterns = extension_patterns(*extension.as_string());
      // Both "" and "." expand to no pattern, and are refused here.
      if (patterns.empty()) return invalid("an extension is empty");
      filter.patterns.insert(filter.patterns.end(), patterns.begin(), patterns.end());
    }
    out.push_back(std::move(filter));
  }
  return core::ok_status();
}

// Traced cases. For saving, "/home/a/book.xlsx" gives the folder "/home/a" and the name
// "book.xlsx"; for opening, the same path becomes the folder itself. A bare "book.xlsx" only sets
// the save name and is ignored for opening. A relative path such as "docs/book.xlsx" is ignored
// entirely.
void apply_default_path(FileDialogRequest& request, const std::string& path) {
  if (path.empty()) return;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    if (request.kind == DialogKind::Save) request.file_name = path;
    return;
  }
  // A relative folder would depend on where the program was started.
  if (path.front() != '/') return;
  // A slash at index 0, as in "/report.csv", gives the folder "/" rather than an empty one.
  request.folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  // A trailing slash, as in "/home/a/", keeps the folder "/home/a" and sets no name, for either
  // kind.
  if (name.empty()) return;
  if (request.kind == DialogKind::Save) {
    request.file_name = std::move(name);
  } else {
    // For opening, the whole path names the folder to start in.
    request.folder = path;
  }
}

}  // namespace

std::vector<std::string> extension_patterns(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return {};
  // A lone "*" gets no "*." prefix, so it also matches names without any dot.
  if (extension == "*") return {"*"};
  // Each letter as a class of its two cases: "*.[xX][lL][sS][xX]" takes
  // "Budget.Xlsx" as well as "budget.xlsx" and "BUDGET.XLSX".
  std::string pattern = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Digits and other characters are copied as they are, so "mp3" becomes "*.[mM][pP]3".
    if (!lower && !upper) {
      pattern.push_back(c);
      continue;
    }
    const char small = lower ? c : static_cast<char>(c - 'A' + 'a');
    const char capital = upper ? c : static_cast<char>(c - 'a' + 'A');
    pattern += {'[', small, capital, ']'};
  }
  return {pattern};
}

core::Result<FileDialogRequest> parse_dialog_request(DialogKind kind, std::string_view args_json) {
  core::Result<json::Value> root = json::parse(args_json);
  // A parse failure and a top-level value that is not an object get the same message; the parser's
  // own error text is not passed on.
  if (!root || root->as_object() == nullptr) return invalid("expected a JSON object");
  FileDialogRequest request;
  request.kind = kind;
  request.title = kind == DialogKind::Open ? "Open" : "Save";
  const json::Value* options = given(*root, "options");
  if (options == nullptr) return request;
  if (options->as_object() == nullptr) return invalid("options must be an object");

  std::optional<std::string> title;
  std::optional<std::string> default_path;
  MORVEK_TRY(read_text(*options, "title", title));
  MORVEK_TRY(read_text(*options, "defaultPath", default_path));
  // For saving, "multiple" and "directory" are never read, so they stay false even when given with
  // the wrong kind.
  if (kind == DialogKind::Open) {
    MORVEK_TRY(read_flag(*options, "multiple", request.multiple));
    MORVEK_TRY(read_flag(*options, "directory", request.directory));
  }
  MORVEK_TRY(read_filters(*options, request.filters));
  // An empty title keeps the default "Open" or "Save".
  if (title && !title->empty()) request.title = std::move(*title);
  if (default_path) apply_default_path(request, *default_path);
  return request;
}

core::Result<std::string> encode_dialog_result(const FileDialogRequest& request,
                                               const std::vector<std::string>& paths) {
  // All paths are checked before any output, so one path that is not UTF-8 fails the whole answer,
  // even when the others are valid.
  for (const std::string& path : paths) {
    if (!core::is_valid_utf8(path)) {
      return core::make_error(
          "The chosen file's name cannot be used by MORVEK. Rename it and try again.");
    }
  }
  // An empty list means the dialog was cancelled. When several paths come but the request did not
  // allow several, only the first is sent.
  if (paths.empty()) return std::string("null");
  json::Writer writer;
  // Example: opening with multiple set and the paths ["/a", "/b"] gives ["/a","/b"]; saving with
  // ["/a"] gives "/a" as a single JSON string.
  if (request.kind == DialogKind::Open && request.multiple) {
    writer.begin_array();
    for (const std::string& path : paths) writer.string(path);
    writer.end_array();
  } else {
    writer.string(paths.front());
  }
  return writer.take();
}

}  // namespace morvek::shell
