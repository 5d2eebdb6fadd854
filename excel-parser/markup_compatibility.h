#pragma once

// Markup-compatibility alternatives (AlternateContent) as a reader that
// understands only some namespaces sees them. A producer may offer several
// spellings of one piece of content: Choice elements, each naming in its
// Requires attribute the namespace prefixes it needs, and a Fallback for
// readers that understand none of them. Such a reader takes the first Choice
// whose every required prefix names a namespace it understands, else the
// Fallback, else nothing; the branch it takes stands where the
// AlternateContent stood, and the others do not exist for it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "excel-parser/understood_prefixes.h"
#include "excel-parser/xml_reader.h"
#include "excel-parser/xml_walk.h"

namespace morvek::excel {

// Follows the start and end tags of a part and says which elements a walk
// hands to its handler. AlternateContent, Choice and Fallback elements are
// recognised by local name; a Choice's Requires is its attribute of that
// name and of no namespace, and each prefix it names is resolved through the
// namespace declarations in scope: one that no declaration binds is not
// understood.
class AlternateContentChooser {
 public:
  explicit AlternateContentChooser(std::span<const std::string_view> understood_namespaces)
      : prefixes_(understood_namespaces) {}

  // For every start tag, with its raw attributes and their resolved values
  // (the same attributes in the same order). False when the element is
  // hidden: an AlternateContent, the branch taken (whose children stand in
  // its place), or anything inside a branch not taken.
  bool start(std::string_view qualified_name, std::span<const XmlRawAttribute> raw,
             std::span<const XmlAttributeViews::Entry> resolved);
  // For every end tag: false when the element that ends was hidden.
  bool end();

  // The cost of resolving Requires prefixes so far, for tests.
  uint64_t name_comparisons() const { return prefixes_.name_comparisons(); }

 private:
  enum class Role : uint8_t {
    Shown,
    Alternatives,       // an AlternateContent none of whose branches is taken yet
    AlternativesTaken,  // an AlternateContent whose branch is taken
    Branch,             // the branch taken
    Skipped,            // a branch not taken, or inside one
  };
  bool requirements_understood(std::string_view requires_prefixes) const;

  UnderstoodPrefixes prefixes_;
  std::vector<Role> open_;
  // The places of the tag's namespace declarations among its attributes.
  std::vector<size_t> declarations_;
};

}  // namespace morvek::excel
