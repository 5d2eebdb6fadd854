#pragma once

// What a number format makes of a numeric cell: a plain number, a date (or
// date-time, or time of day), or an elapsed time. The spreadsheet stores all
// three as the same double; only the format tells them apart.

#include <cstdint>
#include <string_view>

namespace morvek::excel {

enum class NumberFormatKind : uint8_t { Number, Date, Duration };

// The spreadsheet program's own formats, by id: 14-22, 27-36, 45, 47 and
// 50-58 show dates and times, 46 shows elapsed hours ([h]:mm:ss).
NumberFormatKind classify_built_in_format(uint32_t id);

// A format code of the workbook. Quoted text, escaped characters (\x), the
// spacing and fill characters after _ and *, and [...] sections (colours,
// conditions, locales) say nothing about the kind and are passed over. A
// code with an elapsed-time section ([h], [mm], [ss] and the like) is a
// duration; otherwise any d, m, y, h or s makes it a date.
NumberFormatKind classify_format_code(std::string_view code);

}  // namespace morvek::excel
