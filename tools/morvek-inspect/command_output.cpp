#include "tools/morvek-inspect/command_output.h"

#include <cerrno>
#include <ostream>

#include "core/os_error.h"

namespace morvek::tools {
namespace {

// A stream writing to a file leaves the system's error number behind; any
// other stream that refuses bytes says no more than that.
std::string cause_of_failed_write(int errnum) {
  return errnum != 0 ? core::os_error_text(errnum) : "the output refused the bytes";
}

}  // namespace

void CommandOutput::write(std::string_view piece) {
  if (failure_) return;
  errno = 0;
  out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  if (!out_) failure_ = cause_of_failed_write(errno);
}

int CommandOutput::finish(std::ostream& err) {
  write("\n");
  if (!failure_) {
    errno = 0;
    out_.flush();
    if (!out_) failure_ = cause_of_failed_write(errno);
  }
  if (!failure_) return 0;
  err << "Failed to write output: " << *failure_ << "\n";
  return 1;
}

}  // namespace morvek::tools
