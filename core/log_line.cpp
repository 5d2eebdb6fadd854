#include "core/log_line.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "core/utf8.h"

namespace morvek::core::log {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Characters that a text viewer may take as the end of a line or as a
// terminal command.
bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void append_escaped_control(std::string& out, char32_t cp) {
  switch (cp) {
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(cp));
  }
}

void append_escaped(std::string& out, std::string_view value, bool quoted) {
  size_t i = 0;
  while (i < value.size()) {
    // Runs of plain ASCII are copied in one go: the common case.
    size_t run = i;
    while (run < value.size()) {
      const auto b = static_cast<uint8_t>(value[run]);
      if (b < 0x20 || b >= 0x7F || (quoted && (b == '"' || b == '\\'))) break;
      ++run;
    }
    out.append(value.substr(i, run - i));
    i = run;
    if (i >= value.size()) break;
    const DecodedChar d = decode_utf8_char(value, i);
    i += d.length;
    if (!d.valid) {
      append_utf8(out, kReplacement);
    } else if (is_control(d.code_point)) {
      append_escaped_control(out, d.code_point);
    } else if (quoted && (d.code_point == U'"' || d.code_point == U'\\')) {
      out += '\\';
      out += static_cast<char>(d.code_point);
    } else {
      append_utf8(out, d.code_point);
    }
  }
}

// The part of a field's text that is written: texts from outside (a path a
// local client sent, an error quoting it) can be megabytes long and logged
// many times a second, so a long one is cut at a character boundary and the
// cut is said in the line.
struct BoundedText {
  std::string_view kept;
  std::size_t whole = 0;  // set when cut: the size of the whole text
};

BoundedText bounded(std::string_view text) {
  if (text.size() <= kMaxLoggedFieldBytes) return {text, 0};
  std::size_t end = kMaxLoggedFieldBytes;
  // Back up over continuation bytes so a character is never split.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return {text.substr(0, end), text.size()};
}

void append_cut_marker(std::string& out, const BoundedText& value) {
  if (value.whole != 0)
    fmt::format_to(std::back_inserter(out), "...[cut: {} bytes in all]", value.whole);
}

void append_field_value(std::string& out, const Field& f, bool bare) {
  switch (f.kind) {
    case FieldKind::display:
    case FieldKind::debug: {
      const BoundedText value = bounded(f.text);
      append_display_value(out, value.kept);
      append_cut_marker(out, value);
      return;
    }
    case FieldKind::text: {
      const BoundedText value = bounded(f.text);
      // The message is always bare, even when a caller recorded it as text.
      if (bare) {
        append_display_value(out, value.kept);
        append_cut_marker(out, value);
      } else {
        out += '"';
        append_escaped(out, value.kept, true);
        append_cut_marker(out, value);
        out += '"';
      }
      return;
    }
    case FieldKind::signed_number:
      fmt::format_to(std::back_inserter(out), "{}", f.signed_value);
      return;
    case FieldKind::unsigned_number:
      fmt::format_to(std::back_inserter(out), "{}", f.unsigned_value);
      return;
    case FieldKind::floating:
      fmt::format_to(std::back_inserter(out), "{}", f.floating_value);
      return;
    case FieldKind::boolean:
      out += f.bool_value ? "true" : "false";
      return;
  }
}

}  // namespace

void append_display_value(std::string& out, std::string_view value) {
  append_escaped(out, value, false);
}

void append_quoted_value(std::string& out, std::string_view value) {
  out += '"';
  append_escaped(out, value, true);
  out += '"';
}

void format_log_line(std::string& out, UtcTime time, Level level, std::string_view target,
                     std::string_view message, std::span<const Field> fields) {
  out += format_log_timestamp(time);
  out += ' ';
  out += level_label(level);
  out += ' ';
  out += target;
  out += ": ";
  append_display_value(out, message);
  for (const Field& f : fields) {
    out += ' ';
    const bool bare = f.name == "message";
    if (!bare) {
      out += f.name;
      out += '=';
    }
    append_field_value(out, f, bare);
  }
  out += '\n';
}

}  // namespace morvek::core::log
