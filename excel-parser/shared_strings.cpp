/*
 * Builds the workbook's shared string table by streaming its XML part. Each si directly under the
 * top-level sst gives one item: the text of its t elements, direct or inside its runs, joined in
 * order. The item's _xHHHH_ escapes are decoded by append_decoded_escapes, and the result goes to
 * SharedStrings. SharedStrings keeps all items in one string plus a vector of end offsets, which
 * find() slices by index. When asked, read_shared_strings takes the plainest items straight from
 * the reader's buffer and skips past them; for anything else it falls back to the XML events.
 */
#include "excel-parser/shared_strings.h"

#include <cstring>
#include <limits>

#include "core/utf8.h"
#include "excel-parser/xml_part_stream.h"

namespace morvek::excel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr size_t kEscapeLength = 7;  // _xHHHH_

// The code unit of an escape at `at`, or -1.
int32_t escape_at(std::string_view text, size_t at) {
  // The size check comes first so that at + 6 is never read past the end; a '_' fewer than seven
  // bytes from the end is plain text.
  if (text.size() - at < kEscapeLength || text[at] != '_' || text[at + 1] != 'x' ||
      text[at + 6] != '_') {
    return -1;
  }
  int32_t unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

enum class Element : uint8_t { Other, Table, Item, Text, Run };

Element classify(std::string_view local) {
  if (local == "si") return Element::Item;
  if (local == "t") return Element::Text;
  if (local == "r") return Element::Run;
  if (local == "sst") return Element::Table;
  return Element::Other;
}

// The common item in its plainest spelling, `<si><t>text</t></si>` (the t
// element may say xml:space="preserve"), with text that the XML reader hands
// out as it stands: no reference, no carriage return, no control character,
// valid UTF-8. Nothing in it can make the reader fail. The length of the
// item, or 0 when the buffer does not begin with such an item.
size_t match_simple_item(std::string_view in, std::string_view& text) {
  constexpr std::string_view kOpen = "<si><t>";
  constexpr std::string_view kOpenPreserved = "<si><t xml:space=\"preserve\">";
  constexpr std::string_view kClose = "</t></si>";
  // Longer items are left to the events.
  constexpr size_t kMaxBytes = 8192;
  in = in.substr(0, kMaxBytes);
  size_t begin = 0;
  if (in.starts_with(kOpen)) {
    begin = kOpen.size();
  } else if (in.starts_with(kOpenPreserved)) {
    begin = kOpenPreserved.size();
  } else {
    return 0;
  }
  size_t i = begin;
  unsigned char high = 0;
  for (; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Stops at markup, a reference, or a control character other than tab and newline; the item
    // then matches only if the stop is its closing tags. OR-ing every byte into `high` shows
    // whether any byte reaches 0x80, so UTF-8 is validated only for text that is not ASCII.
    if (c == '<' || c == '&' || (c < 0x20 && c != '\t' && c != '\n')) break;
    high |= c;
  }
  // Also 0 when the item runs past the 8192 bytes or past the end of the given buffer, which
  // leaves it to the events.
  if (!in.substr(i).starts_with(kClose)) return 0;
  text = in.substr(begin, i - begin);
  if (high >= 0x80 && !core::is_valid_utf8(text)) return 0;
  return i + kClose.size();
}

}  // namespace

void append_decoded_escapes(std::string& out, std::string_view text) {
  size_t done = 0;
  size_t from = 0;
  for (;;) {
    // Finds the next '_' from `from`; one that does not begin a valid escape is passed over by a
    // single byte and stays in the copied text.
    const void* hit =
        from < text.size() ? std::memchr(text.data() + from, '_', text.size() - from) : nullptr;
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    const int32_t unit = escape_at(text, at);
    if (unit < 0) {
      from = at + 1;
      continue;
    }
    // `done` marks how far the input has been copied out, so the text since the last escape goes
    // out unchanged.
    out.append(text.substr(done, at - done));
    size_t after = at + kEscapeLength;
    char32_t code_point = static_cast<char32_t>(unit);
    // A high surrogate combines with a low one in the very next escape: _xD83D__xDE00_ gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD. An
    // escape that follows an unpaired high surrogate is decoded on its own in the next turn.
    if (is_high_surrogate(unit)) {
      const int32_t low = escape_at(text, after);
      if (is_low_surrogate(low)) {
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                     (static_cast<char32_t>(low) - 0xDC00);
        after += kEscapeLength;
      } else {
        code_point = 0xFFFD;
      }
    } else if (is_low_surrogate(unit)) {
      code_point = 0xFFFD;
    }
    core::append_utf8(out, code_point);
    done = from = after;
  }
  out.append(text.substr(done));
}

std::optional<std::string_view> SharedStrings::find(uint64_t index) const {
  // ends_[i] is where item i ends in text_, and item i begins where item i-1 ends. Items "ab", "",
  // "cde" give text_ "abcde" and ends_ {2, 2, 5}, so find(2) is the 3 bytes starting at 2.
  if (index >= ends_.size()) return std::nullopt;
  const size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

core::Status SharedStrings::append(std::string_view text) {
  // Ends are stored as 32-bit offsets, so the total must fit in uint32_t; the check is a
  // subtraction so that it cannot itself overflow.
  if (text.size() > std::numeric_limits<uint32_t>::max() - text_.size()) {
    return core::make_error("Shared strings hold more than 4 GB of text");
  }
  text_.append(text);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  return core::ok_status();
}

core::Result<SharedStrings> read_shared_strings(const ZipArchive& package, std::string_view part,
                                                bool simple_items_from_buffer) {
  auto stream = XmlPartStream::open(package, part);
  if (!stream) return stream.take_error();

  SharedStrings table;
  // What each open element is; an si counts only directly under sst, and a
  // t only directly under such an si or under one of its runs.
  std::vector<Element> open;
  // The text of the open si, gathered across its t elements and cleared at each new si.
  std::string raw;
  std::string decoded;
  XmlReader& reader = stream->reader();
  // An item's text, its escapes decoded, joins the table.
  const auto add_item = [&table, &decoded](std::string_view item_text) {
    decoded.clear();
    append_decoded_escapes(decoded, item_text);
    return table.append(decoded);
  };
  for (;;) {
    // Runs only between items, when sst alone is open, and only if the reader could still open two
    // more levels (si and t), so every item it takes is one the events would accept too.
    if (simple_items_from_buffer && open.size() == 1 && open.back() == Element::Table &&
        reader.open_depth() + 2 <= kXmlMaxDepth) {
      // An item read straight from the buffer, as its events would read it.
      std::string_view text;
      if (const size_t length = match_simple_item(reader.buffered(), text); length > 0) {
        MORVEK_TRY(add_item(text));
        reader.skip_buffered(length);
        continue;
      }
    }
    auto event = stream->next();
    if (!event) return event.take_error();
    switch (*event) {
      case XmlEventKind::StartTag: {
        Element element = classify(xml_local_name(stream->reader().name()));
        const Element parent = open.empty() ? Element::Other : open.back();
        const Element grandparent = open.size() < 2 ? Element::Other : open[open.size() - 2];
        // An element out of place is pushed as Other, so its children and text count for nothing
        // until it closes: a t inside any other child of si, or an sst below the top level, adds
        // no text.
        switch (element) {
          case Element::Item:
            if (parent == Element::Table) {
              raw.clear();
            } else {
              element = Element::Other;
            }
            break;
          case Element::Run:
            if (parent != Element::Item) element = Element::Other;
            break;
          case Element::Text:
            if (parent != Element::Item &&
                !(parent == Element::Run && grandparent == Element::Item)) {
              element = Element::Other;
            }
            break;
          case Element::Table:
            if (!open.empty()) element = Element::Other;
            break;
          case Element::Other:
            break;
        }
        open.push_back(element);
        break;
      }
      case XmlEventKind::Text:
        if (!open.empty() && open.back() == Element::Text) {
          auto text = stream->reader().text();
          if (!text) return invalid_part_error(part, text.error());
          raw.append(*text);
        }
        break;
      case XmlEventKind::EndTag:
        if (!open.empty()) {
          const Element closed = open.back();
          open.pop_back();
          // Every accepted si adds an item, even an empty one, so indexes follow the order of the
          // si elements.
          if (closed == Element::Item) MORVEK_TRY(add_item(raw));
        }
        break;
      case XmlEventKind::EndOfInput:
        return table;
      case XmlEventKind::Ignorable:
        break;
    }
  }
}

}  // namespace morvek::excel
