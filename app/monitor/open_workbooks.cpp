#include "app/monitor/open_workbooks.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/monitor/libreoffice.h"
#include "app/monitor/workbook_file_name.h"
#include "app/storage/workbook_key.h"
#include "core/log.h"

namespace morvek::app {
namespace {

constexpr std::string_view kLogTarget = "gridkeep_lib";

// The program's lock ("owner") file beside an open workbook starts so.
constexpr std::string_view kOwnerFilePrefix = "~$";

bool is_absolute_path(std::string_view path) {
  // A NUL would cut the path short at every system call that takes it: the
  // check every path to capture or monitor goes through.
  return path.starts_with('/') && require_path_without_nul(path).ok();
}

// The checks that need no file system, made before the one that does.
bool looks_like_workbook_path(std::string_view path) {
  if (!is_absolute_path(path)) return false;
  const std::string_view file_name = last_path_component(path);
  return has_workbook_extension(file_name) && !file_name.starts_with(kOwnerFilePrefix);
}

}  // namespace

std::vector<std::string> list_spreadsheet_program_workbooks(platform::OpenWorkbookSource& source) {
  std::vector<std::string> names;
  core::Result<std::unique_ptr<platform::OpenWorkbookCollection>> attached = source.attach();
  if (!attached) {
    core::log::trace(kLogTarget, "No open workbooks from the spreadsheet program",
                     {core::log::field("reason", attached.error())});
    return names;
  }
  platform::OpenWorkbookCollection& workbooks = **attached;
  const core::Result<std::int32_t> count = workbooks.count();
  if (!count) {
    core::log::debug(kLogTarget, "Cannot count the spreadsheet program's open workbooks",
                     {core::log::field("error", count.error())});
    return names;
  }
  // Counted in 64 bits: the loop includes the count itself, which may be the
  // largest 32-bit value.
  for (std::int64_t item = 1; item <= *count; ++item) {
    const core::Result<std::string> name = workbooks.full_name(static_cast<std::int32_t>(item));
    if (!name) {
      core::log::debug(kLogTarget, "Skipped a workbook of the spreadsheet program",
                       {core::log::field("error", name.error())});
      continue;
    }
    if (!name->empty()) names.push_back(*name);
  }
  return names;
}

std::vector<std::string> keep_capturable_workbooks(const std::vector<std::string>& paths,
                                                   platform::FileProbe& probe) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : paths) {
    if (seen.contains(path) || !looks_like_workbook_path(path)) continue;
    if (probe.probe(path) != platform::ProbeAnswer::file) continue;
    seen.insert(path);
    kept.push_back(path);
  }
  return kept;
}

std::vector<std::string> discover_open_workbooks(const OpenWorkbookFinders& finders) {
  std::vector<std::string> found = list_spreadsheet_program_workbooks(finders.spreadsheet_program);
  std::vector<std::string> libreoffice = finders.libreoffice_documents();
  found.insert(found.end(), std::make_move_iterator(libreoffice.begin()),
               std::make_move_iterator(libreoffice.end()));
  return keep_capturable_workbooks(found, finders.probe);
}

std::vector<std::string> discover_open_workbooks() {
  // Made per call: where the program exists, attaching starts its automation
  // on the calling thread for the length of this call only.
  std::unique_ptr<platform::OpenWorkbookSource> source = platform::make_open_workbook_source();
  return discover_open_workbooks(
      OpenWorkbookFinders{*source, list_libreoffice_open_documents, platform::system_file_probe()});
}

}  // namespace morvek::app
