/*
 * Reads JSON text token by token for a caller that drives it. begin_object/next_member and
 * begin_array/next_element walk containers whose open frames sit on stack_; string, number,
 * boolean and null consume scalars; peek looks at the next value without moving. pos_ is the one
 * cursor they all share: each method skips white space first and leaves pos_ just past what it
 * consumed, or at the fault when it fails. Strings without escapes come back as views of the text,
 * while others are built in scratch_, which the next string read overwrites. skip and
 * describe_value are built from the same calls, and error_at positions every error text from a
 * byte offset.
 */
#include "core/json_reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/json_writer.h"
#include "core/utf8.h"

namespace morvek::core::json {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which read_hex4 turns into its -2 "invalid
// escape" result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Error texts longer than this show only the start of a string value.
constexpr size_t kDescribedStringLimit = 64;

// A quote closes the string, a backslash starts an escape, and a raw byte below 0x20 is an error
// inside a JSON string.
bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The end of the run of plain string bytes that starts at `i`: the first
// quote, backslash or control character, or the end of the text. The run is
// looked at eight bytes at a time, and `non_ascii` tells whether it held a
// byte that the UTF-8 check must look at; a run of ASCII is valid UTF-8 as it
// is, and nearly every string of a stored payload is one.
[[gnu::always_inline]] inline size_t plain_run_end(std::string_view text, size_t i,
                                                   bool& non_ascii) {
  // kOnes * b repeats byte b in all eight lanes; kHighBits keeps the top bit of each lane, which
  // is where both the marks and any non-ASCII byte show.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t seen = 0;
  // The word loop needs the first byte of the text to land in the low byte of v, which holds only
  // on little-endian machines; elsewhere every byte goes through the byte loop below.
  if constexpr (std::endian::native == std::endian::little) {
    while (n - i >= 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      // The high bit of a byte is set when it is a quote, a backslash or
      // below 0x20: (x - 1) & ~x marks a zero byte, (v - 0x20) & ~v one
      // below 0x20. A byte can be marked wrongly only above one marked
      // rightly, so the lowest mark is the first byte that ends the run.
      const uint64_t quote = v ^ (kOnes * '"');
      const uint64_t backslash = v ^ (kOnes * '\\');
      const uint64_t marks = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                              ((v - kOnes * 0x20) & ~v)) &
                             kHighBits;
      if (marks != 0) {
        // Each lane is 8 bits, so the lowest mark's bit index divided by 8 is the count of plain
        // bytes before it: a quote as the third byte marks bit 23, giving 2.
        const auto plain_bytes = static_cast<size_t>(std::countr_zero(marks) / 8);
        // Only the plain bytes join `seen`, so a non-ASCII byte after the stop cannot set
        // non_ascii; the guard avoids a shift by 64, which is undefined, when the very first byte
        // stops the run.
        if (plain_bytes > 0) seen |= v & (~uint64_t{0} >> (64 - 8 * plain_bytes));
        non_ascii = (seen & kHighBits) != 0;
        return i + plain_bytes;
      }
      // No stop in these eight bytes: all are plain, and their high bits are kept for the ASCII
      // test.
      seen |= v;
      i += 8;
    }
  }
  // The last fewer-than-eight bytes, or the whole run on a big-endian machine, go one byte at a
  // time.
  while (i < n && !ends_plain_run(static_cast<unsigned char>(p[i]))) {
    seen |= static_cast<unsigned char>(p[i]);
    ++i;
  }
  non_ascii = (seen & kHighBits) != 0;
  return i;
}

}  // namespace

double Number::as_double() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(u);
    case Kind::Signed:
      // A signed zero can only come from "-0", which as a float keeps its sign.
      return i == 0 ? -0.0 : static_cast<double>(i);
    case Kind::Float:
      return f;
  }
  return f;
}

std::string expected_names(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) {
    std::string out;
    out.reserve(n.size() + 2);
    out += '`';
    out += n;
    out += '`';
    return out;
  };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

Error Reader::error_at(std::string_view message, size_t offset) const {
  size_t line = 1;
  size_t line_start = 0;
  const size_t end = offset < text_.size() ? offset : text_.size();
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(offset - line_start + 1);
  return Error{std::move(out)};
}

Error Reader::error(std::string_view message) const { return error_at(message, pos_); }

// Same line scan as error_at, but without the +1, so the column is that of the last consumed byte:
// after reading `"x"` at the start of a line, pos_ is 3 and the column is 3.
Error Reader::error_after(std::string_view message) const {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < pos_; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(pos_ - line_start);
  return Error{std::move(out)};
}

Error Reader::missing_field(std::string_view name) const {
  return error("missing field `" + std::string(name) + "`");
}

Error Reader::duplicate_field(std::string_view name) const {
  return error("duplicate field `" + std::string(name) + "`");
}

Error Reader::invalid_length(size_t length, std::string_view expected) const {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error Reader::unknown_variant(std::string_view name,
                              std::span<const std::string_view> expected) const {
  return error("unknown variant `" + std::string(name) + "`, expected " + expected_names(expected));
}

Error Reader::unknown_field(std::string_view name,
                            std::span<const std::string_view> expected) const {
  return error("unknown field `" + std::string(name) + "`, expected " + expected_names(expected));
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

// Classifies by the first byte alone and leaves pos_ in place; a 't' that does not go on to "true"
// is caught only when boolean() reads it.
Result<ValueKind> Reader::kind_at_pos() {
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  switch (text_[pos_]) {
    case '{':
      return ValueKind::Object;
    case '[':
      return ValueKind::Array;
    case '"':
      return ValueKind::String;
    case 't':
    case 'f':
      return ValueKind::Bool;
    case 'n':
      return ValueKind::Null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return ValueKind::Number;
      return error("expected value");
  }
}

Result<ValueKind> Reader::peek() {
  skip_whitespace();
  return kind_at_pos();
}

// Callers have pos_ on the opening bracket. The depth is checked before the frame is added, so
// with the default cap of 128 the 129th open container fails, at its bracket.
Status Reader::push(Container kind) {
  if (stack_.size() >= max_depth_) return error("recursion limit exceeded");
  stack_.push_back(Frame{kind});
  ++pos_;
  return {};
}

Status Reader::begin_object() {
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  if (text_[pos_] != '{') return invalid_type("map");
  return push(Container::Object);
}

Status Reader::begin_array() {
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  if (text_[pos_] != '[') return invalid_type("sequence");
  return push(Container::Array);
}

// Needs the object's frame on top of stack_, pushed by begin_object or skip. The first call
// accepts `}` at once for an empty object; later calls need a comma first, and a `}` right after a
// comma is a trailing comma. Consuming the brace pops the frame, so the enclosing container is
// current again.
Result<bool> Reader::next_member(std::string_view& key) {
  Frame& frame = stack_.back();
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing an object");
  if (frame.first) {
    frame.first = false;
    if (text_[pos_] == '}') {
      ++pos_;
      stack_.pop_back();
      return false;
    }
  } else {
    if (text_[pos_] == '}') {
      ++pos_;
      stack_.pop_back();
      return false;
    }
    if (text_[pos_] != ',') return error("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (text_[pos_] == '}') return error("trailing comma");
  }
  if (text_[pos_] != '"') return error("key must be a string");
  // Keys are short runs of ASCII: such a key is taken here as a view of the
  // text, anything else by the whole string reading.
  const size_t start = pos_ + 1;
  bool non_ascii = false;
  const size_t run_end = plain_run_end(text_, start, non_ascii);
  std::string_view parsed;
  // The fast path needs the run to stop at the closing quote with no byte of 0x80 or more; the key
  // is then a view of text_. Otherwise scan_string_rest moves pos_ past the quote itself, and the
  // key may live in scratch_.
  if (!non_ascii && run_end < text_.size() && text_[run_end] == '"') {
    parsed = text_.substr(start, run_end - start);
    pos_ = run_end + 1;
  } else {
    auto rest = scan_string_rest(start, run_end, non_ascii);
    if (!rest) return rest.take_error();
    parsed = *rest;
  }
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing an object");
  if (text_[pos_] != ':') return error("expected `:`");
  ++pos_;
  key = parsed;
  return true;
}

// A `]` ends the array at any point, even before a first element, and pops its frame. The first
// call returns true without a comma; the element itself is left for the caller, so a stray `,`
// there fails in the caller's read.
Result<bool> Reader::next_element() {
  Frame& frame = stack_.back();
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    stack_.pop_back();
    return false;
  }
  if (frame.first) {
    frame.first = false;
    return true;
  }
  if (text_[pos_] != ',') return error("expected `,` or `]`");
  ++pos_;
  skip_whitespace();
  if (pos_ < text_.size() && text_[pos_] == ']') return error("trailing comma");
  return true;
}

Result<std::string_view> Reader::scan_string() {
  const size_t start = pos_ + 1;  // after the opening quote
  // Fast path: a run of ASCII without escapes is handed out as a view of the
  // text.
  bool non_ascii = false;
  const size_t i = plain_run_end(text_, start, non_ascii);
  if (!non_ascii && i < text_.size() && text_[i] == '"') {
    pos_ = i + 1;
    return text_.substr(start, i - start);
  }
  return scan_string_rest(start, i, non_ascii);
}

Result<std::string_view> Reader::scan_string_rest(size_t start, size_t i, bool non_ascii) {
  pos_ = start;
  // The run reached the end of the text with no closing quote.
  if (i >= text_.size()) {
    pos_ = i;
    return error("EOF while parsing a string");
  }
  // A run stops only at an ASCII byte, and no UTF-8 sequence contains one, so checking each run on
  // its own checks the whole string; a sequence cut short by a quote or backslash fails here.
  if (non_ascii && !is_valid_utf8(text_.substr(start, i - start))) {
    pos_ = i;
    return error("invalid UTF-8 in string");
  }
  // No escapes, only non-ASCII bytes that proved valid: still returned as a view of the text.
  if (text_[i] == '"') {
    pos_ = i + 1;
    return text_.substr(start, i - start);
  }
  // From here on the string differs from the text, so it is rebuilt in scratch_, beginning with
  // the first run.
  scratch_.assign(text_.data() + start, i - start);
  pos_ = i;
  for (;;) {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return std::string_view(scratch_);
    }
    if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      bool run_non_ascii = false;
      // Each later plain run is checked as UTF-8 on its own, by the same reasoning as the first.
      const size_t run_end = plain_run_end(text_, pos_, run_non_ascii);
      const std::string_view run = text_.substr(pos_, run_end - pos_);
      if (run_non_ascii && !is_valid_utf8(run)) {
        pos_ = run_end;
        return error("invalid UTF-8 in string");
      }
      scratch_.append(run);
      pos_ = run_end;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch_.push_back('"');
        break;
      case '\\':
        scratch_.push_back('\\');
        break;
      case '/':
        scratch_.push_back('/');
        break;
      case 'b':
        scratch_.push_back('\b');
        break;
      case 'f':
        scratch_.push_back('\f');
        break;
      case 'n':
        scratch_.push_back('\n');
        break;
      case 'r':
        scratch_.push_back('\r');
        break;
      case 't':
        scratch_.push_back('\t');
        break;
      case 'u': {
        // Reads four hex digits at pos_. It returns -1 when fewer than four bytes remain and -2 at
        // a non-hex digit, leaving pos_ in place in both cases; otherwise it returns the value and
        // moves pos_ past the digits.
        auto read_hex4 = [this]() -> int32_t {
          if (text_.size() - pos_ < 4) return -1;
          int32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[pos_ + static_cast<size_t>(k)]);
            if (h < 0) return -2;
            v = v * 16 + h;
          }
          pos_ += 4;
          return v;
        };
        int32_t cp = read_hex4();
        if (cp == -1) return error("unexpected end of hex escape");
        if (cp == -2) return error("invalid escape");
        // A low surrogate is accepted only right after a high one.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          const int32_t low = read_hex4();
          if (low == -1) return error("unexpected end of hex escape");
          if (low == -2) return error("invalid escape");
          if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, static_cast<char32_t>(cp));
        break;
      }
      default:
        // Steps back so the error points at the unknown escape letter rather than past it.
        --pos_;
        return error("invalid escape");
    }
  }
}

Result<std::string_view> Reader::string() {
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  if (text_[pos_] != '"') return invalid_type("a string");
  return scan_string();
}

// Checks the JSON number grammar by hand first (optional minus, no leading zero, digits after a
// dot and after an exponent), so that pos_ can point at the first bad byte. from_chars then
// converts only the checked text and must use all of it.
Result<Number> Reader::number() {
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  const size_t start = pos_;
  size_t i = pos_;
  const bool negative = text_[i] == '-';
  if (negative) ++i;
  if (i >= text_.size() || !is_digit(text_[i])) {
    if (!negative) return invalid_type("a number");
    pos_ = i;
    return error(i >= text_.size() ? "EOF while parsing a value" : "invalid number");
  }
  // A leading zero must stand alone: in "01" the error lands on the 1.
  if (text_[i] == '0') {
    ++i;
    if (i < text_.size() && is_digit(text_[i])) {
      pos_ = i;
      return error("invalid number");
    }
  } else {
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  bool is_float = false;
  bool negative_exponent = false;
  if (i < text_.size() && text_[i] == '.') {
    is_float = true;
    ++i;
    if (i >= text_.size() || !is_digit(text_[i])) {
      pos_ = i;
      return error(i >= text_.size() ? "EOF while parsing a value" : "invalid number");
    }
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
      negative_exponent = text_[i] == '-';
      ++i;
    }
    if (i >= text_.size() || !is_digit(text_[i])) {
      pos_ = i;
      return error(i >= text_.size() ? "EOF while parsing a value" : "invalid number");
    }
    while (i < text_.size() && is_digit(text_[i])) ++i;
  }
  Number n;
  n.text = text_.substr(start, i - start);
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  // Each integer goes to the 64-bit type of its sign; one just past that type's range fails
  // from_chars and falls through to the float reading below.
  if (!is_float) {
    if (negative) {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        n.kind = Number::Kind::Signed;
        n.i = v;
        pos_ = i;
        return n;
      }
    } else {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        n.kind = Number::Kind::Unsigned;
        n.u = v;
        pos_ = i;
        return n;
      }
    }
    // An integer too large for 64 bits is read as a float, like any other number.
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large has no finite value.
    if (!negative_exponent) return error("number out of range");
    // So "1e-400" reads as 0.0 and "-1e-400" as -0.0.
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || p != last || !std::isfinite(d)) {
    return error("number out of range");
  }
  n.kind = Number::Kind::Float;
  n.f = d;
  pos_ = i;
  return n;
}

// pos_ is at the literal's first byte. When the text ends partway through a correct prefix, as
// with "tr" at the end, the fault is the early end and pos_ moves there; any other mismatch
// reports "expected ident" at the literal's start.
Status Reader::expect_literal(std::string_view literal) {
  if (text_.substr(pos_, literal.size()) != literal) {
    if (text_.size() - pos_ < literal.size() &&
        literal.substr(0, text_.size() - pos_) == text_.substr(pos_)) {
      pos_ = text_.size();
      return error("EOF while parsing a value");
    }
    return error("expected ident");
  }
  pos_ += literal.size();
  return {};
}

Result<bool> Reader::boolean() {
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  if (text_[pos_] == 't') {
    MORVEK_TRY(expect_literal("true"));
    return true;
  }
  if (text_[pos_] == 'f') {
    MORVEK_TRY(expect_literal("false"));
    return false;
  }
  return invalid_type("a boolean");
}

Status Reader::null() {
  skip_whitespace();
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  if (text_[pos_] != 'n') return invalid_type("null");
  return expect_literal("null");
}

// Walks nested values without recursion, using the same frames as the caller's own reads. base is
// the depth on entry. After each scalar or opened container, the inner loop consumes closers until
// a comma or key announces another value, or until the depth is back at base. For `[1,{}]`: open
// the array, read 1, take the comma, open the object, close it, close the array, return.
Status Reader::skip() {
  const size_t base = stack_.size();
  std::string_view ignored_key;
  for (;;) {
    auto kind = peek();
    if (!kind) return kind.take_error();
    switch (*kind) {
      case ValueKind::Object:
        MORVEK_TRY(push(Container::Object));
        break;
      case ValueKind::Array:
        MORVEK_TRY(push(Container::Array));
        break;
      case ValueKind::String: {
        auto s = scan_string();
        if (!s) return s.take_error();
        break;
      }
      case ValueKind::Number: {
        auto n = number();
        if (!n) return n.take_error();
        break;
      }
      case ValueKind::Bool: {
        auto b = boolean();
        if (!b) return b.take_error();
        break;
      }
      case ValueKind::Null:
        MORVEK_TRY(null());
        break;
    }
    // Close every container that ends here, until another value follows.
    for (;;) {
      if (stack_.size() == base) return {};
      Result<bool> more =
          stack_.back().kind == Container::Object ? next_member(ignored_key) : next_element();
      if (!more) return more.take_error();
      if (*more) break;
    }
  }
}

Status Reader::finish() {
  skip_whitespace();
  if (pos_ < text_.size()) return error("trailing characters");
  return {};
}

// A container is reported from its bracket alone and left unread. A scalar is read whole, so a
// malformed scalar yields its own syntax error instead of a description.
Result<std::string> Reader::describe_value() {
  auto kind = peek();
  if (!kind) return kind.take_error();
  switch (*kind) {
    case ValueKind::Object:
      return std::string("map");
    case ValueKind::Array:
      return std::string("sequence");
    case ValueKind::Null:
      MORVEK_TRY(null());
      return std::string("null");
    case ValueKind::Bool: {
      auto b = boolean();
      if (!b) return b.take_error();
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case ValueKind::Number: {
      auto n = number();
      if (!n) return n.take_error();
      std::string out = n->kind == Number::Kind::Float ? "floating point `" : "integer `";
      out += n->text;
      out += '`';
      return out;
    }
    case ValueKind::String: {
      auto s = scan_string();
      if (!s) return s.take_error();
      std::string out = "string ";
      // Long strings are cut at 64 bytes, then moved back over UTF-8 continuation bytes (10xxxxxx)
      // so the cut never splits a character; pop_back drops the literal's closing quote so the
      // ellipsis sits inside it.
      if (s->size() > kDescribedStringLimit) {
        size_t cut = kDescribedStringLimit;
        while (cut > 0 && (static_cast<unsigned char>((*s)[cut]) & 0xC0) == 0x80) --cut;
        append_string_literal(out, s->substr(0, cut));
        out.pop_back();
        out += "...\"";
      } else {
        append_string_literal(out, *s);
      }
      return out;
    }
  }
  return std::string("value");
}

Error Reader::invalid_type(std::string_view expected) {
  skip_whitespace();
  const size_t at = pos_;
  const std::vector<Frame> saved_stack = stack_;
  auto described = describe_value();
  pos_ = at;
  stack_ = saved_stack;
  if (!described) return described.take_error();
  return error_at("invalid type: " + *described + ", expected " + std::string(expected), at);
}

}  // namespace morvek::core::json
