#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace morvek::tools {

// The one way a command's output leaves: written piece by piece, ended with
// a line feed and flushed. Output that was refused, written only in part or
// lost at the flush (a full disk, say) fails the command, so that output cut
// short is never taken for the whole. A pipe whose reader has gone (the
// output piped into head) never gets this far: the program leaves SIGPIPE at
// its default, so its first write to such a pipe ends it at once, silently,
// killed by the signal (status 141 in a shell), as a command-line tool is
// expected to end there. Only in a process that ignores SIGPIPE would that
// write fail here with EPIPE, and the command with 1.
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
