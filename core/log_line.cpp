#include "core/log_line.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

namespace morvek::core::log {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  size_t length;  // bytes consumed; for an invalid sequence its maximal subpart
  bool valid;
};

// Decodes one UTF-8 sequence. An invalid one is reported with the length of
// its longest valid-looking start, so that it becomes exactly one U+FFFD and
// the next byte that can start a sequence is read again.
Decoded decode_utf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t more = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  size_t j = i + 1;
  for (size_t k = 0; k < more; ++k, ++j) {
    if (j >= s.size()) return {kReplacement, j - i, false};
    const auto b = static_cast<uint8_t>(s[j]);
    if (b < lo || b > hi) return {kReplacement, j - i, false};
    cp = (cp << 6) | (b & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, j - i, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
    const Decoded d = decode_utf8(value, i);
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

void append_field_value(std::string& out, const Field& f, bool bare) {
  switch (f.kind) {
    case FieldKind::display:
    case FieldKind::debug:
      append_display_value(out, f.text);
      return;
    case FieldKind::text:
      // The message is always bare, even when a caller recorded it as text.
      if (bare) {
        append_display_value(out, f.text);
      } else {
        append_quoted_value(out, f.text);
      }
      return;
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
