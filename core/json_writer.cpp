/*
 * Formats JSON text into one string buffer. Free helpers escape strings and format numbers. Writer
 * keeps a stack of open containers so before_value can place commas and, in Indented layout, line
 * breaks, while after_key_ lets a value follow its key directly. Faults do not stop writing: the
 * first message is kept, the text goes on, and status() reports the fault. With a sink set,
 * pending text is handed over in pieces at value boundaries.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utf8.h"

namespace morvek::core::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Int>
void append_integer(std::string& out, Int value) {
  // 24 bytes hold any 64-bit integer in decimal, which needs at most 20 characters with the sign.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, end);
}

}  // namespace

namespace {

// True when a byte of the word must be escaped: below 0x20, '"' or '\\'.
// Tests eight bytes at once; the scan then steps byte by byte only through a
// word that holds one, so long plain texts are copied at memory speed.
bool word_needs_escape(uint64_t word) {
  // Each test uses the byte-wise trick of subtracting a constant from every byte, which sets the
  // high bit of a byte that was below it. The "& ~word" step clears bytes whose own high bit was
  // set, so bytes of 0x80 and above never count. Quote and backslash are first XORed to zero, then
  // tested for being below one.
  constexpr uint64_t kOnes = 0x0101'0101'0101'0101ULL;
  constexpr uint64_t kHigh = 0x8080'8080'8080'8080ULL;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t control = (word - kOnes * 0x20) & ~word;
  return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
}

}  // namespace

void append_string_literal(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

void append_escaped(std::string& out, std::string_view text) {
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Only whole eight-byte words are tested at once; the last bytes, up to seven, and any word
    // that flags go through the byte check below.
    if (i + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!word_needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Appends the plain run before the escape, so plain bytes are copied in runs, never one by
    // one.
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof(escape));
      }
    }
  }
  // Copies the trailing plain run, or the whole text when nothing needed escaping.
  out.append(text.data() + run_start, text.size() - run_start);
}

void append_double(std::string& out, double value) {
  char buffer[32];
  // Without a format argument to_chars gives the shortest text that reads
  // back as the same value, choosing plain or exponent form by length.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, end);
}

void Writer::fail(const char* message) {
  // Later faults are ignored, so status() reports the first one.
  if (error_.empty()) error_ = message;
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::stream_to(std::function<void(std::string_view)> sink, size_t piece_bytes) {
  sink_ = std::move(sink);
  piece_bytes_ = piece_bytes;
  // Reserves a quarter beyond the piece size, since text is only sent before a value starts and a
  // piece can overrun it: for piece_bytes 4096, 5120 bytes.
  out_.reserve(piece_bytes + piece_bytes / 4);
}

void Writer::flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void Writer::before_value() {
  // The check runs before the comma and even right after a key, so a piece can end between a key
  // and its value.
  if (sink_ && out_.size() >= piece_bytes_) flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& frame = stack_.back();
  // The first entry of a container gets no comma; every later one does.
  if (!frame.empty) out_.push_back(',');
  frame.empty = false;
  if (layout_ == Layout::Indented) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(Frame{true});
}

void Writer::end_object() {
  const bool was_empty = stack_.back().empty;
  stack_.pop_back();
  // The frame is popped first, so the brace closes at the parent's indent; an empty container
  // stays {} with no line break.
  if (layout_ == Layout::Indented && !was_empty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(Frame{false});
}

void Writer::end_array() {
  const bool was_empty = stack_.back().empty;
  stack_.pop_back();
  if (layout_ == Layout::Indented && !was_empty) newline_indent();
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  before_value();
  // The key is still written after a fault, so the output keeps its shape while status() reports
  // the error.
  if (!is_valid_utf8(name)) fail("JSON text must be valid UTF-8");
  append_string_literal(out_, name);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void Writer::plain_key(std::string_view name) {
  before_value();
  // Writes the same bytes key() would for such names, without the UTF-8 check or the escape scan.
  out_.push_back('"');
  out_.append(name);
  out_ += layout_ == Layout::Indented ? "\": " : "\":";
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  if (!is_valid_utf8(text)) fail("JSON text must be valid UTF-8");
  append_string_literal(out_, text);
}

void Writer::integer(int64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::unsigned_integer(uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void Writer::floating(double value) {
  before_value();
  if (!std::isfinite(value)) {
    fail("JSON numbers must be finite");
    // Writing null keeps the text well formed, while status() still reports the fault.
    out_ += "null";
    return;
  }
  append_double(out_, value);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace morvek::core::json
