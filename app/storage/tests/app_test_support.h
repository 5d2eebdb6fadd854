#pragma once

// Helpers shared by the application core's tests: a clock to set, the
// process-wide log captured in memory, stand-ins for the open storage and the
// application handle, and a way to run Python for reading archives back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/logging_setup.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "core/log.h"
#include "core/time.h"

namespace morvek::app::testing {

// A wall clock that moves only when set. Named apart from the other test
// clocks of this test program (one class name, one definition).
class SettableUtcClock final : public core::Clock {
 public:
  explicit SettableUtcClock(core::UtcTime time) : nanos_(time.time_since_epoch().count()) {}
  core::UtcTime now() const override {
    return core::UtcTime(std::chrono::nanoseconds(nanos_.load()));
  }
  void set(core::UtcTime time) { nanos_.store(time.time_since_epoch().count()); }

 private:
  std::atomic<int64_t> nanos_;
};

inline core::UtcTime utc(int64_t year, unsigned month, unsigned day, unsigned hour = 0,
                         unsigned minute = 0, unsigned second = 0, uint32_t nanos = 0) {
  return core::from_civil(core::CivilTime{year, month, day, hour, minute, second, nanos});
}

// Every event of the process, as the lines the file would hold (without the
// time). The logger is process-wide and installed once, so tests read only
// what came after their own clear().
class CapturedLog {
 public:
  static CapturedLog& instance() {
    static CapturedLog* log = [] {
      auto* captured = new CapturedLog();
      auto writer = std::make_shared<Writer>(captured);
      core::log::install_logger(std::make_shared<const core::log::Logger>(
          make_target_filter(core::log::LevelFilter::trace), writer));
      return captured;
    }();
    return *log;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that contain `text`.
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  class Writer final : public core::log::LineWriter {
   public:
    explicit Writer(CapturedLog* log) : log_(log) {}
    void write_line(core::UtcTime, std::string_view line) override {
      // Drops "2025-03-01T14:05:09.123456Z " so lines compare exactly.
      const size_t space = line.find(' ');
      std::string_view rest = space == std::string_view::npos ? line : line.substr(space + 1);
      if (rest.ends_with('\n')) rest.remove_suffix(1);
      std::lock_guard lock(log_->mutex_);
      log_->lines_.emplace_back(rest);
    }

   private:
    CapturedLog* log_;
  };

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A stand-in for the open storage: AppStorage is defined by the storage
// layer, and the core only ever passes its handle around, so a handle to
// another object serves (it is never dereferenced as AppStorage).
struct FakeStorage {
  std::string name;
};

inline StorageHandle fake_storage(std::shared_ptr<FakeStorage> fake) {
  AppStorage* opaque = reinterpret_cast<AppStorage*>(fake.get());
  return StorageHandle(std::move(fake), opaque);
}
inline StorageHandle fake_storage(std::string name = "storage") {
  return fake_storage(std::make_shared<FakeStorage>(FakeStorage{std::move(name)}));
}
inline const FakeStorage& fake_of(const StorageHandle& storage) {
  return *reinterpret_cast<const FakeStorage*>(storage.get());
}

// An application handle that records what it is asked.
class RecordingApp final : public AppHandle {
 public:
  core::Status emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(name) + " " + std::string(payload_json));
    return {};
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  StateRegistry& states() override { return states_; }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<int> exits_;
  StateRegistry states_;
};

// Runs a command and answers what it printed; the exit status in `status`.
inline std::string run_command(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return output;
}

// Reads a zip archive back with Python's zipfile (a reader that is not
// ours): a first line with the result of testzip() (None when every CRC-32
// matches), then one line per entry: "name|[date time]|mode|method|" + the
// content as a JSON string. Runs the system's interpreter: another python3
// earlier on the PATH may be a slow shim.
inline std::string read_zip_with_python(const std::string& path) {
  static constexpr std::string_view kScript =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "for i in z.infolist():\n"
      "  print('%s|%s|%o|%d|%s' % (i.filename, list(i.date_time), i.external_attr>>16,"
      " i.compress_type, json.dumps(z.read(i.filename).decode('utf-8', 'replace'))))\n";
  const char* base = std::getenv("TMPDIR");
  std::string script_path = (base != nullptr && *base != '\0') ? base : "/tmp";
  script_path += "/morvek-readzip-XXXXXX";
  std::vector<char> name(script_path.begin(), script_path.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "<mkstemp failed>";
  script_path = name.data();
  const bool written =
      ::write(fd, kScript.data(), kScript.size()) == static_cast<ssize_t>(kScript.size());
  ::close(fd);
  std::string output =
      written ? run_command("/usr/bin/python3 '" + script_path + "' '" + path + "' 2>&1")
              : "<write failed>";
  ::unlink(script_path.c_str());
  return output;
}

}  // namespace morvek::app::testing
