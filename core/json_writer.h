#pragma once

// The one JSON writer of the system. Its output feeds content hashes and
// stored files, so the text it produces is frozen: key order is the caller's,
// floats are the shortest text that reads back as the same double, and
// strings are escaped with the short escapes \" \\ \b \t \n \f \r, other
// controls as \u00xx (lower-case hex) and everything else written raw.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvek::core::json {

enum class Layout {
  Compact,   // no white space at all
  Indented,  // two spaces per level, ": " after keys, {} and [] when empty
};

// Appends the JSON string literal of `text` (quotes included). The caller
// guarantees valid UTF-8.
void append_string_literal(std::string& out, std::string_view text);
// Appends the escaped form of `text` without the quotes. Escaping works byte
// by byte, so a long text may be escaped piece by piece, cut anywhere.
void append_escaped(std::string& out, std::string_view text);
// Appends the shortest round-trip text of a finite double.
void append_double(std::string& out, double value);

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  // A key the caller knows to need neither checking nor escaping: printable
  // ASCII without '"' and '\\' (cell positions, the fixed tags of the
  // stored form). Written exactly as key() writes it, only faster.
  void plain_key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  void unsigned_integer(uint64_t value);
  void floating(double value);
  void boolean(bool value);
  void null();

  // The first fault met while writing (text that is not UTF-8, a float that
  // is not finite): such output could not be read back, so it is refused.
  Status status() const { return error_.empty() ? Status() : Status(Error{error_}); }
  // The text written so far; valid only when status() is ok.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Lets callers with a good size estimate avoid regrowth. `prepare`, when
  // given, sees the room reserved before anything is written into it.
  void reserve(size_t bytes, void (*prepare)(std::string& room) = nullptr) {
    out_.reserve(bytes);
    if (prepare != nullptr) prepare(out_);
  }

  // Hands the text to `sink` in pieces instead of keeping it whole: once
  // `piece_bytes` or more are pending, they are sent before the next value
  // or key begins, and flush() sends the rest. text() and take() then hold
  // only what was not sent yet. The pieces joined are exactly the text the
  // writer would otherwise have kept.
  void stream_to(std::function<void(std::string_view)> sink, size_t piece_bytes);
  void flush();

 private:
  void before_value();
  void newline_indent();
  void fail(const char* message);

  struct Frame {
    bool is_object;
    bool empty = true;
  };

  Layout layout_;
  std::string out_;
  std::vector<Frame> stack_;
  std::function<void(std::string_view)> sink_;
  size_t piece_bytes_ = 0;
  bool after_key_ = false;
  std::string error_;
};

}  // namespace morvek::core::json
