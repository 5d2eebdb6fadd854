#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace morvek::tools {

// The one way a command's output leaves: written piece by piece, ended with
// a line feed and flushed. Output that was refused, written only in part or
// lost at the flush (a full disk, a closed pipe) fails the command, so that
// output cut short is never taken for the whole.
class CommandOutput {
 public:
  explicit CommandOutput(std::ostream& out) : out_(out) {}

  // Once a write has failed, the pieces after it are dropped.
  void write(std::string_view piece);

  // Ends the output with a line feed and flushes it. 0 when every byte was
  // taken; otherwise writes "Failed to write output: " + the cause to `err`
  // and returns 1.
  int finish(std::ostream& err);

 private:
  std::ostream& out_;
  std::optional<std::string> failure_;  // the cause of the first failed write
};

}  // namespace morvek::tools
