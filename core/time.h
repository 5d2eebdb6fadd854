#pragma once

// UTC time as this system writes and reads it. fmt formats time points in
// local time and drops sub-seconds, so every form here is built by hand from
// civil-from-days arithmetic.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::core {

using UtcTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct CivilTime {
  int64_t year = 1970;
  unsigned month = 1;   // 1..12
  unsigned day = 1;     // 1..31
  unsigned hour = 0;    // 0..23
  unsigned minute = 0;  // 0..59
  unsigned second = 0;  // 0..59
  uint32_t nanosecond = 0;
};

CivilTime to_civil(UtcTime time);
UtcTime from_civil(const CivilTime& civil);

// A day of the proleptic Gregorian calendar, for dates far outside UtcTime's
// range (spreadsheet serial numbers may name any year).
struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01, negative before it, and back again; exact for any
// year within a trillion years of year 0.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

// 2025-03-01T14:05:09Z, with a fraction only when the nanoseconds are not zero:
// 3 digits for whole milliseconds, 6 for whole microseconds, otherwise 9.
std::string format_rfc3339(UtcTime time);
// The same text appended to `out`, for writers of many times.
void append_rfc3339(std::string& out, UtcTime time);
// 2025-03-01T14:05:09.123456Z: always six fractional digits, finer ones dropped.
std::string format_log_timestamp(UtcTime time);
// 2025-03-01
std::string format_utc_date(UtcTime time);
// 2025-03-01 14:05 UTC, the form of times in user messages.
std::string format_user_time(UtcTime time);
// 20250301T140509Z, for folder names.
std::string format_compact_utc(UtcTime time);
// 2025-03-01 14:05:09
std::string format_utc_seconds(UtcTime time);

// Unix seconds, the fraction of a second dropped (towards negative infinity).
int64_t to_unix_seconds(UtcTime time);
UtcTime from_unix_seconds(int64_t seconds);

// RFC 3339 date-time with any offset, converted to UTC. A space or a lower-case
// t may stand for the T, and z for the Z. Fraction digits past the ninth are
// dropped. A leap second (:60) and an instant outside UtcTime's range are
// refused. A failure's text begins "invalid RFC 3339 date-time: ".
Result<UtcTime> parse_rfc3339(std::string_view text);

// The system's "now", injectable so tests run without waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  UtcTime now() const override;
  static const SystemClock& instance();
};

}  // namespace morvek::core
