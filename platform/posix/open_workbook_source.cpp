#include "platform/open_workbook_source.h"

namespace morvek::platform {
namespace {

// The spreadsheet program with an automation interface does not run on this
// platform, so there is never a program to attach to.
class AbsentProgramSource final : public OpenWorkbookSource {
 public:
  core::Result<std::unique_ptr<OpenWorkbookCollection>> attach() override {
    return core::make_error(std::string(kSpreadsheetProgramNotRunning));
  }
};

}  // namespace

std::unique_ptr<OpenWorkbookSource> make_open_workbook_source() {
  return std::make_unique<AbsentProgramSource>();
}

}  // namespace morvek::platform
