#pragma once

// Sets the process's local time zone for one test and restores it after, so
// tests can show that only UTC days count.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvek::platform::testing {

class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalTimeZone(const LocalTimeZone&) = delete;
  LocalTimeZone& operator=(const LocalTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace morvek::platform::testing
