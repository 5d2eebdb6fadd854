#pragma once

// Records the steps of writing a file into a user's folder, with the names
// the folder holds at each: what a kill or a power cut right then would leave.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/tests/test_folder.h"
#include "platform/user_file.h"

namespace morvek::platform::testing {

// The flush of a folder the user may write into but not read (a drop folder
// owned by someone else), as a test running as root cannot otherwise meet it:
// the open for the flush is refused.
inline core::Status sync_drop_folder(const std::filesystem::path& folder) {
  FolderFlushHooks refused;
  refused.open = [](const std::filesystem::path&) {
    return OpenAttempt{FileHandle(), OsStatus(EACCES)};
  };
  return sync_directory(folder, refused);
}

struct UserFileStepRecorder {
  explicit UserFileStepRecorder(std::filesystem::path watched) : folder(std::move(watched)) {}

  std::filesystem::path folder;
  std::vector<std::string> steps;
  std::vector<std::set<std::string>> seen;

  void record(const std::string& step) {
    steps.push_back(step);
    seen.push_back(entries(folder));
  }

  // Each step with how many names the folder held then, a run of the same
  // step and count shown once (a large file is written in many pieces).
  std::vector<std::string> counted() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < steps.size(); ++i) {
      std::string each = steps[i] + " " + std::to_string(seen[i].size());
      if (out.empty() || out.back() != each) out.push_back(std::move(each));
    }
    return out;
  }

  // With `unnamed_open_error` set, the open of a file without a name fails
  // with that error number, as on a file system that cannot keep one.
  UserFileHooks hooks(int unnamed_open_error = 0) {
    UserFileHooks h;
    if (unnamed_open_error != 0) {
      h.open_unnamed = [unnamed_open_error](const std::filesystem::path&, NewFileAccess) {
        return OpenAttempt{FileHandle(), OsStatus(unnamed_open_error)};
      };
    }
    h.write = [this](const FileHandle& file, std::string_view bytes) {
      record("write");
      return write_some(file, bytes);
    };
    h.sync = [this](const FileHandle& file) {
      record("sync");
      return sync_file(file);
    };
    h.place = [this](const std::filesystem::path&, const std::function<OsStatus()>& name) {
      record("place");
      return name();
    };
    h.sync_folder = [this](const std::filesystem::path& flushed) {
      record("sync_folder");
      return sync_directory(flushed);
    };
    return h;
  }
};

}  // namespace morvek::platform::testing
