#include "excel-parser/xml_reader.h"

#include <string.h>  // memmem, memrchr

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "core/utf8.h"
#include "excel-parser/xml_text_source.h"

namespace morvek::excel {
namespace {

// Character classes of the bytes that steer the tokenizer. Names are ASCII
// letters, digits and "_:-." plus every non-ASCII byte: the reader does not
// judge Unicode name characters, and invalid bytes become U+FFFD anyway.
enum : uint8_t {
  kSpace = 1,      // the four XML whitespace bytes
  kNameStart = 2,  // may begin a name
  kNameChar = 4,   // may continue a name
  kTagStop = 8,    // ends or quotes inside a start tag: > " '
  // Stops the scan of an attribute value: either quote, '<', and the bytes
  // below 0x20 other than tab and line feed (a carriage return to read as a
  // line end, or a character XML does not allow).
  kValueStop = 16,
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') bits |= kSpace;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || c == '_' || c == ':' || c >= 0x80) bits |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') bits |= kNameChar;
    if (c == '>' || c == '"' || c == '\'') bits |= kTagStop;
    if (c == '"' || c == '\'' || c == '<' || (c < 0x20 && c != '\t' && c != '\n')) {
      bits |= kValueStop;
    }
    table[static_cast<size_t>(c)] = bits;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kClasses = make_classes();

inline bool is(char c, uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// Offsets are 64-bit: a part may be larger than 4 GiB in principle.
struct Position {
  uint64_t line = 1;
  uint64_t column = 1;
};

core::Error error_at(std::string_view what, Position where) {
  std::string text(what);
  text += " at line ";
  text += std::to_string(where.line);
  text += ", column ";
  text += std::to_string(where.column);
  return core::Error{std::move(text)};
}

// A short, printable piece of input for an error text.
std::string excerpt(std::string_view bytes) {
  constexpr size_t kMaxChars = 40;
  std::string text = core::decode_utf8_lossy(bytes.substr(0, kMaxChars * 4));
  if (core::count_utf8_chars(text) <= kMaxChars) return text;
  return core::truncate_utf8_chars(text, kMaxChars) + "...";
}

// True when the bytes are valid UTF-8. Short ASCII runs, by far the usual
// case for names and cell values, are settled without a call.
bool valid_utf8(std::string_view bytes) {
  if (bytes.size() <= 32) {
    unsigned char seen = 0;
    for (char c : bytes) seen |= static_cast<unsigned char>(c);
    if (seen < 0x80) return true;
  }
  return core::is_valid_utf8(bytes);
}

// True when every byte is ASCII, eight at a time.
bool is_ascii(std::string_view bytes) {
  constexpr uint64_t kHighBits = 0x8080'8080'8080'8080ULL;
  const char* p = bytes.data();
  const char* const stop = p + bytes.size();
  uint64_t seen = 0;
  for (; stop - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    seen |= word;
  }
  for (; p < stop; ++p) seen |= static_cast<unsigned char>(*p);
  return (seen & kHighBits) == 0;
}

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Internal result of the event readers: an event, or kFailed with the error
// text kept in the reader's state. Plain values keep the hot path free of
// the error type until the public boundary.
constexpr auto kFailed = static_cast<XmlEventKind>(0xFF);

// What reading on until something is found gave.
enum class Outcome : uint8_t { Done, EndOfStream, Failed };

// --- Line ends and forbidden characters ------------------------------------

// True for the characters below U+0020 that an XML document may hold.
constexpr bool allowed_control(uint32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// The index of the first byte below 0x20 other than tab and line feed at or
// after `from`, or npos. Eight bytes at a time: text rarely holds any.
size_t find_control(std::string_view bytes, size_t from) {
  constexpr uint64_t kOnes = 0x0101'0101'0101'0101ULL;
  constexpr uint64_t kHighBits = 0x8080'8080'8080'8080ULL;
  const char* const data = bytes.data();
  size_t i = from;
  for (; bytes.size() - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    // A high bit for each byte below 0x20 (bytes of 0x80 and more keep
    // their own high bit out through ~word).
    if (((word - kOnes * 0x20) & ~word & kHighBits) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      const auto c = static_cast<unsigned char>(data[k]);
      if (c < 0x20 && c != '\t' && c != '\n') return k;
    }
  }
  for (; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 && c != '\t' && c != '\n') return i;
  }
  return std::string_view::npos;
}

// Appends `raw` with its line ends read as XML reads them: a carriage return
// and line feed, and a lone carriage return, each become one line feed.
void append_normalized(std::string& out, std::string_view raw) {
  for (;;) {
    const void* cr = std::memchr(raw.data(), '\r', raw.size());
    if (cr == nullptr) {
      out.append(raw);
      return;
    }
    const auto at = static_cast<size_t>(static_cast<const char*>(cr) - raw.data());
    out.append(raw.data(), at);
    out.push_back('\n');
    raw.remove_prefix(at + 1);
    if (!raw.empty() && raw.front() == '\n') raw.remove_prefix(1);
  }
}

// True for a short text of printable ASCII without a reference, as most
// cell values are: it is handed out as it stands, after one look at each
// byte.
bool is_plain_short_text(std::string_view text) {
  if (text.size() > 32) return false;
  bool plain = true;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    plain &= static_cast<unsigned char>(u - 0x20) < 0x5F && u != '&';
  }
  return plain;
}

std::string control_character_text(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "Invalid character U+00";
  text += kHex[c >> 4];
  text += kHex[c & 0xF];
  return text;
}

// --- Escapes ---------------------------------------------------------------

struct EscapeFailure {
  size_t offset = 0;  // of the '&' that begins the bad reference
  std::string message;
};

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `raw` to `out` with every reference resolved and, with `line_ends`,
// the line ends of the text around them read as a line feed; a reference
// to a carriage return stays one. On a bad reference returns false and
// describes it. Digits are read with saturation, so any number of leading
// zeros is fine and no number overflows.
bool append_unescaped(std::string_view raw, std::string& out, EscapeFailure& failure,
                      bool line_ends) {
  const auto append_literal = [&out, line_ends](const char* p, size_t n) {
    if (line_ends) {
      append_normalized(out, std::string_view(p, n));
    } else {
      out.append(p, n);
    }
  };
  constexpr uint32_t kBeyond = 0x110000;
  const char* const data = raw.data();
  const size_t n = raw.size();
  size_t i = 0;
  for (;;) {
    const void* amp = std::memchr(data + i, '&', n - i);
    if (amp == nullptr) {
      append_literal(data + i, n - i);
      return true;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(amp) - data);
    append_literal(data + i, at - i);
    size_t j = at + 1;
    if (j < n && raw[j] == '#') {
      ++j;
      const bool hex = j < n && raw[j] == 'x';
      if (hex) ++j;
      const size_t digits = j;
      uint32_t value = 0;
      for (int d; j < n && (d = digit_value(raw[j], hex)) >= 0; ++j) {
        if (value < kBeyond) value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
        if (value > kBeyond) value = kBeyond;
      }
      if (j == digits || j >= n || raw[j] != ';') {
        failure = {at, "Malformed character reference " + excerpt(raw.substr(at, j + 1 - at))};
        return false;
      }
      if ((value < 0x20 && !allowed_control(value)) || (value >= 0xD800 && value <= 0xDFFF) ||
          value >= kBeyond) {
        failure = {at, "Invalid character reference " + excerpt(raw.substr(at, j + 1 - at))};
        return false;
      }
      core::append_utf8(out, static_cast<char32_t>(value));
      i = j + 1;
      continue;
    }
    while (j < n && is(raw[j], kNameChar)) ++j;
    const std::string_view entity = raw.substr(at + 1, j - at - 1);
    if (entity.empty()) {
      failure = {at, "Bare '&'"};
      return false;
    }
    if (j >= n || raw[j] != ';') {
      failure = {at, "Unterminated entity reference &" + excerpt(entity)};
      return false;
    }
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (entity == "quot") {
      out.push_back('"');
    } else {
      // Entities declared in a DOCTYPE are never expanded: they stay unknown.
      failure = {at, "Unknown entity &" + excerpt(entity) + ";"};
      return false;
    }
    i = j + 1;
  }
}

}  // namespace

// --- Reader state ------------------------------------------------------------

struct XmlReader::State {
  explicit State(ByteSource& s)
      : source(s), buffer(std::make_unique_for_overwrite<char[]>(kXmlBufferBytes)) {
    open_ends.reserve(kXmlMaxDepth);
  }

  // Input window: bytes [pos, end) of `buffer` are read but not consumed;
  // buffer[0] is byte `base` of the stream, which is the part's text as
  // UTF-8 (a UTF-16 part converted).
  XmlTextSource source;
  std::unique_ptr<char[]> buffer;
  size_t capacity = kXmlBufferBytes;
  size_t pos = 0;
  size_t end = 0;
  uint64_t base = 0;
  bool eof = false;
  bool started = false;

  // Newlines are counted lazily, only over bytes about to leave the buffer
  // and up to the place of an error: `line` and `line_start` hold for the
  // stream offset `counted`.
  uint64_t counted = 0;
  uint64_t line = 1;
  uint64_t line_start = 0;

  // Raw names of the open elements, end to end; open_ends[k] is the end of
  // the k-th. `depth` also counts a self-closing element until its EndTag.
  std::string open_names;
  std::vector<size_t> open_ends;
  size_t depth = 0;
  bool root_seen = false;
  bool root_closed = false;
  bool doctype_seen = false;

  bool failed = false;
  std::string failure_text;

  // The current event.
  XmlEventKind kind = XmlEventKind::EndOfInput;
  bool pending_end = false;  // a self-closing tag still owes its EndTag
  std::string_view name;
  std::string name_scratch;

  // Current start tag: its whole text ('<' to '>'), decoded when it held
  // invalid UTF-8, and its attributes.
  std::string_view tag;
  uint64_t tag_offset = 0;
  std::string tag_scratch;
  std::vector<XmlRawAttribute> attrs;  // as read with the tag
  std::string_view fault;              // what is wrong with them, if anything
  size_t fault_at = 0;                 // where, as an index into `tag`
  std::vector<std::pair<std::string_view, size_t>> sorted_names;
  std::string attribute_scratch;  // values whose line ends were rewritten

  // Current text piece, raw, and its resolved form once asked for.
  std::string_view raw_text;
  uint64_t text_offset = 0;
  bool text_is_cdata = false;
  bool text_ready = false;
  std::string_view text_value;
  std::string unescaped;
  std::string decoded;

  bool in_cdata = false;
  Position cdata_start;

  // --- errors and places -------------------------------------------------------

  // Advances the newline count to stream offset `offset`, which must still be
  // in the buffer.
  void count_lines_to(uint64_t offset) {
    if (offset <= counted) return;
    const char* p = buffer.get() + (counted - base);
    const char* const stop = buffer.get() + (offset - base);
    while (p < stop) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(stop - p));
      if (nl == nullptr) break;
      p = static_cast<const char*>(nl) + 1;
      ++line;
      line_start = base + static_cast<uint64_t>(p - buffer.get());
    }
    counted = offset;
  }

  Position position_of(uint64_t offset) {
    count_lines_to(offset);
    return {line, offset >= line_start ? offset - line_start + 1 : 1};
  }

  // Position of byte `k` of the current tag text.
  Position position_in_tag(size_t k) {
    Position where = position_of(tag_offset);
    const std::string_view before = tag.substr(0, k);
    const size_t last_newline = before.rfind('\n');
    if (last_newline == std::string_view::npos) {
      where.column += k;
    } else {
      where.line += static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
      where.column = k - last_newline;
    }
    return where;
  }

  // Failures are rare: keeping their code out of line keeps the event
  // readers small.
  [[gnu::cold, gnu::noinline]] XmlEventKind fail(std::string_view what, Position where) {
    failure_text = std::move(error_at(what, where).message);
    return kFailed;
  }
  [[gnu::cold, gnu::noinline]] XmlEventKind fail_at(std::string_view what, uint64_t offset) {
    return fail(what, position_of(offset));
  }
  [[gnu::cold, gnu::noinline]] XmlEventKind mismatched_end_tag(std::string_view open,
                                                               std::string_view found) {
    return fail_at(
        "Mismatched end tag: expected </" + excerpt(open) + ">, found </" + excerpt(found) + ">",
        tag_offset);
  }

  // --- input -----------------------------------------------------------------

  // Reads more input after `end`, keeping [pos, end). Done means bytes were
  // added; a read error is kept in failure_text.
  Outcome refill() {
    if (eof) return Outcome::EndOfStream;
    if (end == capacity || (pos > 0 && capacity - end < capacity / 2)) {
      count_lines_to(base + pos);
      const size_t live = end - pos;
      if (live > capacity / 2) {
        // One token fills most of the buffer: double it. Callers check their
        // token limits first, so this stops near twice the largest tag.
        const size_t grown = capacity * 2;
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), buffer.get() + pos, live);
        buffer = std::move(bigger);
        capacity = grown;
      } else if (pos > 0) {
        std::memmove(buffer.get(), buffer.get() + pos, live);
      }
      base += pos;
      end = live;
      pos = 0;
    }
    const size_t room = capacity - end;
    auto got = source.read(std::span<char>(buffer.get() + end, room));
    if (!got) {
      if (source.malformed()) {
        // Every character before the fault has been read: it is here.
        fail_at("Malformed UTF-16", base + end);
      } else {
        failure_text = std::move(got.take_error().message);
      }
      return Outcome::Failed;
    }
    if (*got > room) {
      failure_text = "Byte source returned more than it was asked for";
      return Outcome::Failed;
    }
    if (*got == 0) {
      eof = true;
      return Outcome::EndOfStream;
    }
    end += *got;
    return Outcome::Done;
  }

  // Makes `n` bytes available at pos, or as many as the stream still has.
  bool ensure(size_t n) {
    while (end - pos < n) {
      const Outcome got = refill();
      if (got == Outcome::Failed) return false;
      if (got == Outcome::EndOfStream) break;
    }
    return true;
  }

  bool available_starts_with(std::string_view prefix) const {
    return end - pos >= prefix.size() &&
           std::memcmp(buffer.get() + pos, prefix.data(), prefix.size()) == 0;
  }

  // Consumes input up to and including the next `terminator`. Only a tail
  // shorter than the terminator is kept between reads, so skipping holds no
  // memory.
  Outcome skip_past(std::string_view terminator) {
    for (;;) {
      const void* hit = memmem(buffer.get() + pos, end - pos, terminator.data(), terminator.size());
      if (hit != nullptr) {
        pos = static_cast<size_t>(static_cast<const char*>(hit) - buffer.get()) + terminator.size();
        return Outcome::Done;
      }
      if (end - pos >= terminator.size()) pos = end - (terminator.size() - 1);
      const Outcome got = refill();
      if (got != Outcome::Done) return got;
    }
  }

  // --- events ----------------------------------------------------------------

  XmlEventKind advance() {
    text_ready = false;
    if (pending_end) {
      pending_end = false;
      --depth;
      if (depth == 0) root_closed = true;
      return kind = XmlEventKind::EndTag;
    }
    name = {};
    if (in_cdata) return cdata_piece();
    if (!started) {
      started = true;
      if (!ensure(3)) return kFailed;
      if (available_starts_with("\xEF\xBB\xBF")) {
        // Columns on the first line count from after the byte-order mark.
        pos = 3;
        counted = line_start = 3;
      }
    }
    for (;;) {
      if (pos == end) {
        const Outcome got = refill();
        if (got == Outcome::Failed) return kFailed;
        if (got == Outcome::EndOfStream) return kind = XmlEventKind::EndOfInput;
        continue;
      }
      if (buffer[pos] == '<') return markup();
      if (depth > 0) return text_piece();
      // Outside the root element only whitespace may stand between markup.
      while (pos < end && is(buffer[pos], kSpace)) ++pos;
      if (pos < end && buffer[pos] != '<') {
        return fail_at(root_closed ? "Text after the root element" : "Text before the root element",
                       base + pos);
      }
    }
  }

  XmlEventKind markup() {
    if (end - pos < 2) {
      if (!ensure(2)) return kFailed;
      if (end - pos < 2) return fail_at("Unterminated tag", base + pos);
    }
    const char second = buffer[pos + 1];
    if (is(second, kNameStart)) return start_tag();
    if (second == '/') return end_tag();
    if (second == '!') return bang();
    if (second == '?') {
      const Position start = position_of(base + pos);
      pos += 2;
      return skipped(skip_past("?>"), "Unterminated processing instruction", start);
    }
    return fail_at("Invalid character after '<'", base + pos + 1);
  }

  // The event for a construct skipped with skip_past.
  XmlEventKind skipped(Outcome outcome, std::string_view unterminated, Position start) {
    if (outcome == Outcome::Failed) return kFailed;
    if (outcome == Outcome::EndOfStream) return fail(unterminated, start);
    return kind = XmlEventKind::Ignorable;
  }

  XmlEventKind bang() {
    if (!ensure(9)) return kFailed;
    const Position start = position_of(base + pos);
    if (available_starts_with("<!--")) {
      pos += 4;
      return skipped(skip_past("-->"), "Unterminated comment", start);
    }
    if (available_starts_with("<![CDATA[")) {
      if (depth == 0) return fail("CDATA outside the root element", start);
      pos += 9;
      in_cdata = true;
      cdata_start = start;
      return cdata_piece();
    }
    if (available_starts_with("<!DOCTYPE")) {
      if (root_seen || doctype_seen) return fail("Misplaced DOCTYPE", start);
      doctype_seen = true;
      pos += 9;
      return skip_doctype(start);
    }
    for (std::string_view opener : {"<!--", "<![CDATA[", "<!DOCTYPE"}) {
      if (eof && opener.starts_with(std::string_view(buffer.get() + pos, end - pos))) {
        return fail("Unterminated markup", start);
      }
    }
    return fail("Invalid markup after '<!'", start);
  }

  // Skips a DOCTYPE, internal subset included. Nothing declared there is
  // kept: entity declarations in particular have no effect on the document.
  XmlEventKind skip_doctype(Position start) {
    constexpr std::string_view kUnterminated = "Unterminated DOCTYPE";
    enum class Part { Declaration, Subset, AfterSubset } part = Part::Declaration;
    for (;;) {
      if (pos == end) {
        const Outcome got = refill();
        if (got == Outcome::Failed) return kFailed;
        if (got == Outcome::EndOfStream) return fail(kUnterminated, start);
      }
      const char c = buffer[pos];
      if ((c == '"' || c == '\'') && part != Part::AfterSubset) {
        ++pos;
        const Outcome got = skip_past(std::string_view(&c, 1));
        if (got != Outcome::Done) return skipped(got, kUnterminated, start);
        continue;
      }
      switch (part) {
        case Part::Declaration:
          ++pos;
          if (c == '[') part = Part::Subset;
          if (c == '>') return kind = XmlEventKind::Ignorable;
          break;
        case Part::Subset: {
          if (c == ']') {
            ++pos;
            part = Part::AfterSubset;
            break;
          }
          if (c != '<') {
            ++pos;
            break;
          }
          if (!ensure(4)) return kFailed;
          std::string_view terminator;
          if (available_starts_with("<!--")) {
            pos += 4;
            terminator = "-->";
          } else if (available_starts_with("<?")) {
            pos += 2;
            terminator = "?>";
          } else {
            ++pos;
            break;
          }
          const Outcome got = skip_past(terminator);
          if (got != Outcome::Done) return skipped(got, kUnterminated, start);
          break;
        }
        case Part::AfterSubset:
          if (c == '>') {
            ++pos;
            return kind = XmlEventKind::Ignorable;
          }
          if (!is(c, kSpace)) return fail_at("Malformed DOCTYPE", base + pos);
          ++pos;
          break;
      }
    }
  }

  // How far a strict reading of a start tag got.
  enum class TagState : uint8_t {
    Complete,   // read to its '>'; `attrs` holds the attributes
    NeedMore,   // the input ran out first
    Malformed,  // an attribute is malformed: `fault` says what and where
    BadName,    // the element name ends in a byte that cannot follow it
  };
  struct TagParse {
    TagState state = TagState::NeedMore;
    size_t stop = 0;  // Complete: the final '>'; otherwise where reading stopped
    char quote = 0;   // Malformed: the quote open at `stop`, if any
    size_t name_end = 0;
    bool self_closing = false;
    bool carriage_return = false;  // some attribute value holds one
  };

  TagParse malformed(TagParse r, std::string_view what, size_t at, size_t stop, char quote) {
    fault = what;
    fault_at = at;
    r.state = TagState::Malformed;
    r.stop = stop;
    r.quote = quote;
    return r;
  }

  // Reads a start tag strictly from t[0] = '<' over the n bytes available:
  // the name, then each attribute into `attrs`. Attribute faults are only
  // noted here; they become errors when the caller asks for the attributes.
  TagParse parse_tag(const char* t, size_t n) {
    attrs.clear();
    fault = {};
    TagParse r;
    size_t i = 2;
    while (i < n && is(t[i], kNameChar)) ++i;
    r.name_end = i;
    if (i == n) return r;
    if (t[i] != '>' && t[i] != '/' && !is(t[i], kSpace)) {
      r.state = TagState::BadName;
      r.stop = i;
      return r;
    }
    for (;;) {
      const size_t gap = i;
      while (i < n && is(t[i], kSpace)) ++i;
      if (i == n) return r;
      const char c = t[i];
      if (c == '>' || (c == '/' && i + 1 < n && t[i + 1] == '>')) {
        r.state = TagState::Complete;
        r.self_closing = c == '/';
        r.stop = c == '/' ? i + 1 : i;
        return r;
      }
      if (c == '/' && i + 1 == n) return r;
      if (!is(c, kNameStart)) return malformed(r, "Invalid attribute name", i, i, 0);
      if (i == gap) return malformed(r, "Missing space before attribute", i, i, 0);
      const size_t name_begin = i;
      while (i < n && is(t[i], kNameChar)) ++i;
      const std::string_view qualified(t + name_begin, i - name_begin);
      while (i < n && is(t[i], kSpace)) ++i;
      if (i == n) return r;
      if (t[i] != '=') return malformed(r, "Attribute without '='", name_begin, i, 0);
      ++i;
      while (i < n && is(t[i], kSpace)) ++i;
      if (i == n) return r;
      if (t[i] != '"' && t[i] != '\'')
        return malformed(r, "Attribute value without quotes", i, i, 0);
      const char quote = t[i++];
      const size_t value_begin = i;
      for (;; ++i) {
        while (i < n && !is(t[i], kValueStop)) ++i;
        if (i == n || t[i] == quote || t[i] == '<') break;
        if (t[i] == '\r') {
          r.carriage_return = true;
        } else if (t[i] != '"' && t[i] != '\'') {
          return malformed(r, "Invalid character in attribute value", i, i, quote);
        }
      }
      if (i == n) return r;
      if (t[i] == '<') return malformed(r, "'<' in attribute value", i, i, quote);
      attrs.push_back({qualified, std::string_view(t + value_begin, i - value_begin)});
      ++i;
    }
  }

  // The length of the start tag at pos, found the lenient way: the first '>'
  // outside quotes, from byte `from` with `quote` open. Reads on as needed,
  // keeping its place, so a long tag is scanned once. Returns 0 after a
  // failure.
  size_t tag_extent(size_t from, char quote) {
    size_t scanned = from;
    for (;;) {
      const char* p = buffer.get() + pos + scanned;
      const char* const stop = buffer.get() + end;
      for (; p < stop; ++p) {
        const char c = *p;
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (is(c, kTagStop)) {
          if (c == '>') return static_cast<size_t>(p - (buffer.get() + pos)) + 1;
          quote = c;
        }
      }
      scanned = end - pos;
      if (scanned > kXmlMaxTagBytes) {
        fail_at("Tag longer than 16 MiB", base + pos);
        return 0;
      }
      const Outcome got = refill();
      if (got == Outcome::Failed) return 0;
      if (got == Outcome::EndOfStream) {
        fail_at("Unterminated tag", base + pos);
        return 0;
      }
    }
  }

  // Reads on until the element name that fills [pos + 1, end) ends. Returns
  // false after a failure.
  bool read_name_to_end() {
    size_t scanned = end - pos;
    for (;;) {
      if (scanned > kXmlMaxTagBytes) {
        fail_at("Tag longer than 16 MiB", base + pos);
        return false;
      }
      const Outcome got = refill();
      if (got == Outcome::Failed) return false;
      if (got == Outcome::EndOfStream) {
        fail_at("Unterminated tag", base + pos);
        return false;
      }
      while (pos + scanned < end && is(buffer[pos + scanned], kNameChar)) ++scanned;
      if (pos + scanned < end) return true;
    }
  }

  XmlEventKind start_tag() {
    if (root_closed && depth == 0) return fail_at("Content after the root element", base + pos);
    if (depth >= kXmlMaxDepth) return fail_at("Elements nested deeper than 256", base + pos);
    // Most tags lie whole in the buffer and are read in one strict pass. A
    // tag cut by the end of the buffer, or a malformed one, is measured the
    // lenient way first, so every tag ends at the same '>' whatever the
    // reads, and then read strictly once more where needed.
    TagParse parse = parse_tag(buffer.get() + pos, end - pos);
    if (parse.state == TagState::NeedMore && parse.name_end == end - pos) {
      // The name runs to the end of the buffer: read on to its end, so that a
      // bad byte right after it is found whatever the reads.
      if (!read_name_to_end()) return kFailed;
      parse = parse_tag(buffer.get() + pos, end - pos);
    }
    if (parse.state == TagState::BadName) {
      tag = std::string_view(buffer.get() + pos, parse.stop + 1);
      tag_offset = base + pos;
      if (parse.stop > kXmlMaxTagBytes) return fail_at("Tag longer than 16 MiB", tag_offset);
      return fail("Invalid character in tag name", position_in_tag(parse.stop));
    }
    size_t length = parse.stop + 1;
    if (parse.state == TagState::NeedMore || parse.state == TagState::Malformed) {
      const bool need_more = parse.state == TagState::NeedMore;
      length = need_more ? tag_extent(1, 0) : tag_extent(parse.stop, parse.quote);
      if (length == 0) return kFailed;
      if (need_more) parse = parse_tag(buffer.get() + pos, length);
    }
    if (length > kXmlMaxTagBytes) return fail_at("Tag longer than 16 MiB", base + pos);

    const std::string_view raw(buffer.get() + pos, length);
    tag_offset = base + pos;
    tag = raw;
    const size_t raw_name_end = parse.name_end;
    if (!is_ascii(raw) && !core::is_valid_utf8(raw)) {
      // Decoding keeps every ASCII byte, so the structure read above stands;
      // only the views must point into the decoded text.
      tag_scratch = core::decode_utf8_lossy(raw);
      tag = tag_scratch;
      parse = parse_tag(tag.data(), tag.size());
    }
    // Decoding keeps the structure, so these cannot happen; they guard the
    // views should that ever change.
    if (parse.state == TagState::BadName || parse.state == TagState::NeedMore) {
      return fail_at("Unterminated tag", tag_offset);
    }
    if (raw_name_end - 1 > kXmlMaxNameBytes) {
      return fail_at("Element name longer than 4096 bytes", tag_offset);
    }
    pos += length;
    if (parse.carriage_return) normalize_attribute_line_ends();
    // A malformed tag ends with "/>" when its last two bytes say so.
    const bool self_closing = parse.state == TagState::Complete
                                  ? parse.self_closing
                                  : length >= 3 && raw[length - 2] == '/';
    name = tag.substr(1, parse.name_end - 1);

    root_seen = true;
    ++depth;
    if (self_closing) {
      pending_end = true;
    } else {
      open_names.append(raw.data() + 1, raw_name_end - 1);
      open_ends.push_back(open_names.size());
    }
    return kind = XmlEventKind::StartTag;
  }

  // Attribute values read their line ends as a line feed: the values that
  // hold a carriage return are rewritten into `attribute_scratch`, which
  // never grows past the tag, so the views stay put.
  void normalize_attribute_line_ends() {
    attribute_scratch.clear();
    attribute_scratch.reserve(tag.size());
    for (XmlRawAttribute& attribute : attrs) {
      const std::string_view raw = attribute.raw_value;
      if (std::memchr(raw.data(), '\r', raw.size()) == nullptr) continue;
      const size_t start = attribute_scratch.size();
      append_normalized(attribute_scratch, raw);
      attribute.raw_value =
          std::string_view(attribute_scratch.data() + start, attribute_scratch.size() - start);
    }
  }

  XmlEventKind end_tag() {
    size_t scanned = 2;
    size_t length = 0;
    for (;;) {
      const char* p = buffer.get() + pos + scanned;
      const char* const stop = buffer.get() + end;
      while (p < stop && *p != '>') ++p;
      if (p < stop) {
        length = static_cast<size_t>(p - (buffer.get() + pos)) + 1;
        break;
      }
      scanned = end - pos;
      if (scanned > kXmlMaxTagBytes) return fail_at("Tag longer than 16 MiB", base + pos);
      const Outcome got = refill();
      if (got == Outcome::Failed) return kFailed;
      if (got == Outcome::EndOfStream) return fail_at("Unterminated tag", base + pos);
    }
    if (length > kXmlMaxTagBytes) return fail_at("Tag longer than 16 MiB", base + pos);

    const std::string_view raw(buffer.get() + pos, length);
    tag = raw;
    tag_offset = base + pos;
    pos += length;
    if (!is(raw[2], kNameStart)) return fail_at("End tag without a name", tag_offset);
    unsigned char seen = 0;
    size_t name_end = 2;
    for (; is(raw[name_end], kNameChar); ++name_end)
      seen |= static_cast<unsigned char>(raw[name_end]);
    if (name_end - 2 > kXmlMaxNameBytes) {
      return fail_at("Element name longer than 4096 bytes", tag_offset);
    }
    size_t k = name_end;
    while (is(raw[k], kSpace)) ++k;
    if (k != length - 1) return fail("Malformed end tag", position_in_tag(k));

    const std::string_view raw_name = raw.substr(2, name_end - 2);
    if (depth == 0) return fail_at("End tag without a start tag", tag_offset);
    const size_t open_begin = open_ends.size() > 1 ? open_ends[open_ends.size() - 2] : 0;
    const std::string_view open = std::string_view(open_names).substr(open_begin);
    if (!same_bytes(raw_name, open)) return mismatched_end_tag(open, raw_name);
    open_ends.pop_back();
    open_names.resize(open_begin);
    --depth;
    if (depth == 0) root_closed = true;
    name = raw_name;
    if (seen >= 0x80 && !core::is_valid_utf8(raw_name)) {
      name_scratch = core::decode_utf8_lossy(raw_name);
      name = name_scratch;
    }
    return kind = XmlEventKind::EndTag;
  }

  // Where a piece of `length` bytes of character data at pos may end:
  // before a '&' whose reference is not complete, and not inside a UTF-8
  // sequence. Both rules look only at the piece itself, so the cut does not
  // depend on how much input happens to be buffered.
  size_t safe_cut(size_t length, bool references) const {
    const char* const begin = buffer.get() + pos;
    size_t cut = length;
    if (references) {
      const void* amp = memrchr(begin, '&', cut);
      if (amp != nullptr) {
        const char* a = static_cast<const char*>(amp);
        if (std::memchr(a, ';', static_cast<size_t>(begin + cut - a)) == nullptr && a > begin) {
          cut = static_cast<size_t>(a - begin);
        }
      }
    }
    // A carriage return stays with the line feed that may follow it, so that
    // the pair reads as one line end.
    if (cut > 1 && begin[cut - 1] == '\r') --cut;
    for (size_t back = 1; back <= 3 && back < cut; ++back) {
      const auto byte = static_cast<unsigned char>(begin[cut - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      if (byte >= 0xC0) {
        const size_t sequence = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (sequence > back) cut -= back;
      }
      break;
    }
    return cut;
  }

  XmlEventKind emit_text(size_t length, bool cdata) {
    raw_text = std::string_view(buffer.get() + pos, length);
    text_offset = base + pos;
    text_is_cdata = cdata;
    pos += length;
    return kind = XmlEventKind::Text;
  }

  XmlEventKind text_piece() {
    size_t scanned = 0;
    for (;;) {
      const size_t available = end - pos;
      const void* lt = std::memchr(buffer.get() + pos + scanned, '<', available - scanned);
      const size_t run =
          lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - (buffer.get() + pos))
                        : available;
      if (lt != nullptr && run <= kXmlTextPieceBytes) return emit_text(run, false);
      if (run > kXmlTextPieceBytes) return emit_text(safe_cut(kXmlTextPieceBytes, true), false);
      scanned = available;
      const Outcome got = refill();
      if (got == Outcome::Failed) return kFailed;
      // The stream ends inside an element: hand out what is left; the next
      // call reports the end with the elements still open.
      if (got == Outcome::EndOfStream) return emit_text(end - pos, false);
    }
  }

  XmlEventKind cdata_piece() {
    constexpr std::string_view kClose = "]]>";
    size_t scanned = 0;
    for (;;) {
      const size_t available = end - pos;
      const void* hit =
          memmem(buffer.get() + pos + scanned, available - scanned, kClose.data(), kClose.size());
      if (hit != nullptr) {
        const auto run = static_cast<size_t>(static_cast<const char*>(hit) - (buffer.get() + pos));
        if (run <= kXmlTextPieceBytes) {
          emit_text(run, true);
          pos += kClose.size();
          in_cdata = false;
          return kind;
        }
      }
      // Without a terminator in the available bytes, a piece may be cut only
      // once it is certain that none starts within the piece.
      if (hit != nullptr || available >= kXmlTextPieceBytes + kClose.size()) {
        return emit_text(safe_cut(kXmlTextPieceBytes, false), true);
      }
      scanned = available >= kClose.size() - 1 ? available - (kClose.size() - 1) : 0;
      const Outcome got = refill();
      if (got == Outcome::Failed) return kFailed;
      if (got == Outcome::EndOfStream) return fail("Unterminated CDATA section", cdata_start);
    }
  }

  // --- attributes and text -----------------------------------------------------

  core::Status read_attributes(std::vector<XmlRawAttribute>& out) {
    auto checked = checked_attributes();
    if (!checked) {
      out.clear();
      return checked.take_error();
    }
    out.assign(checked->begin(), checked->end());
    return core::ok_status();
  }

  // The attributes read with the tag, once they are known to be well formed
  // and free of repeats.
  core::Result<std::span<const XmlRawAttribute>> checked_attributes() {
    if (!fault.empty()) return error_at(fault, position_in_tag(fault_at));
    MORVEK_TRY(check_repeats(attrs));
    return std::span<const XmlRawAttribute>(attrs);
  }

  // In order: the first attribute `wanted` accepts, once every attribute
  // before it (and itself) is known not to repeat an earlier name. Past the
  // last well-formed attribute the tag's fault, if any, is the answer.
  core::Result<const XmlRawAttribute*> find_attribute(
      const std::function<bool(std::string_view)>& wanted) {
    for (size_t k = 0; k < attrs.size(); ++k) {
      if (!wanted(attrs[k].qualified_name)) continue;
      MORVEK_TRY(check_repeats(std::span<const XmlRawAttribute>(attrs.data(), k + 1)));
      return &attrs[k];
    }
    if (!fault.empty()) return error_at(fault, position_in_tag(fault_at));
    MORVEK_TRY(check_repeats(attrs));
    return static_cast<const XmlRawAttribute*>(nullptr);
  }

  // True when every name comes after the one before it: then none repeats.
  // Producers that write many attributes mostly write them so.
  static bool names_ascend(std::span<const XmlRawAttribute> out) {
    for (size_t k = 1; k < out.size(); ++k) {
      if (!(out[k - 1].qualified_name < out[k].qualified_name)) return false;
    }
    return true;
  }

  // A qualified name given twice is an error. Few attributes are compared
  // pairwise; many are sorted, so a crafted tag cannot cost quadratic time.
  core::Status check_repeats(std::span<const XmlRawAttribute> out) {
    constexpr size_t kPairwiseUpTo = 12;
    const size_t n = out.size();
    if (n < 2) return core::ok_status();
    size_t repeat = n;  // the first attribute (in order) that repeats a name
    if (n <= kPairwiseUpTo) {
      for (size_t k = 1; k < n && repeat == n; ++k) {
        for (size_t j = 0; j < k; ++j) {
          if (same_bytes(out[j].qualified_name, out[k].qualified_name)) {
            repeat = k;
            break;
          }
        }
      }
    } else if (!names_ascend(out)) {
      sorted_names.clear();
      for (size_t k = 0; k < n; ++k) sorted_names.emplace_back(out[k].qualified_name, k);
      std::sort(sorted_names.begin(), sorted_names.end());
      for (size_t k = 1; k < n; ++k) {
        if (sorted_names[k].first == sorted_names[k - 1].first) {
          repeat = std::min(repeat, sorted_names[k].second);
        }
      }
    }
    if (repeat == n) return core::ok_status();
    const std::string_view qualified = out[repeat].qualified_name;
    return error_at("Repeated attribute " + excerpt(qualified),
                    position_in_tag(static_cast<size_t>(qualified.data() - tag.data())));
  }

  core::Result<std::string_view> resolve_text() {
    if (text_ready) return text_value;
    std::string_view value = raw_text;
    if (is_plain_short_text(value)) {
      text_ready = true;
      text_value = value;
      return value;
    }
    bool carriage_return = false;
    for (size_t k = find_control(value, 0); k != std::string_view::npos;
         k = find_control(value, k + 1)) {
      if (value[k] != '\r') {
        return error_at(control_character_text(static_cast<unsigned char>(value[k])),
                        position_of(text_offset + k));
      }
      carriage_return = true;
    }
    if (!text_is_cdata && std::memchr(value.data(), '&', value.size()) != nullptr) {
      unescaped.clear();
      EscapeFailure failure;
      if (!append_unescaped(value, unescaped, failure, carriage_return)) {
        return error_at(failure.message, position_of(text_offset + failure.offset));
      }
      value = unescaped;
    } else if (carriage_return) {
      unescaped.clear();
      append_normalized(unescaped, value);
      value = unescaped;
    }
    if (!valid_utf8(value)) {
      decoded = core::decode_utf8_lossy(value);
      value = decoded;
    }
    text_ready = true;
    text_value = value;
    return value;
  }
};

// --- public interface --------------------------------------------------------

XmlReader::XmlReader(ByteSource& source) : state_(std::make_unique<State>(source)) {}
XmlReader::~XmlReader() = default;
XmlReader::XmlReader(XmlReader&&) noexcept = default;
XmlReader& XmlReader::operator=(XmlReader&&) noexcept = default;

namespace {

[[gnu::cold, gnu::noinline]] core::Error stop_with(XmlReader::State& s) {
  s.failed = true;
  s.kind = XmlEventKind::EndOfInput;
  s.name = {};
  return core::Error{s.failure_text};
}

}  // namespace

core::Result<XmlEventKind> XmlReader::next() {
  State& s = *state_;
  if (!s.failed) {
    const XmlEventKind event = s.advance();
    if (event != kFailed) return event;
  }
  return stop_with(s);
}

std::string_view XmlReader::name() const {
  const State& s = *state_;
  return s.kind == XmlEventKind::StartTag || s.kind == XmlEventKind::EndTag ? s.name
                                                                            : std::string_view();
}

core::Result<std::string_view> XmlReader::text() {
  State& s = *state_;
  if (s.failed || s.kind != XmlEventKind::Text) return core::make_error("No text at this point");
  return s.resolve_text();
}

core::Status XmlReader::attributes(std::vector<XmlRawAttribute>& out) {
  State& s = *state_;
  if (s.failed || s.kind != XmlEventKind::StartTag) {
    out.clear();
    return core::make_error("No start tag at this point");
  }
  return s.read_attributes(out);
}

core::Result<std::span<const XmlRawAttribute>> XmlReader::attributes() {
  State& s = *state_;
  if (s.failed || s.kind != XmlEventKind::StartTag) {
    return core::make_error("No start tag at this point");
  }
  return s.checked_attributes();
}

core::Result<const XmlRawAttribute*> XmlReader::first_attribute(
    const std::function<bool(std::string_view)>& wanted) {
  State& s = *state_;
  if (s.failed || s.kind != XmlEventKind::StartTag) {
    return core::make_error("No start tag at this point");
  }
  return s.find_attribute(wanted);
}

size_t XmlReader::open_depth() const { return state_->depth; }

std::string_view XmlReader::buffered() const {
  const State& s = *state_;
  if (s.failed || !s.started || s.pending_end || s.in_cdata) return {};
  return std::string_view(s.buffer.get() + s.pos, s.end - s.pos);
}

void XmlReader::skip_buffered(size_t length) {
  State& s = *state_;
  s.pos += std::min(length, s.end - s.pos);
  s.kind = XmlEventKind::Ignorable;
  s.name = {};
  s.text_ready = false;
}

size_t XmlReader::buffer_bytes() const { return state_->capacity; }

core::Status unescape_xml_value_into(std::string_view raw, std::string& out) {
  out.clear();
  EscapeFailure failure;
  if (!append_unescaped(raw, out, failure, true)) {
    return core::make_error(std::move(failure.message));
  }
  if (!valid_utf8(out)) out = core::decode_utf8_lossy(out);
  return core::ok_status();
}

core::Result<std::string> unescape_xml_value(std::string_view raw) {
  std::string out;
  MORVEK_TRY(unescape_xml_value_into(raw, out));
  return out;
}

}  // namespace morvek::excel
