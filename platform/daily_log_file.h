#pragma once

// The daily rolling log file: one file per UTC day, named
// prefix + "." + YYYY-MM-DD + "." + suffix, in one folder. Each line is
// appended with one write call as soon as it is emitted: no buffering and no
// background writer, so a line has reached the operating system when the
// logging call returns.
//
// Whenever it opens a file (on creation and at each change of day) it first
// trims the folder: of the regular files named prefix...suffix, the oldest by
// creation time are deleted until fewer than max_files remain, so that with
// the file it then opens there are at most max_files.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/result.h"
#include "core/time.h"

namespace morvek::platform {

struct DailyLogFileOptions {
  std::filesystem::path folder;
  std::string prefix = "morvek";
  std::string suffix = "log";
  size_t max_files = 14;
  // Picks the first day's file; later days follow the times of the lines.
  const core::Clock* clock = &core::SystemClock::instance();
};

class DailyLogFile final : public core::log::LineWriter {
 public:
  // Trims the folder and opens the day's file for appending, creating it
  // (0600) when missing; when that fails it creates the folder (0700) and
  // tries once more. Fails with "failed to create log directory: {}" or
  // "failed to create log file: {}" and the system's error.
  static core::Result<std::unique_ptr<DailyLogFile>> create(DailyLogFileOptions options);

  ~DailyLogFile() override;
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Appends the line to the file of the line's UTC day, switching files first
  // when that day is later than the open file's. Days only move forward:
  // a line formatted just before midnight but written just after goes to the
  // new file rather than switching back. A line that cannot be written
  // is lost; when the new day's file cannot be opened, lines go on to the
  // previous one and the switch is tried again at the next change of day.
  void write_line(core::UtcTime time, std::string_view line) override;

  // The file lines of `time`'s UTC day go to.
  std::filesystem::path path_for(core::UtcTime time) const;
  // The file currently open.
  std::filesystem::path current_path() const;

 private:
  DailyLogFile(DailyLogFileOptions options, int fd, int64_t day);
  void switch_day(core::UtcTime time, int64_t day);

  DailyLogFileOptions options_;
  // Writers share the descriptor; only a switch of files takes it alone, and
  // does nothing inside that can fail or throw.
  mutable std::shared_mutex file_mutex_;
  int fd_;
  int64_t open_day_;  // the UTC day of fd_'s file, under file_mutex_
  // The latest day a switch was made or tried for.
  std::atomic<int64_t> day_;
  // Serialises switches, so that two threads crossing midnight together trim
  // and open once.
  std::mutex switch_mutex_;
};

}  // namespace morvek::platform
