#include "core/time.h"

#include <fmt/format.h>

namespace morvek::core {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Howard Hinnant's days_from_civil / civil_from_days algorithms.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string date_part(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string time_part(const CivilTime& c) {
  return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

}  // namespace

CivilTime to_civil(UtcTime time) {
  const int64_t nanos = time.time_since_epoch().count();
  const int64_t seconds = floor_div(nanos, kNanosPerSecond);
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  CivilTime c;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(second_of_day / 3600);
  c.minute = static_cast<unsigned>(second_of_day % 3600 / 60);
  c.second = static_cast<unsigned>(second_of_day % 60);
  c.nanosecond = static_cast<uint32_t>(nanos - seconds * kNanosPerSecond);
  return c;
}

UtcTime from_civil(const CivilTime& c) {
  const int64_t days = days_from_civil(c.year, c.month, c.day);
  const int64_t seconds = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
  return UtcTime(std::chrono::nanoseconds(seconds * kNanosPerSecond + c.nanosecond));
}

std::string format_rfc3339(UtcTime time) {
  const CivilTime c = to_civil(time);
  std::string out = date_part(c) + "T" + time_part(c);
  if (c.nanosecond != 0) {
    if (c.nanosecond % 1'000'000 == 0) {
      out += fmt::format(".{:03}", c.nanosecond / 1'000'000);
    } else if (c.nanosecond % 1'000 == 0) {
      out += fmt::format(".{:06}", c.nanosecond / 1'000);
    } else {
      out += fmt::format(".{:09}", c.nanosecond);
    }
  }
  out += 'Z';
  return out;
}

std::string format_log_timestamp(UtcTime time) {
  const CivilTime c = to_civil(time);
  return fmt::format("{}T{}.{:06}Z", date_part(c), time_part(c), c.nanosecond / 1'000);
}

std::string format_utc_date(UtcTime time) { return date_part(to_civil(time)); }

std::string format_user_time(UtcTime time) {
  const CivilTime c = to_civil(time);
  return fmt::format("{} {:02}:{:02} UTC", date_part(c), c.hour, c.minute);
}

std::string format_compact_utc(UtcTime time) {
  const CivilTime c = to_civil(time);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string format_utc_seconds(UtcTime time) {
  const CivilTime c = to_civil(time);
  return date_part(c) + " " + time_part(c);
}

int64_t to_unix_seconds(UtcTime time) {
  return floor_div(time.time_since_epoch().count(), kNanosPerSecond);
}

UtcTime from_unix_seconds(int64_t seconds) {
  return UtcTime(std::chrono::nanoseconds(seconds * kNanosPerSecond));
}

UtcTime SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace morvek::core
