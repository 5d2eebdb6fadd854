#include "excel-parser/diff_report.h"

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

std::optional<std::string> display_of(const std::optional<CellValue>& value) {
  if (!value) return std::nullopt;
  return display_cell_value(*value);
}

using core::json::write_nullable_string;
using core::json::write_string_list;

void write_cell_change(core::json::Writer& w, const CellChange& change) {
  w.begin_object();
  w.key("row");
  w.unsigned_integer(change.row);
  w.key("col");
  w.unsigned_integer(change.col);
  w.key("sheet");
  w.string(change.sheet);
  w.key("old_value");
  write_nullable_string(w, change.old_value);
  w.key("new_value");
  write_nullable_string(w, change.new_value);
  w.key("old_formula");
  write_nullable_string(w, change.old_formula);
  w.key("new_formula");
  write_nullable_string(w, change.new_formula);
  w.key("old_format");
  write_nullable_string(w, change.old_format);
  w.key("new_format");
  write_nullable_string(w, change.new_format);
  w.key("change_type");
  w.string(change.change_type);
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

size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// The size of the report's text when no string needs escaping: the keys and
// punctuation of each row plus its texts. Escapes only add to it, so this is
// a floor that is nearly always the exact size.
size_t estimated_json_size(const DiffReport& report) {
  // {"row":,"col":,"sheet":"","old_value":,...,"change_type":""} with every
  // optional text quoted, and the digits of row and column.
  constexpr size_t kRowFrame = 160;
  size_t size = 512;
  for (const CellChange& change : report.cell_changes) {
    size += kRowFrame + change.sheet.size() + text_size(change.old_value) +
            text_size(change.new_value) + text_size(change.old_formula) +
            text_size(change.new_formula) + text_size(change.old_format) +
            text_size(change.new_format);
  }
  return size;
}

// The verdict of read_stored_envelope on a strictly read envelope.
core::Result<std::optional<Digest>> envelope_verdict(const RecoveryEnvelope& envelope) {
  if (envelope.capture_format > kCurrentCaptureFormat) {
    return core::Error{std::string(kNewerCaptureFormatMessage)};
  }
  if (!envelope.recovery_source) return std::optional<Digest>();
  return decode_hex_digest(envelope.recovery_source->content_hash);
}

// One payload's snapshot and what read_stored_envelope says of it.
struct LoadedPayload {
  core::Result<WorkbookSnapshot> snapshot;
  core::Result<std::optional<Digest>> source_file;
};

// `similar`, when given, is the other side's snapshot, which sizes this
// one's maps.
LoadedPayload load_payload(std::string_view payload, const WorkbookSnapshot* similar) {
  EnvelopeMembers members;
  auto snapshot = deserialize_workbook_snapshot(payload, SnapshotReading{&members, similar});
  std::optional<RecoveryEnvelope> envelope;
  if (snapshot) envelope = members.envelope();
  // A payload that is not read whole, or whose envelope the members seen do
  // not settle, has its envelope read on its own, exactly as before.
  auto source_file = envelope ? envelope_verdict(*envelope) : read_stored_envelope(payload);
  return LoadedPayload{std::move(snapshot), std::move(source_file)};
}

}  // namespace

std::string display_cell_value(const CellValue& value) {
  return std::visit(
      [](const auto& cell) -> std::string {
        using T = std::decay_t<decltype(cell)>;
        std::string out;
        if constexpr (std::is_same_v<T, EmptyCell>) {
          // A present Empty shows as no text; only an absent value is null.
        } else if constexpr (std::is_same_v<T, StringCell> || std::is_same_v<T, ErrorCell> ||
                             std::is_same_v<T, DateTimeIsoCell> ||
                             std::is_same_v<T, DurationIsoCell>) {
          out = cell.value;
        } else if constexpr (std::is_same_v<T, IntCell>) {
          out = std::to_string(cell.value);
        } else if constexpr (std::is_same_v<T, FloatCell>) {
          core::append_plain_decimal(out, cell.value);
        } else if constexpr (std::is_same_v<T, BoolCell>) {
          out = cell.value ? "TRUE" : "FALSE";
        } else if constexpr (std::is_same_v<T, DurationCell>) {
          core::append_plain_decimal(out, cell.value);
          out += " days (elapsed time)";
        } else {
          static_assert(std::is_same_v<T, DateTimeCell>);
          append_serial_date(out, cell.serial, cell.is_1904);
        }
        return out;
      },
      value);
}

std::string_view change_type(const CellDiff& diff) {
  const bool old_content = diff.old_value || diff.old_formula;
  const bool new_content = diff.new_value || diff.new_formula;
  const bool old_format = diff.old_format.has_value();
  const bool new_format = diff.new_format.has_value();
  if (old_content) return !new_content && !new_format ? "removed" : "modified";
  // A format alone on the old side still makes the cell something that was
  // there before.
  if (new_content) return old_format ? "modified" : "added";
  if (!old_format) return "added";
  return new_format ? "modified" : "removed";
}

CellChange cell_change_row(CellDiff diff) {
  CellChange row;
  row.row = diff.row;
  row.col = diff.col;
  row.change_type = change_type(diff);
  row.old_value = display_of(diff.old_value);
  row.new_value = display_of(diff.new_value);
  row.sheet = std::move(diff.sheet);
  row.old_formula = std::move(diff.old_formula);
  row.new_formula = std::move(diff.new_formula);
  row.old_format = std::move(diff.old_format);
  row.new_format = std::move(diff.new_format);
  return row;
}

DiffReport to_diff_report(WorkbookDiff&& diff) {
  DiffReport report;
  report.added_sheets = std::move(diff.added_sheets);
  report.removed_sheets = std::move(diff.removed_sheets);
  report.cell_changes.reserve(diff.cell_changes.size());
  for (CellDiff& cell : diff.cell_changes)
    report.cell_changes.push_back(cell_change_row(std::move(cell)));
  diff.cell_changes = {};
  report.merged_cell_changes = std::move(diff.merged_cell_changes);
  report.sheet_order_change = std::move(diff.sheet_order_change);
  report.vba_changes = std::move(diff.vba_changes);
  report.sheet_visibility_changes = std::move(diff.sheet_visibility_changes);
  return report;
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
  LoadedPayload a = load_payload(payload_a, nullptr);
  if (!a.source_file) return a.source_file.take_error();
  std::optional<LoadedPayload> b;
  core::Result<std::optional<Digest>> file_b = std::optional<Digest>();
  if (a.snapshot) {
    b = load_payload(payload_b, &*a.snapshot);
    file_b = std::move(b->source_file);
  } else {
    file_b = read_stored_envelope(payload_b);
  }
  if (!file_b) return file_b.take_error();
  if (!a.snapshot) return a.snapshot.take_error().prefixed("Failed to deserialize snapshot A: ");
  if (!b->snapshot) return b->snapshot.take_error().prefixed("Failed to deserialize snapshot B: ");
  std::optional<bool> files_equal;
  if (*a.source_file && *file_b) files_equal = **a.source_file == **file_b;

  WorkbookDiff diff = diff_snapshots(*a.snapshot, *b->snapshot);
  // The snapshots are done with; let their memory go before the report's
  // rows are rendered.
  *a.snapshot = WorkbookSnapshot{};
  *b->snapshot = WorkbookSnapshot{};
  DiffReport report = to_diff_report(std::move(diff));
  report.original_files_equal = files_equal;
  return report;
}

core::Result<std::string> diff_report_json(const DiffReport& report) {
  core::json::Writer w;
  // A report with a million rows runs to hundreds of megabytes; sizing the
  // text up front spares a regrowth that would briefly need twice that.
  w.reserve(estimated_json_size(report));
  w.begin_object();
  w.key("added_sheets");
  write_string_list(w, report.added_sheets);
  w.key("removed_sheets");
  write_string_list(w, report.removed_sheets);
  w.key("cell_changes");
  w.begin_array();
  for (const CellChange& change : report.cell_changes) write_cell_change(w, change);
  w.end_array();
  w.key("merged_cell_changes");
  w.begin_array();
  for (const MergedCellChange& change : report.merged_cell_changes) write_merged_change(w, change);
  w.end_array();
  w.key("sheet_order_change");
  if (report.sheet_order_change) {
    w.begin_object();
    w.key("old_order");
    write_string_list(w, report.sheet_order_change->old_order);
    w.key("new_order");
    write_string_list(w, report.sheet_order_change->new_order);
    w.end_object();
  } else {
    w.null();
  }
  w.key("original_files_equal");
  if (report.original_files_equal) {
    w.boolean(*report.original_files_equal);
  } else {
    w.null();
  }
  w.key("vba_changes");
  if (report.vba_changes) {
    w.begin_array();
    for (const VbaModuleChange& change : *report.vba_changes) {
      w.begin_object();
      w.key("name");
      w.string(change.name);
      w.key("old_code");
      write_nullable_string(w, change.old_code);
      w.key("new_code");
      write_nullable_string(w, change.new_code);
      w.end_object();
    }
    w.end_array();
  } else {
    w.null();
  }
  w.key("sheet_visibility_changes");
  if (report.sheet_visibility_changes) {
    w.begin_array();
    for (const SheetVisibilityChange& change : *report.sheet_visibility_changes) {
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
  return w.take();
}

}  // namespace morvek::excel
