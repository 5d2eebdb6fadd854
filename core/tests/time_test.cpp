/*
 * Pins down the time helpers for UtcTime, an instant counted in signed 64-bit nanoseconds from the
 * Unix epoch. They cover RFC 3339 writing with 3, 6 or 9 fraction digits, parsing with offsets,
 * conversion between day counts and civil dates, the coarser log, user, compact, date and seconds
 * forms, and whole Unix seconds. at and at_ns build instants. kEarliest and kLatest mark the two
 * ends of the nanosecond range, which the refusal tests show to be the parser's supported range
 * too. The parse tests feed formatter output back in, so the writer and the reader are checked
 * against each other.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace morvek::core {
namespace {

constexpr int64_t kNs = 1'000'000'000;

UtcTime at_ns(int64_t nanoseconds) { return UtcTime(std::chrono::nanoseconds(nanoseconds)); }
// at(s, ns) is s * 1e9 + ns nanoseconds, so at(-2, 1) is -1999999999 ns. The product stays in
// range only for about ±9.2e9 seconds, which every case here respects.
UtcTime at(int64_t seconds, int64_t nanoseconds = 0) { return at_ns(seconds * kNs + nanoseconds); }

// int64_t min and max nanoseconds are the first and last instants UtcTime can hold. The format
// table shows how they print.
const UtcTime kEarliest = at_ns(std::numeric_limits<int64_t>::min());
const UtcTime kLatest = at_ns(std::numeric_limits<int64_t>::max());

TEST(FormatRfc3339, WritesTheFewestFractionDigitsOf369) {
  struct Case {
    UtcTime time;
    const char* expected;
  };
  // The fraction takes the fewest of 3, 6 or 9 digits that show it exactly, and is left out when
  // it is zero. So 250'000'000 ns gives .250, 123'456'000 gives .123456, and 100 gives .000000100,
  // because fewer digits would lose it.
  const Case cases[] = {
      {at(0), "1970-01-01T00:00:00Z"},
      {at(1740837909), "2025-03-01T14:05:09Z"},
      {at(1740837909, 100'000'000), "2025-03-01T14:05:09.100Z"},
      {at(1740837909, 250'000'000), "2025-03-01T14:05:09.250Z"},
      {at(1740837909, 1'000'000), "2025-03-01T14:05:09.001Z"},
      {at(1740837909, 123'456'000), "2025-03-01T14:05:09.123456Z"},
      {at(1740837909, 1'000), "2025-03-01T14:05:09.000001Z"},
      {at(1740837909, 123'456'789), "2025-03-01T14:05:09.123456789Z"},
      {at(1740837909, 1), "2025-03-01T14:05:09.000000001Z"},
      {at(1740837909, 100), "2025-03-01T14:05:09.000000100Z"},
      {at(1709251199, 999'999'999), "2024-02-29T23:59:59.999999999Z"},
      {at(951825600), "2000-02-29T12:00:00Z"},
      {at(2147483648), "2038-01-19T03:14:08Z"},
      // Before 1970 the second and its fraction still count forwards.
      {at_ns(-1), "1969-12-31T23:59:59.999999999Z"},
      {at(-1), "1969-12-31T23:59:59Z"},
      {at_ns(-500'000'000), "1969-12-31T23:59:59.500Z"},
      {at(-14182940), "1969-07-20T20:17:40Z"},
      {at(-2208988800), "1900-01-01T00:00:00Z"},
      {kEarliest, "1677-09-21T00:12:43.145224192Z"},
      {kLatest, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) {
    // Streaming the raw nanosecond count identifies a failing row without depending on the
    // formatter under test.
    EXPECT_EQ(format_rfc3339(c.time), c.expected) << c.time.time_since_epoch().count();
  }
}

TEST(CivilDays, CountFromTheEpochFarBeyondUtcTime) {
  struct Case {
    int64_t days;
    CivilDate date;
  };
  // Day 0 is the epoch date, day -719528 is the first day of year 0 and day -719529 is the last
  // day of year -1. Years therefore run through 0 without a gap, as in proleptic Gregorian
  // counting.
  const Case cases[] = {
      {0, {1970, 1, 1}},
      {-1, {1969, 12, 31}},
      {-25569, {1899, 12, 30}},
      {11016, {2000, 2, 29}},
      {-719528, {0, 1, 1}},
      {-719529, {-1, 12, 31}},
      {2932896, {9999, 12, 31}},
      {2932897, {10000, 1, 1}},
      {-96465658, {-262144, 1, 1}},
      {95026601, {262143, 12, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(civil_from_days(c.days), c.date);
    // Each row is checked both ways: days to date, then date back to days.
    EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days);
  }
  // Every day of a 400-year cycle either side of year 0 goes there and back.
  for (int64_t d = -719528 - 146097; d < -719528 + 146097; ++d) {
    const CivilDate date = civil_from_days(d);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), d);
  }
}

TEST(FormatTime, OtherFormsOfOneInstant) {
  struct Case {
    UtcTime time;
    const char* log;
    const char* user;
    const char* compact;
    const char* date;
    const char* seconds;
  };
  // The log form always has six fraction digits and truncates. The user form stops at minutes and
  // names UTC. The compact form drops the separators, and the date and seconds forms drop the time
  // or the fraction. at(0, 999) shows 999 ns, below one microsecond, printing as .000000.
  const Case cases[] = {
      {at(1740837909, 123'456'789), "2025-03-01T14:05:09.123456Z", "2025-03-01 14:05 UTC",
       "20250301T140509Z", "2025-03-01", "2025-03-01 14:05:09"},
      {at(1740837909), "2025-03-01T14:05:09.000000Z", "2025-03-01 14:05 UTC", "20250301T140509Z",
       "2025-03-01", "2025-03-01 14:05:09"},
      // Finer than microseconds is dropped, never rounded up into the next second.
      {at(1709251199, 999'999'999), "2024-02-29T23:59:59.999999Z", "2024-02-29 23:59 UTC",
       "20240229T235959Z", "2024-02-29", "2024-02-29 23:59:59"},
      {at_ns(-1), "1969-12-31T23:59:59.999999Z", "1969-12-31 23:59 UTC", "19691231T235959Z",
       "1969-12-31", "1969-12-31 23:59:59"},
      {at(0, 999), "1970-01-01T00:00:00.000000Z", "1970-01-01 00:00 UTC", "19700101T000000Z",
       "1970-01-01", "1970-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.time_since_epoch().count());
    EXPECT_EQ(format_log_timestamp(c.time), c.log);
    EXPECT_EQ(format_user_time(c.time), c.user);
    EXPECT_EQ(format_compact_utc(c.time), c.compact);
    EXPECT_EQ(format_utc_date(c.time), c.date);
    EXPECT_EQ(format_utc_seconds(c.time), c.seconds);
  }
}

TEST(UnixSeconds, DropTheFractionTowardsThePast) {
  // to_unix_seconds rounds down, so -1 ns falls in second -1. at(-2, 1), which is -1999999999 ns,
  // stays in second -2, while truncating towards zero would give -1.
  EXPECT_EQ(to_unix_seconds(at(1740837909, 999'999'999)), 1740837909);
  EXPECT_EQ(to_unix_seconds(at_ns(-1)), -1);
  EXPECT_EQ(to_unix_seconds(at(-2, 1)), -2);
  EXPECT_EQ(from_unix_seconds(1740837909), at(1740837909));
  EXPECT_EQ(from_unix_seconds(-14182940), at(-14182940));
}

TEST(ParseRfc3339, ReadsBackWhatIsWritten) {
  // Fixed seed: the same instants on every run, spread over the whole range.
  std::mt19937_64 draw(20250301);
  for (int i = 0; i < 20000; ++i) {
    // The cast maps each 64-bit draw onto the whole signed range, so negative instants and values
    // near both ends are drawn too.
    auto nanos = static_cast<int64_t>(draw());
    // Every fraction width the writer produces.
    if (i % 3 == 0) nanos -= nanos % 1'000'000;
    if (i % 3 == 1) nanos -= nanos % 1'000;
    // Every seventh draw also loses its fraction, so text with no `.` is read back too. When i is
    // a multiple of 21 both steps apply, which leaves a whole second.
    if (i % 7 == 0) nanos -= nanos % kNs;
    const UtcTime time = at_ns(nanos);
    const std::string text = format_rfc3339(time);
    auto parsed = parse_rfc3339(text);
    // The streamed message, and with it parsed.error(), is only evaluated when the assertion
    // fails, which is exactly when parsing failed.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    ASSERT_EQ(*parsed, time) << text;
  }
  // The ends of the range, the epoch and one nanosecond either side of it are named here because
  // random draws seldom land on them.
  for (UtcTime edge : {kEarliest, kLatest, at(0), at_ns(-1), at_ns(1)}) {
    auto parsed = parse_rfc3339(format_rfc3339(edge));
    ASSERT_TRUE(parsed) << format_rfc3339(edge) << ": " << parsed.error();
    EXPECT_EQ(*parsed, edge);
  }
}

TEST(ParseRfc3339, AcceptsEveryOffsetAndSeparator) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // Lower-case t and z and a space in place of T are accepted, and -00:00 reads like +00:00. A
  // positive offset means the written time is ahead of UTC, so +02:00 is subtracted and -05:30
  // added. ±23:59 is the widest offset accepted.
  const Case cases[] = {
      {"2025-03-01T14:05:09Z", "2025-03-01T14:05:09Z"},
      {"2025-03-01t14:05:09z", "2025-03-01T14:05:09Z"},
      {"2025-03-01 14:05:09Z", "2025-03-01T14:05:09Z"},
      {"2025-03-01T14:05:09+00:00", "2025-03-01T14:05:09Z"},
      {"2025-03-01T14:05:09-00:00", "2025-03-01T14:05:09Z"},
      {"2025-03-01T16:05:09+02:00", "2025-03-01T14:05:09Z"},
      {"2025-03-01T08:35:09-05:30", "2025-03-01T14:05:09Z"},
      {"2025-03-01T14:05:09+23:59", "2025-02-28T14:06:09Z"},
      {"2025-03-01T14:05:09-23:59", "2025-03-02T14:04:09Z"},
      // Offsets carry the instant across days, months, years and leap days.
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"2023-03-01T00:30:00+01:00", "2023-02-28T23:30:00Z"},
      {"1999-12-31T23:00:00-01:00", "2000-01-01T00:00:00Z"},
      {"1970-01-01T00:59:59.5+01:00", "1969-12-31T23:59:59.500Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(format_rfc3339(*parsed), c.utc) << c.text;
  }
}

TEST(ParseRfc3339, KeepsNineFractionDigitsAndDropsTheRest) {
  struct Case {
    const char* text;
    int64_t nanosecond;
  };
  // Digits past the ninth are dropped, not rounded, so .9999999999999 keeps 999'999'999 ns and
  // stays in the same second. .1234567 is padded on the right to 123'456'700 ns.
  const Case cases[] = {
      {"2025-03-01T14:05:09.5Z", 500'000'000},
      {"2025-03-01T14:05:09.05Z", 50'000'000},
      {"2025-03-01T14:05:09.123Z", 123'000'000},
      {"2025-03-01T14:05:09.1234567Z", 123'456'700},
      {"2025-03-01T14:05:09.123456789Z", 123'456'789},
      {"2025-03-01T14:05:09.1234567891Z", 123'456'789},
      {"2025-03-01T14:05:09.9999999999999Z", 999'999'999},
      {"2025-03-01T14:05:09.000000000000Z", 0},
      {"2025-03-01T14:05:09.000000001+01:00", 1},
  };
  // whole is the Unix second of the text written with Z. The +01:00 row names the same clock
  // reading one hour ahead of UTC, so 3600 s comes off it.
  const int64_t whole = 1740837909;
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    const int64_t offset = std::string_view(c.text).ends_with("+01:00") ? 3600 : 0;
    EXPECT_EQ(*parsed, at(whole - offset, c.nanosecond)) << c.text;
  }
}

TEST(ParseRfc3339, RefusesWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each refusal has its own reason, and the order of the checks shows through. The year must be
  // exactly four digits, with no sign or leading space. Each field's range is checked as soon as
  // it is read. Day validity depends on the month and the leap year, and 1900 is not a leap year.
  // Second 60 is refused. Instants one nanosecond past either end are refused with the range
  // message, as are instants pushed past the end by an offset such as -00:01, and years far
  // outside the range.
  const Case cases[] = {
      {"", "expected a four-digit year"},
      {"25-03-01T14:05:09Z", "expected a four-digit year"},
      {"20255-03-01T14:05:09Z", "expected a four-digit year"},
      {"+2025-03-01T14:05:09Z", "expected a four-digit year"},
      {" 2025-03-01T14:05:09Z", "expected a four-digit year"},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x95-03-01T14:05:09Z",
       "expected a four-digit year"},
      {"2025/03/01T14:05:09Z", "expected `-` after the year"},
      {"2025-3-01T14:05:09Z", "expected a two-digit month"},
      {"2025-00-01T14:05:09Z", "month 0 is out of range (1-12)"},
      {"2025-13-01T14:05:09Z", "month 13 is out of range (1-12)"},
      {"2025-03/01T14:05:09Z", "expected `-` after the month"},
      {"2025-03-1T14:05:09Z", "expected a two-digit day"},
      {"2025-03-00T14:05:09Z", "day 0 does not exist in 2025-03"},
      {"2025-01-32T14:05:09Z", "day 32 does not exist in 2025-01"},
      {"2025-04-31T14:05:09Z", "day 31 does not exist in 2025-04"},
      {"2023-02-29T14:05:09Z", "day 29 does not exist in 2023-02"},
      {"2024-02-30T14:05:09Z", "day 30 does not exist in 2024-02"},
      {"1900-02-29T14:05:09Z", "day 29 does not exist in 1900-02"},
      {"2025-03-01", "expected `T` between the date and the time"},
      {"2025-03-01X14:05:09Z", "expected `T` between the date and the time"},
      {"2025-03-01T4:05:09Z", "expected a two-digit hour"},
      {"2025-03-01T24:00:00Z", "hour 24 is out of range (0-23)"},
      {"2025-03-01T14-05:09Z", "expected `:` after the hour"},
      {"2025-03-01T14:60:00Z", "minute 60 is out of range (0-59)"},
      {"2025-03-01T14:05Z", "expected `:` after the minute"},
      {"2025-03-01T14:05:9Z", "expected a two-digit second"},
      {"2025-03-01T14:05:091Z", "expected a two-digit second"},
      {"2016-12-31T23:59:60Z", "second 60 is out of range (0-59)"},
      {"2025-03-01T14:05:09.Z", "expected digits after `.`"},
      {"2025-03-01T14:05:09,5Z", "expected a time zone offset (`Z`, `+hh:mm` or `-hh:mm`)"},
      {"2025-03-01T14:05:09", "expected a time zone offset (`Z`, `+hh:mm` or `-hh:mm`)"},
      {"2025-03-01T14:05:09 UTC", "expected a time zone offset (`Z`, `+hh:mm` or `-hh:mm`)"},
      {"2025-03-01T14:05:09+2:00", "expected a two-digit offset hour"},
      {"2025-03-01T14:05:09+0200", "expected a two-digit offset hour"},
      {"2025-03-01T14:05:09+24:00", "offset hour 24 is out of range (0-23)"},
      {"2025-03-01T14:05:09+02", "expected `:` in the time zone offset"},
      {"2025-03-01T14:05:09+02:0", "expected a two-digit offset minute"},
      {"2025-03-01T14:05:09+02:60", "offset minute 60 is out of range (0-59)"},
      {"2025-03-01T14:05:09ZZ", "unexpected text after the time zone offset"},
      {"2025-03-01T14:05:09Z ", "unexpected text after the time zone offset"},
      {"2025-03-01T14:05:09+02:001", "expected a two-digit offset minute"},
      {"1677-09-21T00:12:43.145224191Z",
       "the time lies outside the supported range (1677-09-21 to 2262-04-11)"},
      {"2262-04-11T23:47:16.854775808Z",
       "the time lies outside the supported range (1677-09-21 to 2262-04-11)"},
      {"2262-04-11T23:47:16.854775807-00:01",
       "the time lies outside the supported range (1677-09-21 to 2262-04-11)"},
      {"0000-01-01T00:00:00Z",
       "the time lies outside the supported range (1677-09-21 to 2262-04-11)"},
      {"9999-12-31T23:59:59.999999999Z",
       "the time lies outside the supported range (1677-09-21 to 2262-04-11)"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // The streamed text is only built when ASSERT_FALSE fails, which means parsing succeeded, so
    // *parsed then holds a value to print.
    ASSERT_FALSE(parsed) << c.text << " read as " << format_rfc3339(*parsed);
    // Every reason follows one common prefix, so the caller sees a single message string.
    EXPECT_EQ(parsed.error(), std::string("invalid RFC 3339 date-time: ") + c.reason) << c.text;
  }
}

}  // namespace
}  // namespace morvek::core
