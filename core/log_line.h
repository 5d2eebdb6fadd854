#pragma once

// The text form of one event: a single line, nothing else.
//
//   2025-03-01T14:05:09.123456Z  INFO gridkeep_lib: MORVEK starting version="1.0.3"
//
// The time in UTC with six fractional digits, one space, the five-character
// level, one space, the target, ": ", then the fields separated by single
// spaces: a field named "message" as its bare value, every other field as
// name=value. A line feed ends the line.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/log_event.h"
#include "core/time.h"

namespace morvek::core::log {

// A field's text is written up to this many bytes; a longer one is cut at a
// character boundary and ends in "...[cut: N bytes in all]".
inline constexpr std::size_t kMaxLoggedFieldBytes = 4096;

// Appends the whole line, line feed included, to `out`. The message comes
// first, as a field named "message".
void format_log_line(std::string& out, UtcTime time, Level level, std::string_view target,
                     std::string_view message, std::span<const Field> fields);

// Appends a value recorded for display. Control characters (C0, DEL, C1 and
// the Unicode line and paragraph separators) are escaped, so that no value,
// not even a file name holding a line feed, can end a line early or forge
// another; bytes that are not UTF-8 become U+FFFD, so the file stays text.
void append_display_value(std::string& out, std::string_view value);

// Appends a value recorded as text: a quoted string literal in which double
// quotes, backslashes and control characters are escaped.
void append_quoted_value(std::string& out, std::string_view value);

}  // namespace morvek::core::log
