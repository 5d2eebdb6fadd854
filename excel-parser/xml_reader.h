#pragma once

// Pull reader for the XML parts of a workbook package. The parts come from
// strangers: no entity is ever expanded, a DOCTYPE is skipped, nesting is
// capped, and every malformed construct is an error, never a crash.
//
// Memory stays bounded whatever the input: a tag (name and attributes) may
// hold at most kXmlMaxTagBytes, an element name kXmlMaxNameBytes, and long
// character data is handed out in pieces of at most kXmlTextPieceBytes, so
// the reader never holds more than about twice the largest tag. Comments,
// processing instructions and DOCTYPEs are skipped as they stream past.
//
// A part in UTF-16 (see xml_text_source.h) is read as its UTF-8 form; a
// surrogate without its other half, or a part that ends inside a character,
// is the error "Malformed UTF-16" at the place of the fault.
//
// Syntax errors read "<what> at line L, column C" (columns count bytes, of
// the UTF-8 form for a UTF-16 part).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/byte_source.h"

namespace morvek::excel {

inline constexpr size_t kXmlMaxDepth = 256;
inline constexpr size_t kXmlBufferBytes = 8192;
// A start or end tag longer than this is an error.
inline constexpr size_t kXmlMaxTagBytes = size_t{16} << 20;
// An element name longer than this is an error; it keeps the stack of open
// names (at most kXmlMaxDepth of them) small.
inline constexpr size_t kXmlMaxNameBytes = 4096;
// Character data longer than this comes as several Text events in a row.
inline constexpr size_t kXmlTextPieceBytes = size_t{1} << 20;

// One raw attribute as written: the qualified name and the value with its
// escapes still in place.
struct XmlRawAttribute {
  std::string_view qualified_name;
  std::string_view raw_value;
};

enum class XmlEventKind : uint8_t {
  StartTag,  // a self-closing element gives StartTag then EndTag
  EndTag,
  Text,       // character data, CDATA: ignorable for most readers
  Ignorable,  // comments, declarations, processing instructions, DOCTYPE
  EndOfInput  // reported even while elements are open: see open_depth()
};

class XmlReader {
 public:
  // Reads from `source` through a buffer of kXmlBufferBytes. Text is taken
  // as UTF-8 unless the part tells it is UTF-16: a leading byte-order mark is
  // skipped and invalid bytes become U+FFFD in every name, value and text
  // handed out.
  explicit XmlReader(ByteSource& source);

  // The next event. Views handed out (name, attributes, text) stay valid
  // until the next call. A syntax error, or a read error of the source, is
  // returned as its text; after an error the reader gives the same error
  // again. EndOfInput repeats once reached.
  //
  // Character data is split into several Text events at every CDATA section
  // and every kXmlTextPieceBytes of a long run (never inside a reference or
  // a UTF-8 sequence): a reader that needs the whole text of an element
  // joins the Text events it receives. The split depends only on the input,
  // never on how the source hands out its bytes.
  core::Result<XmlEventKind> next();

  // For StartTag and EndTag: the qualified name (prefix:local or local).
  std::string_view name() const;
  // For Text: the text with escapes resolved (a CDATA section as written)
  // and line ends read as XML reads them: a carriage return and line feed,
  // or a lone carriage return, is one line feed. A character below U+0020
  // other than tab and line ends is an error ("Invalid character U+0001").
  core::Result<std::string_view> text();
  // For StartTag: the attributes, into a vector the caller reuses between
  // calls. Fails on a malformed attribute, a character below U+0020 other
  // than tab and line ends in a value, or a qualified name given twice in
  // one element. Values keep their escapes (see unescape_xml_value) but
  // their line ends are already read as line feeds.
  core::Status attributes(std::vector<XmlRawAttribute>& out);
  // The same checks and attributes without the copy: the view stays valid
  // until the next call of next().
  core::Result<std::span<const XmlRawAttribute>> attributes();
  // For StartTag: the first attribute whose qualified name satisfies `wanted`,
  // going through the attributes in order, or nullptr when none does. Only
  // the attributes before the one found are checked: a malformed or repeated
  // attribute after it is not this caller's business (a later full read of
  // the same tag reports it).
  core::Result<const XmlRawAttribute*> first_attribute(
      const std::function<bool(std::string_view qualified_name)>& wanted);

  // Elements open at this point (after a StartTag, including it).
  size_t open_depth() const;

  // For a reader that recognises a common element itself, straight from the
  // input: the bytes buffered from where the next event would begin. Empty
  // when that event does not simply begin there: before the first event,
  // after a failure, while a self-closing element owes its EndTag, or inside
  // a CDATA section. May hold less than a whole element; what the buffer
  // holds depends on how the source hands out its bytes.
  std::string_view buffered() const;
  // Consumes the first `length` bytes of buffered(). Inside the root element
  // only, and they must be whole elements, each start tag closed by its own
  // end tag, that next() would read without a failure and without nesting
  // past kXmlMaxDepth: the reader then goes on exactly as if next() had
  // handed out their events (depth, open elements, positions of later
  // errors). The current event is then none: no name, text or attributes.
  void skip_buffered(size_t length);

  // Bytes the reader holds for input right now: its buffer grows only while
  // one token is larger than the buffer.
  size_t buffer_bytes() const;

  struct State;  // defined by the implementation

  ~XmlReader();
  XmlReader(XmlReader&&) noexcept;
  XmlReader& operator=(XmlReader&&) noexcept;

 private:
  std::unique_ptr<State> state_;
};

// Resolves the five predefined entities and numeric character references,
// and reads a carriage return and line feed, or a lone carriage return, as
// one line feed (a reference to a carriage return stays one). A reference to
// a character below U+0020 other than tab, line feed and carriage return, to
// a surrogate or beyond U+10FFFF, an unknown entity, and a lone '&' are
// errors. The result is valid UTF-8.
core::Result<std::string> unescape_xml_value(std::string_view raw);

// The same into a string the caller reuses; `out` is replaced, and holds
// unspecified text after a failure.
core::Status unescape_xml_value_into(std::string_view raw, std::string& out);

// True when the two names are the same bytes. Names are short: comparing
// the first byte before anything else settles most pairs without a call.
inline bool xml_names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a.substr(1) == b.substr(1)));
}

// True when a raw value holds a '&', and so a reference to resolve. Values
// are mostly a few bytes long: those are looked at here, without a call.
inline bool xml_has_reference(std::string_view raw) {
  if (raw.size() > 16) return raw.find('&') != std::string_view::npos;
  for (const char c : raw) {
    if (c == '&') return true;
  }
  return false;
}

// True for a namespace declaration (xmlns or xmlns:prefix): it binds a
// prefix and is no attribute of the element. Most names fail at the first
// byte.
inline bool xml_is_namespace_declaration(std::string_view qualified_name) {
  return qualified_name.size() >= 5 && qualified_name[0] == 'x' &&
         qualified_name.substr(1, 4) == "mlns" &&
         (qualified_name.size() == 5 || qualified_name[5] == ':');
}

// The part after the last ':' (the whole name without one). Inline: the
// readers call it for every element and attribute of a worksheet.
inline std::string_view xml_local_name(std::string_view qualified_name) {
  const size_t colon = qualified_name.rfind(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

}  // namespace morvek::excel
