#pragma once

// Cheap looks at files that belong to other programs: whether a path names a
// file, and a file's last-write time and size. A look at a path on a network
// share can hang for as long as the share does, so the looks that monitoring
// makes go through a FileProbe, whose system form gives up after a deadline
// and leaves the hung look behind on a helper thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace morvek::platform {

// True when the path's metadata can be read (links followed) and it is not a
// folder. A path holding a NUL byte names nothing the system can look up, so
// it is false without asking.
bool names_existing_file(const std::filesystem::path& path);

// A file's state as far as a cheap look can tell whether it changed: its
// last-write time (to the nanosecond the file system keeps) and its size.
struct FileStamp {
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::uint64_t size = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of what the path names (links followed); nullopt when its
// metadata cannot be read (most often: nothing is there).
std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path);

enum class ProbeAnswer {
  file,       // names_existing_file said yes
  no_file,    // it said no, or the look could not be made
  timed_out,  // no answer came before the deadline
};

// Answers whether a path names a file, for callers that must not wait long.
// Called from any thread.
class FileProbe {
 public:
  virtual ~FileProbe() = default;
  virtual ProbeAnswer probe(const std::filesystem::path& path) = 0;
};

struct DeadlineProbeOptions {
  // How long a caller waits for one look.
  std::chrono::nanoseconds deadline = std::chrono::seconds(1);
  // Looks still running past their deadline, at most. A share that hangs
  // keeps its looks stuck in the kernel, so past this many every further
  // look answers timed_out at once instead of leaving one more thread behind.
  std::size_t max_unfinished = 16;
  // The look itself; tests put one here that waits until they release it.
  std::function<bool(const std::filesystem::path&)> check = names_existing_file;
};

// Makes each look on a helper thread of its own and waits for it until the
// deadline. A look past its deadline runs on and its answer is dropped. When
// no helper thread can be started, the look is not made and answers no_file.
class DeadlineFileProbe final : public FileProbe {
 public:
  explicit DeadlineFileProbe(DeadlineProbeOptions options = {});

  ProbeAnswer probe(const std::filesystem::path& path) override;

  // Looks started and not yet finished, those past their deadline included.
  std::size_t unfinished() const;

 private:
  struct Shared;
  DeadlineProbeOptions options_;
  std::shared_ptr<Shared> shared_;
};

// The process-wide probe with the default options, shared by every caller so
// the limit on stuck looks holds for the whole process.
FileProbe& system_file_probe();

}  // namespace morvek::platform
