#pragma once

// The spreadsheet program's own list of open workbooks, read through its
// automation interface. Where the program runs it is asked for its workbooks
// collection, the collection's count, and the full name of each item; this
// seam offers exactly those three steps, each able to fail on its own, so the
// rules for what a failure costs stay in one place above it.
//
// No such program exists on this platform: its source reports the program as
// not running, and every caller goes on without names from it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::platform {

// The workbooks collection of a running spreadsheet program. Destroying it
// releases every interface it holds and ends the automation session on the
// calling thread; it must be destroyed on the thread that attached.
class OpenWorkbookCollection {
 public:
  virtual ~OpenWorkbookCollection() = default;

  // The collection's count, as the program reports it (it may be zero or
  // negative). A failure makes the whole collection unusable.
  virtual core::Result<std::int32_t> count() = 0;

  // The full name of item `index` (1-based, as the program numbers them), as
  // UTF-8 text with any ill-formed part of the program's string replaced by
  // U+FFFD. A failure concerns this item only; it may be empty.
  virtual core::Result<std::string> full_name(std::int32_t index) = 0;
};

class OpenWorkbookSource {
 public:
  virtual ~OpenWorkbookSource() = default;

  // Starts automation on the calling thread, finds the running program and
  // reaches its workbooks collection. Fails, with the reason, when automation
  // cannot start on this thread, when no program is running, or when the
  // program offers no collection; everything acquired so far is released and
  // the session ended before the failure returns.
  virtual core::Result<std::unique_ptr<OpenWorkbookCollection>> attach() = 0;
};

// The failure text of a source whose program is not running.
inline constexpr std::string_view kSpreadsheetProgramNotRunning =
    "The spreadsheet program is not running";

// This platform's source.
std::unique_ptr<OpenWorkbookSource> make_open_workbook_source();

}  // namespace morvek::platform
