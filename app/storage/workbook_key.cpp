#include "app/storage/workbook_key.h"

#include <utility>

#include "core/utf8.h"

namespace morvek::app {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// Keys written on Windows hold a path with a drive ("C:...") or one that
// starts with a backslash (extended-length, UNC, device); a key written here
// always holds an absolute POSIX path, which starts with "/".
bool is_windows_path(std::string_view rest) {
  if (rest.empty()) return false;
  if (rest.front() == '\\') return true;
  return rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':';
}

// The length of the component at the start of `text`, up to a separator:
// only the backslash in extended-length paths (where "/" is an ordinary
// character), either separator elsewhere.
size_t component_length(std::string_view text, bool backslash_only) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' || (!backslash_only && text[i] == '/')) return i;
  }
  return text.size();
}

// How many bytes of a Windows path are its prefix (the part before the root
// that names a drive, share or device), which holds no file name:
// \\?\UNC\server\share, \\?\C:, \\?\name, \\.\device, \\server\share, C:.
size_t windows_prefix_length(std::string_view path) {
  constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  constexpr std::string_view kDevice = "\\\\.\\";
  if (path.starts_with(kVerbatimUnc)) {
    size_t at = kVerbatimUnc.size();
    at += component_length(path.substr(at), true);                                // server
    if (at < path.size()) at += 1 + component_length(path.substr(at + 1), true);  // share
    return at;
  }
  if (path.starts_with(kVerbatim)) {
    const std::string_view after = path.substr(kVerbatim.size());
    if (after.size() >= 2 && is_ascii_letter(after[0]) && after[1] == ':') {
      return kVerbatim.size() + 2;
    }
    return kVerbatim.size() + component_length(after, true);
  }
  if (path.starts_with(kDevice)) {
    return kDevice.size() + component_length(path.substr(kDevice.size()), false);
  }
  if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
    const size_t server = component_length(path.substr(2), false);
    const size_t share_at = 2 + server + 1;
    if (server == 0 || share_at >= path.size()) return 0;
    const size_t share = component_length(path.substr(share_at), false);
    return share == 0 ? 0 : share_at + share;
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  return 0;
}

// The last name component of a path, if it ends in one: empty and "."
// components do not count, and a path that ends in ".." (or in its prefix or
// root alone) has none.
std::optional<std::string_view> last_name(std::string_view rest) {
  bool windows = is_windows_path(rest);
  std::string_view body = windows ? rest.substr(windows_prefix_length(rest)) : rest;
  auto is_separator = [windows](char c) { return windows ? is_windows_separator(c) : c == '/'; };
  size_t end = body.size();
  while (end > 0) {
    size_t start = end;
    while (start > 0 && !is_separator(body[start - 1])) --start;
    const std::string_view component = body.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") return component;
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

}  // namespace

core::Status require_path_without_nul(std::string_view path) {
  if (!require_path_argument_without_nul(path)) {
    return core::make_error(std::string(kPathWithNulText));
  }
  return {};
}

core::Status require_path_argument_without_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return core::make_error(std::string(kPathArgumentWithNulText));
  }
  return {};
}

core::Result<ResolvedWorkbook> resolve_workbook(const std::filesystem::path& path) {
  auto resolved = platform::resolve_final_path(path);
  if (!resolved) {
    return core::make_error("Cannot resolve workbook " + path.string() + ": " + resolved.error());
  }
  if (!resolved->is_regular_file) return core::make_error("Workbook path must refer to a file");
  std::string text = resolved->final_path.string();
  if (!core::is_valid_utf8(text)) return core::make_error("Workbook path is not valid Unicode");
  WorkbookKey key{std::string(kWorkbookKeyPrefix) + text, resolved->final_path};
  return ResolvedWorkbook(std::move(key), std::move(resolved).value());
}

core::Result<WorkbookKey> workbook_key_from_path(const std::filesystem::path& path) {
  auto resolved = resolve_workbook(path);
  if (!resolved) return resolved.take_error();
  return std::move(resolved).value().take_key();
}

WorkbookDisplay workbook_display_from_key(std::string_view key) {
  if (!key.starts_with(kWorkbookKeyPrefix)) return WorkbookDisplay{std::string(key), std::nullopt};
  const std::string_view rest = key.substr(kWorkbookKeyPrefix.size());

  const std::optional<std::string_view> name = last_name(rest);
  WorkbookDisplay display{std::string(name.value_or(rest)), std::nullopt};

  constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (rest.starts_with(kVerbatimUnc)) {
    display.path = "\\\\" + std::string(rest.substr(kVerbatimUnc.size()));
  } else if (rest.starts_with(kVerbatim)) {
    display.path = std::string(rest.substr(kVerbatim.size()));
  } else {
    display.path = std::string(rest);
  }
  return display;
}

}  // namespace morvek::app
