#pragma once

// Pull reader for the XML parts of a workbook package. The parts come from
// strangers: no entity is ever expanded, a DOCTYPE is skipped, nesting is
// capped, and every malformed construct is an error, never a crash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/byte_source.h"

namespace morvek::excel {

inline constexpr size_t kXmlMaxDepth = 256;
inline constexpr size_t kXmlBufferBytes = 8192;

// One raw attribute as written: the qualified name and the value with its
// escapes still in place.
struct XmlRawAttribute {
  std::string_view qualified_name;
  std::string_view raw_value;
};

enum class XmlEventKind : uint8_t {
  StartTag,   // a self-closing element gives StartTag then EndTag
  EndTag,
  Text,       // character data, CDATA: ignorable for most readers
  Ignorable,  // comments, declarations, processing instructions, DOCTYPE
  EndOfInput  // reported even while elements are open: see open_depth()
};

class XmlReader {
 public:
  // Reads from `source` through a buffer of kXmlBufferBytes. Text is taken
  // as UTF-8: a leading byte-order mark is skipped and invalid bytes become
  // U+FFFD in every name, value and text handed out.
  explicit XmlReader(ByteSource& source);

  // The next event. Views handed out (name, attributes, text) stay valid
  // until the next call. A syntax error is returned as its text; after an
  // error the reader must not be used again.
  core::Result<XmlEventKind> next();

  // For StartTag and EndTag: the qualified name (prefix:local or local).
  std::string_view name() const;
  // For Text: the text with escapes resolved.
  core::Result<std::string_view> text();
  // For StartTag: the attributes, into a vector the caller reuses between
  // calls. Fails on a malformed attribute or a qualified name given twice in
  // one element.
  core::Status attributes(std::vector<XmlRawAttribute>& out);

  // Elements open at this point (after a StartTag, including it).
  size_t open_depth() const;

  struct State;  // defined by the implementation

  ~XmlReader();
  XmlReader(XmlReader&&) noexcept;
  XmlReader& operator=(XmlReader&&) noexcept;

 private:
  std::unique_ptr<State> state_;
};

// Resolves the five predefined entities and numeric character references.
// A reference to 0, a surrogate or beyond U+10FFFF, an unknown entity, and a
// lone '&' are errors.
core::Result<std::string> unescape_xml_value(std::string_view raw);

// The part after the last ':' (the whole name without one).
std::string_view xml_local_name(std::string_view qualified_name);

}  // namespace morvek::excel
