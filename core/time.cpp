/*
 * Converts between UtcTime, a signed count of nanoseconds since 1970-01-01 UTC, and civil
 * date-time fields and text. to_civil splits the count with floor division into whole days, second
 * of the day and fraction, and civil_from_days turns the days into a date; from_civil and
 * parse_rfc3339 go back through days_from_civil. Every formatter starts from to_civil.
 * parse_rfc3339 reads the fields in order through Rfc3339Reader, range-checks each one as it is
 * read, subtracts the zone offset and refuses results that overflow. SystemClock supplies the real
 * current time as one shared instance.
 */
#include "core/time.h"

#include <fmt/format.h>

namespace morvek::core {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity where / rounds toward zero. For example, floor_div(-1, 86400) is
// -1 rather than 0, so the instant just before 1970 falls on 1969-12-31. b must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string date_part(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string time_part(const CivilTime& c) {
  return fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
}

// Gregorian rule: 1900 is not a leap year, 2000 is. The zero tests behave the same for negative
// years.
bool is_leap_year(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, or kDays is indexed out of range; parse_rfc3339 checks the month before
// calling this.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads the fixed-width fields of an RFC 3339 date-time from left to right;
// the first fault found is the one reported.
class Rfc3339Reader {
 public:
  // pos_ only moves forward, and only when a whole field matches, so a failed read leaves the
  // position unchanged.
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool is_digit_at(size_t i) const {
    return i < text_.size() && text_[i] >= '0' && text_[i] <= '9';
  }

  // Exactly `width` ASCII digits, or nothing consumed.
  bool number(size_t width, unsigned& value) {
    for (size_t i = 0; i < width; ++i) {
      if (!is_digit_at(pos_ + i)) return false;
    }
    // "20251-..." is refused as a year instead of being read as 2025 followed by a stray 1.
    if (is_digit_at(pos_ + width)) return false;  // a longer number is not this field
    value = 0;
    for (size_t i = 0; i < width; ++i) {
      value = value * 10 + static_cast<unsigned>(text_[pos_ + i] - '0');
    }
    pos_ += width;
    return true;
  }

  // One of the characters in `choices`, returned; '\0' when none is next.
  char one_of(std::string_view choices) {
    // A miss returns '\0', which callers test as false, so choices must not contain '\0'.
    if (at_end() || choices.find(text_[pos_]) == std::string_view::npos) return '\0';
    return text_[pos_++];
  }

  // One or more digits; the first nine make the nanoseconds and the rest are
  // dropped (finer than this system keeps).
  bool fraction(uint32_t& nanoseconds) {
    // Short fractions are padded on the right: ".5" gives 500000000. Digits past the ninth are
    // read but ignored: ".1234567891" gives 123456789.
    if (!is_digit_at(pos_)) return false;
    nanoseconds = 0;
    size_t digits = 0;
    for (; is_digit_at(pos_); ++pos_, ++digits) {
      if (digits < 9) nanoseconds = nanoseconds * 10 + static_cast<uint32_t>(text_[pos_] - '0');
    }
    for (; digits < 9; ++digits) nanoseconds *= 10;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

Error rfc3339_error(std::string_view reason) {
  return make_error("invalid RFC 3339 date-time: " + std::string(reason));
}

}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days algorithms.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February, and any leap day, at the end of the shifted year, so
  // doy needs no leap test. Trace for 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 1532 / 5 =
  // 306, doe = 134685 + 92 - 3 + 306 = 135080. The result is 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The exact inverse of days_from_civil. Adding 719468 moves day 0 to the first day of the
// March-based era, and floor_div keeps negative day counts in the earlier era.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate date;
  date.day = doy - (153 * mp + 2) / 5 + 1;
  date.month = mp < 10 ? mp + 3 : mp - 9;
  date.year = static_cast<int64_t>(yoe) + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

CivilTime to_civil(UtcTime time) {
  // Example: nanos = -1 gives seconds = -1, days = -1 and second_of_day = 86399, so the result is
  // 1969-12-31 23:59:59. The fraction -1 becomes 999999999.
  const int64_t nanos = time.time_since_epoch().count();
  const int64_t seconds = floor_div(nanos, kNanosPerSecond);
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  CivilTime c;
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<unsigned>(second_of_day / 3600);
  c.minute = static_cast<unsigned>(second_of_day % 3600 / 60);
  c.second = static_cast<unsigned>(second_of_day % 60);
  // The remainder rather than nanos - seconds * kNanosPerSecond: near the
  // earliest time the product is beyond int64_t.
  int64_t fraction = nanos % kNanosPerSecond;
  if (fraction < 0) fraction += kNanosPerSecond;
  c.nanosecond = static_cast<uint32_t>(fraction);
  return c;
}

// Inverse of to_civil for fields within their documented ranges.
UtcTime from_civil(const CivilTime& c) {
  const int64_t days = days_from_civil(c.year, c.month, c.day);
  const int64_t seconds = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
  return UtcTime(std::chrono::nanoseconds(seconds * kNanosPerSecond + c.nanosecond));
}

namespace {

// Writes exactly width digits, zero-padded on the left; higher digits beyond width are dropped.
// width must not exceed 20.
void append_digits(std::string& out, uint64_t value, size_t width) {
  char buffer[20];
  for (size_t i = width; i > 0; --i) {
    buffer[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, width);
}

}  // namespace

void append_rfc3339(std::string& out, UtcTime time) {
  const CivilTime c = to_civil(time);
  // Every instant UtcTime can hold lies in years 1677 to 2262, so the year
  // always takes four digits; history files hold hundreds of thousands of
  // these, hence no general formatter here.
  append_digits(out, static_cast<uint64_t>(c.year), 4);
  out.push_back('-');
  append_digits(out, c.month, 2);
  out.push_back('-');
  append_digits(out, c.day, 2);
  out.push_back('T');
  append_digits(out, c.hour, 2);
  out.push_back(':');
  append_digits(out, c.minute, 2);
  out.push_back(':');
  append_digits(out, c.second, 2);
  // Uses the shortest of the three widths that loses nothing: 120000000 ns gives ".120", 123000
  // gives ".000123", and 1500 needs all nine digits.
  if (c.nanosecond != 0) {
    out.push_back('.');
    if (c.nanosecond % 1'000'000 == 0) {
      append_digits(out, c.nanosecond / 1'000'000, 3);
    } else if (c.nanosecond % 1'000 == 0) {
      append_digits(out, c.nanosecond / 1'000, 6);
    } else {
      append_digits(out, c.nanosecond, 9);
    }
  }
  out.push_back('Z');
}

std::string format_rfc3339(UtcTime time) {
  std::string out;
  out.reserve(30);
  append_rfc3339(out, time);
  return out;
}

std::string format_log_timestamp(UtcTime time) {
  const CivilTime c = to_civil(time);
  // Microseconds are truncated, not rounded.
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
  // Floors, so -1 ns gives -1 rather than 0.
  return floor_div(time.time_since_epoch().count(), kNanosPerSecond);
}

UtcTime from_unix_seconds(int64_t seconds) {
  return UtcTime(std::chrono::nanoseconds(seconds * kNanosPerSecond));
}

Result<UtcTime> parse_rfc3339(std::string_view text) {
  Rfc3339Reader in(text);
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // The year is four unsigned digits, so only 0000 to 9999 can be written, and never with a sign.
  if (!in.number(4, year)) return rfc3339_error("expected a four-digit year");
  if (!in.one_of("-")) return rfc3339_error("expected `-` after the year");
  if (!in.number(2, month)) return rfc3339_error("expected a two-digit month");
  if (month < 1 || month > 12) {
    return rfc3339_error(fmt::format("month {} is out of range (1-12)", month));
  }
  if (!in.one_of("-")) return rfc3339_error("expected `-` after the month");
  if (!in.number(2, day)) return rfc3339_error("expected a two-digit day");
  // Uses the parsed year, so 2024-02-29 is accepted and 2023-02-29 is refused.
  if (day < 1 || day > days_in_month(year, month)) {
    return rfc3339_error(fmt::format("day {} does not exist in {:04}-{:02}", day, year, month));
  }
  if (!in.one_of("Tt ")) return rfc3339_error("expected `T` between the date and the time");

  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  if (!in.number(2, hour)) return rfc3339_error("expected a two-digit hour");
  // 24:00:00 is refused as well.
  if (hour > 23) return rfc3339_error(fmt::format("hour {} is out of range (0-23)", hour));
  if (!in.one_of(":")) return rfc3339_error("expected `:` after the hour");
  if (!in.number(2, minute)) return rfc3339_error("expected a two-digit minute");
  if (minute > 59) return rfc3339_error(fmt::format("minute {} is out of range (0-59)", minute));
  if (!in.one_of(":")) return rfc3339_error("expected `:` after the minute");
  if (!in.number(2, second)) return rfc3339_error("expected a two-digit second");
  // A leap second has no place on this system's time line, which counts
  // every day as 86,400 seconds.
  if (second > 59) return rfc3339_error(fmt::format("second {} is out of range (0-59)", second));

  uint32_t nanosecond = 0;
  // A '.' returned by one_of counts as true, and once a '.' is consumed at least one digit must
  // follow.
  if (in.one_of(".") && !in.fraction(nanosecond)) {
    return rfc3339_error("expected digits after `.`");
  }

  int64_t offset_seconds = 0;
  const char zone = in.one_of("Zz+-");
  if (zone == '\0') return rfc3339_error("expected a time zone offset (`Z`, `+hh:mm` or `-hh:mm`)");
  if (zone == '+' || zone == '-') {
    unsigned offset_hour = 0;
    unsigned offset_minute = 0;
    if (!in.number(2, offset_hour)) return rfc3339_error("expected a two-digit offset hour");
    if (offset_hour > 23) {
      return rfc3339_error(fmt::format("offset hour {} is out of range (0-23)", offset_hour));
    }
    if (!in.one_of(":")) return rfc3339_error("expected `:` in the time zone offset");
    if (!in.number(2, offset_minute)) return rfc3339_error("expected a two-digit offset minute");
    if (offset_minute > 59) {
      return rfc3339_error(fmt::format("offset minute {} is out of range (0-59)", offset_minute));
    }
    // Example: "+02:00" gives 7200, so 14:00+02:00 becomes 12:00Z.
    const int64_t magnitude = offset_hour * 3600 + offset_minute * 60;
    offset_seconds = zone == '+' ? magnitude : -magnitude;
  }
  if (!in.at_end()) return rfc3339_error("unexpected text after the time zone offset");

  // A local time ahead of UTC by the offset: subtract it to reach UTC.
  int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                    second - offset_seconds;
  // Borrow a second so that the instants just after the earliest
  // representable one do not overflow on the way there.
  int64_t nanos = nanosecond;
  // At the earliest instant, seconds * 10^9 alone would fall below the int64_t minimum. seconds +
  // 1 times 10^9 fits, and adding the now negative nanos lands exactly on the value. The instant
  // is unchanged: for example, -5 s + 0.5 s becomes -4 s - 0.5 s.
  if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= kNanosPerSecond;
  }
  int64_t total = 0;
  // GCC/Clang builtins that report overflow instead of wrapping, so any out-of-range date,
  // including years far past 2262, ends here.
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return rfc3339_error("the time lies outside the supported range (1677-09-21 to 2262-04-11)");
  }
  return UtcTime(std::chrono::nanoseconds(total));
}

UtcTime SystemClock::now() const {
  // Brings the system clock reading to nanosecond resolution.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const SystemClock& SystemClock::instance() {
  // A function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe.
  static const SystemClock clock;
  return clock;
}

}  // namespace morvek::core
