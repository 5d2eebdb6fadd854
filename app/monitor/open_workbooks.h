#pragma once

// The workbook files open right now on this machine: the spreadsheet
// program's open workbooks, then LibreOffice's open documents, narrowed to
// existing .xlsx/.xlsm files with absolute paths, each once. With "track all
// open files" on, monitoring captures these without the user adding each.

#include <functional>
#include <string>
#include <vector>

#include "platform/file_probe.h"
#include "platform/open_workbook_source.h"

namespace morvek::app {

// Where discover_open_workbooks looks. The references must outlive the call.
struct OpenWorkbookFinders {
  platform::OpenWorkbookSource& spreadsheet_program;
  std::function<std::vector<std::string>()> libreoffice_documents;
  // Tells whether a path names an existing file.
  platform::FileProbe& probe;
};

// The spreadsheet program's open workbooks by full name, in its own order
// (item 1 first). Without a running program, or when its collection or count
// cannot be read, there are none; an item whose name cannot be read is
// skipped and the others are still listed; empty names are dropped. Never
// fails.
std::vector<std::string> list_spreadsheet_program_workbooks(platform::OpenWorkbookSource& source);

// The entries, in order, that are absolute paths naming an existing file
// whose name has the extension xlsx or xlsm (any letter case) and does not
// begin with "~$" (the program's owner files), each text kept once at its
// first place. An existence check that times out drops the entry.
std::vector<std::string> keep_capturable_workbooks(const std::vector<std::string>& paths,
                                                   platform::FileProbe& probe);

// The spreadsheet program's workbooks, then LibreOffice's documents, through
// keep_capturable_workbooks. Never fails: every problem only shortens the list.
std::vector<std::string> discover_open_workbooks(const OpenWorkbookFinders& finders);

// discover_open_workbooks with this platform's spreadsheet-program source,
// list_libreoffice_open_documents and the system file probe.
std::vector<std::string> discover_open_workbooks();

}  // namespace morvek::app
