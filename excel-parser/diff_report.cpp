#include "excel-parser/diff_report.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json_typed.h"
#include "core/json_writer.h"
#include "core/text_format.h"
#include "core/time.h"
#include "excel-parser/stored_snapshot.h"
#include "platform/large_buffer.h"

namespace morvek::excel {
namespace {

constexpr int64_t kMillisPerDay = 86'400'000;
// Serial numbers count days from 1899-12-30 in the 1900 system; the 1904
// system starts 1462 days later.
constexpr double k1904Offset = 1462;
// The calendar a date can be shown in: years -262144 to 262143.
constexpr int64_t kFirstYear = -262'144;
constexpr int64_t kLastYear = 262'143;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

// The decimal digits of `value`, with leading zeros up to `width` digits.
// Every value of a row is shown through here once, so no format string is
// parsed for it.
void append_padded(std::string& out, uint64_t value, size_t width) {
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (count < width) out.append(width - count, '0');
  while (count > 0) out.push_back(digits[--count]);
}

void append_serial_date(std::string& out, double serial, bool is_1904) {
  // Room for a date and time with its serial, so the text is not regrown.
  out.reserve(out.size() + 80);
  const std::string_view system = is_1904 ? "1904" : "1900";
  // The 1900 system counts a 29 February 1900 that never was; it has no
  // place in the calendar, so it is named as such.
  if (!is_1904 && serial >= 60 && serial < 61) {
    out += "1900-02-29 (Excel serial ";
    core::append_plain_decimal(out, serial);
    out += ')';
    return;
  }
  double days = is_1904 ? serial + k1904Offset : serial;
  // Up to the phantom day the 1900 system counts from 1899-12-31, one day
  // later than it does after it.
  if (days < 60) days += 1;
  const double millis = std::round(days * static_cast<double>(kMillisPerDay));

  // The same for every value: worked out once.
  static const int64_t epoch = core::days_from_civil(1899, 12, 30);
  static const int64_t first = (core::days_from_civil(kFirstYear, 1, 1) - epoch) * kMillisPerDay;
  static const int64_t last =
      (core::days_from_civil(kLastYear + 1, 1, 1) - epoch) * kMillisPerDay - 1;
  // Checked as doubles before any conversion: a huge serial must not reach
  // an integer it cannot fit. Both bounds are below 2^53, so exact.
  if (!(millis >= static_cast<double>(first) && millis <= static_cast<double>(last))) {
    out += "Excel serial ";
    core::append_plain_decimal(out, serial);
    out += " (";
    out += system;
    out += " system)";
    return;
  }
  const auto total = static_cast<int64_t>(millis);
  const int64_t day = floor_div(total, kMillisPerDay);
  const int64_t millis_of_day = total - day * kMillisPerDay;
  const core::CivilDate date = core::civil_from_days(epoch + day);
  const int64_t seconds = millis_of_day / 1000;
  // Years past 9999 and before 0 carry their sign, and every year at least
  // four digits.
  if (date.year < 0 || date.year > 9999) out.push_back(date.year < 0 ? '-' : '+');
  append_padded(out, static_cast<uint64_t>(date.year < 0 ? -date.year : date.year), 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back(' ');
  append_padded(out, static_cast<uint64_t>(seconds / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<uint64_t>(seconds / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<uint64_t>(seconds % 60), 2);
  if (millis_of_day % 1000 != 0) {
    out.push_back('.');
    append_padded(out, static_cast<uint64_t>(millis_of_day % 1000), 3);
  }
  out += " (serial ";
  core::append_plain_decimal(out, serial);
  out += ", ";
  out += system;
  out += " system)";
}

// The display text of a value, appended: its stored text as it is, or its
// rendering.
void append_display_text(std::string& out, const CellValue& value) {
  std::visit(
      [&out](const auto& cell) {
        using T = std::decay_t<decltype(cell)>;
        if constexpr (std::is_same_v<T, EmptyCell>) {
          // A present Empty shows as no text; only an absent value is null.
        } else if constexpr (std::is_same_v<T, StringCell> || std::is_same_v<T, ErrorCell> ||
                             std::is_same_v<T, DateTimeIsoCell> ||
                             std::is_same_v<T, DurationIsoCell>) {
          out += cell.value;
        } else if constexpr (std::is_same_v<T, IntCell>) {
          char digits[24];
          const auto written = std::to_chars(digits, digits + sizeof digits, cell.value);
          out.append(digits, written.ptr);
        } else if constexpr (std::is_same_v<T, FloatCell>) {
          core::append_plain_decimal(out, cell.value);
        } else if constexpr (std::is_same_v<T, BoolCell>) {
          out += cell.value ? "TRUE" : "FALSE";
        } else if constexpr (std::is_same_v<T, DurationCell>) {
          core::append_plain_decimal(out, cell.value);
          out += " days (elapsed time)";
        } else {
          static_assert(std::is_same_v<T, DateTimeCell>);
          append_serial_date(out, cell.serial, cell.is_1904);
        }
      },
      value);
}

using core::json::write_string_list;

void write_nullable(core::json::Writer& w, const std::string* text) {
  if (text != nullptr) {
    w.string(*text);
  } else {
    w.null();
  }
}

// `scratch` is the one buffer every display text is rendered in before it
// is written, so no row allocates.
void write_display_text(core::json::Writer& w, const CellValue* value, std::string& scratch) {
  if (value == nullptr) {
    w.null();
    return;
  }
  scratch.clear();
  append_display_text(scratch, *value);
  w.string(scratch);
}

void write_changed_cell(core::json::Writer& w, const ChangedCell& cell, std::string& scratch) {
  w.begin_object();
  w.plain_key("row");
  w.unsigned_integer(cell.row);
  w.plain_key("col");
  w.unsigned_integer(cell.col);
  w.plain_key("sheet");
  w.string(cell.sheet);
  w.plain_key("old_value");
  write_display_text(w, cell.old_value, scratch);
  w.plain_key("new_value");
  write_display_text(w, cell.new_value, scratch);
  w.plain_key("old_formula");
  write_nullable(w, cell.old_formula);
  w.plain_key("new_formula");
  write_nullable(w, cell.new_formula);
  w.plain_key("old_format");
  write_nullable(w, cell.old_format);
  w.plain_key("new_format");
  write_nullable(w, cell.new_format);
  w.plain_key("change_type");
  w.string(change_type(cell));
  w.end_object();
}

void write_merged_change(core::json::Writer& w, const MergedCellChange& change) {
  w.begin_object();
  w.key("sheet");
  w.string(change.sheet);
  w.key("range");
  write_merged_cell_range(w, change.range);
  w.key("change_type");
  w.string(change.change_type == ChangeType::Added ? "added" : "removed");
  w.end_object();
}

size_t text_size(const std::string* text) { return text != nullptr ? text->size() : 0; }

// What a value's display text is likely to take: its text when it has one,
// else the length of a usual rendering.
size_t estimated_display_size(const CellValue* value) {
  if (value == nullptr) return 0;
  return std::visit(
      [](const auto& cell) -> size_t {
        using T = std::decay_t<decltype(cell)>;
        if constexpr (std::is_same_v<T, StringCell> || std::is_same_v<T, ErrorCell> ||
                      std::is_same_v<T, DateTimeIsoCell> || std::is_same_v<T, DurationIsoCell>) {
          return cell.value.size();
        } else if constexpr (std::is_same_v<T, DateTimeCell>) {
          return 64;
        } else if constexpr (std::is_same_v<T, DurationCell>) {
          return 48;
        } else {
          return 24;
        }
      },
      *value);
}

// The size of a row's text when no string needs escaping and its numbers
// take their usual length: the keys and punctuation, the digits of row and
// column, and its texts. Nearly always the exact size or a little more, so
// the report's text is sized once and never regrown: a report of a million
// rows runs to hundreds of megabytes, and a regrowth would briefly need
// twice that.
size_t estimated_row_size(const ChangedCell& cell) {
  // {"row":,"col":,"sheet":"","old_value":,...,"change_type":"modified"},
  // with up to 20 digits of position and four bytes for each of the six
  // sides (null, or the quotes of a text).
  constexpr size_t kRowFrame = 180;
  return kRowFrame + cell.sheet.size() + estimated_display_size(cell.old_value) +
         estimated_display_size(cell.new_value) + text_size(cell.old_formula) +
         text_size(cell.new_formula) + text_size(cell.old_format) + text_size(cell.new_format);
}

// The verdict of read_stored_envelope on a strictly read envelope.
core::Result<std::optional<Digest>> envelope_verdict(const RecoveryEnvelope& envelope) {
  if (envelope.capture_format > kCurrentCaptureFormat) {
    return core::Error{std::string(kNewerCaptureFormatMessage)};
  }
  if (!envelope.recovery_source) return std::optional<Digest>();
  return decode_hex_digest(envelope.recovery_source->content_hash);
}

}  // namespace

LoadedPayload load_compared_payload(std::string_view payload, const WorkbookSnapshot* similar) {
  EnvelopeMembers members;
  auto snapshot = deserialize_workbook_snapshot(payload, SnapshotReading{&members, similar});
  std::optional<RecoveryEnvelope> envelope;
  if (snapshot) envelope = members.envelope();
  // A payload that is not read whole, or whose envelope the members seen do
  // not settle, has its envelope read on its own, exactly as before.
  auto source_file = envelope ? envelope_verdict(*envelope) : read_stored_envelope(payload);
  return LoadedPayload{std::move(snapshot), std::move(source_file)};
}

std::string display_cell_value(const CellValue& value) {
  std::string out;
  append_display_text(out, value);
  return out;
}

std::string_view change_type(const ChangedCell& cell) {
  const bool old_content = cell.old_value != nullptr || cell.old_formula != nullptr;
  const bool new_content = cell.new_value != nullptr || cell.new_formula != nullptr;
  const bool old_format = cell.old_format != nullptr;
  const bool new_format = cell.new_format != nullptr;
  if (old_content) return !new_content && !new_format ? "removed" : "modified";
  // A format alone on the old side still makes the cell something that was
  // there before.
  if (new_content) return old_format ? "modified" : "added";
  if (!old_format) return "added";
  return new_format ? "modified" : "removed";
}

core::Result<std::optional<Digest>> read_stored_envelope(std::string_view payload) {
  auto envelope = read_recovery_envelope(payload);
  // A strictly read envelope holds the payload's one capture_format. When
  // the strict reading fails, that member is looked at on its own, so a
  // malformed recovery_source cannot wave a newer payload through.
  if (envelope) return envelope_verdict(*envelope);
  if (!has_known_capture_format(payload)) {
    return core::Error{std::string(kNewerCaptureFormatMessage)};
  }
  return std::optional<Digest>();
}

core::Result<DiffReport> load_snapshot_pair_and_diff(std::string_view payload_a,
                                                     std::string_view payload_b) {
  // Each payload is gone over once for its snapshot and its envelope
  // together; the faults are still reported as if the two envelopes had been
  // read first: A's refusal, B's refusal, then A's fault, then B's.
  LoadedPayload a = load_compared_payload(payload_a);
  if (!a.source_file) return a.source_file.take_error();
  // Without A's snapshot only B's envelope can matter.
  const LoadedPayload b = a.snapshot
                              ? load_compared_payload(payload_b, &*a.snapshot)
                              : LoadedPayload{WorkbookSnapshot{}, read_stored_envelope(payload_b)};
  return diff_loaded_payloads(a, b);
}

core::Result<DiffReport> diff_loaded_payloads(const LoadedPayload& a, const LoadedPayload& b) {
  if (!a.source_file) return core::Error{a.source_file.error()};
  if (!b.source_file) return core::Error{b.source_file.error()};
  if (!a.snapshot) return core::Error{"Failed to deserialize snapshot A: " + a.snapshot.error()};
  if (!b.snapshot) return core::Error{"Failed to deserialize snapshot B: " + b.snapshot.error()};
  std::optional<bool> files_equal;
  if (*a.source_file && *b.source_file) files_equal = **a.source_file == **b.source_file;
  return diff_report(*a.snapshot, *b.snapshot, files_equal);
}

core::Result<DiffReport> diff_report(const WorkbookSnapshot& a, const WorkbookSnapshot& b,
                                     std::optional<bool> original_files_equal) {
  const WorkbookDiff diff = diff_snapshots(a, b);
  // The walk over the cells is cheap beside the writing: it runs once to
  // size the text, then once to write it.
  DiffReport report;
  size_t size = 512;
  for_each_changed_cell(a, b, [&](const ChangedCell& cell) { size += estimated_row_size(cell); });
  core::json::Writer w;
  w.reserve(size, platform::advise_large_pages_if_own_mapping);
  w.begin_object();
  w.key("added_sheets");
  write_string_list(w, diff.added_sheets);
  w.key("removed_sheets");
  write_string_list(w, diff.removed_sheets);
  w.key("cell_changes");
  w.begin_array();
  std::string scratch;
  for_each_changed_cell(a, b,
                        [&](const ChangedCell& cell) { write_changed_cell(w, cell, scratch); });
  w.end_array();
  w.key("merged_cell_changes");
  w.begin_array();
  for (const MergedCellChange& change : diff.merged_cell_changes) write_merged_change(w, change);
  w.end_array();
  w.key("sheet_order_change");
  if (diff.sheet_order_change) {
    w.begin_object();
    w.key("old_order");
    write_string_list(w, diff.sheet_order_change->old_order);
    w.key("new_order");
    write_string_list(w, diff.sheet_order_change->new_order);
    w.end_object();
  } else {
    w.null();
  }
  w.key("original_files_equal");
  if (original_files_equal) {
    w.boolean(*original_files_equal);
  } else {
    w.null();
  }
  w.key("vba_changes");
  if (diff.vba_changes) {
    w.begin_array();
    for (const VbaModuleChange& change : *diff.vba_changes) {
      w.begin_object();
      w.key("name");
      w.string(change.name);
      w.key("old_code");
      core::json::write_nullable_string(w, change.old_code);
      w.key("new_code");
      core::json::write_nullable_string(w, change.new_code);
      w.end_object();
    }
    w.end_array();
  } else {
    w.null();
  }
  w.key("sheet_visibility_changes");
  if (diff.sheet_visibility_changes) {
    w.begin_array();
    for (const SheetVisibilityChange& change : *diff.sheet_visibility_changes) {
      w.begin_object();
      w.key("sheet");
      w.string(change.sheet);
      w.key("old_state");
      w.string(visibility_text(change.old_state));
      w.key("new_state");
      w.string(visibility_text(change.new_state));
      w.end_object();
    }
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
  MORVEK_TRY(w.status());
  report.json = w.take();
  return report;
}

}  // namespace morvek::excel
