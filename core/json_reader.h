#pragma once

// Strict, streaming JSON reader. It hands out one token at a time straight
// from the text, so a multi-megabyte payload is read without building a tree
// of it. Nesting is tracked on an explicit stack (never by recursion) and
// capped at 128 levels unless the reader is given a lower cap. Every error
// text ends with " at line L column C" (both 1-based; the column counts
// bytes; error_after counts only the bytes consumed) and uses the standard
// wording ("missing field `x`", "duplicate field `x`", "invalid type: ...",
// "invalid length ...", "unknown variant ...", "trailing characters").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvek::core::json {

inline constexpr size_t kMaxDepth = 128;

enum class ValueKind : uint8_t { Object, Array, String, Number, Bool, Null };

struct Number {
  enum class Kind : uint8_t {
    Unsigned,  // a non-negative integer that fits 64 bits
    Signed,    // a negative integer that fits 64 bits
    Float,     // anything with a fraction or exponent, or an integer too large for 64 bits
  };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view text;  // the number as written

  double as_double() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // A reader that refuses nesting deeper than max_depth levels (the outer
  // value counting as the first) with "recursion limit exceeded"; for
  // protocols whose limit is stricter than the default.
  Reader(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  // The kind of the next value, without consuming it.
  Result<ValueKind> peek();

  Status begin_object();
  // Reads the next member's key, or consumes the closing brace and returns
  // false. The key view is valid until the next call on the reader.
  Result<bool> next_member(std::string_view& key);

  Status begin_array();
  // True when another element follows; false once the closing bracket is consumed.
  Result<bool> next_element();

  // The view is valid until the next call on the reader.
  Result<std::string_view> string();
  Result<Number> number();
  Result<bool> boolean();
  Status null();
  // Skips one whole value of any kind, checking it as strictly as any other.
  Status skip();

  // Only white space (space, tab, carriage return, line feed) may remain.
  Status finish();

  // An error text at the current position.
  Error error(std::string_view message) const;
  Error error_at(std::string_view message, size_t offset) const;
  // "invalid type: <the next value>, expected <expected>", at that value.
  Error invalid_type(std::string_view expected);
  // The next value in the words of an "invalid type" message: "null",
  // "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"",
  // "sequence" or "map". A scalar is consumed; a container is not entered
  // (its bracket stays next), since a reader that refuses a value stops
  // before it would descend into it.
  Result<std::string> describe_value();
  // An error text at the end of what has been read so far: the column counts
  // the bytes of the current line already consumed (0 right after a line
  // feed). For faults that are known only once a value has been read whole,
  // such as an unknown variant name or a record that lacks a member.
  Error error_after(std::string_view message) const;
  Error missing_field(std::string_view name) const;
  Error duplicate_field(std::string_view name) const;
  Error invalid_length(size_t length, std::string_view expected) const;
  Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) const;
  Error unknown_field(std::string_view name, std::span<const std::string_view> expected) const;

  size_t offset() const { return pos_; }

 private:
  enum class Container : uint8_t { Object, Array };
  struct Frame {
    Container kind;
    bool first = true;
  };

  void skip_whitespace();
  Status push(Container kind);
  Result<std::string_view> scan_string();  // pos_ at the opening quote
  // What scan_string does past a first run of plain bytes from `start` (the
  // first byte after the quote) to `run_end` that is not the whole string.
  Result<std::string_view> scan_string_rest(size_t start, size_t run_end, bool non_ascii);
  Status expect_literal(std::string_view literal);
  Result<ValueKind> kind_at_pos();

  std::string_view text_;
  size_t max_depth_ = kMaxDepth;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string scratch_;
};

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`": the expected-names phrase.
std::string expected_names(std::span<const std::string_view> names);

}  // namespace morvek::core::json
