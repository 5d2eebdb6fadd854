#pragma once

// The one way every XML part of a workbook package is read: a walk over its
// start tags that hands each one to a handler with its parent's local name
// and its attributes, and words every failure the same way. Also the readers
// for the attribute values the handlers need, and the resolution of a
// relationship's Target into a part name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// The attributes of one element: local name -> value with its escapes
// resolved, ordered by name as byte strings. Namespaces are not resolved, so
// r:id and id share the local name "id"; of such a pair the later one wins.
//
// A walk reuses one map for every element: its strings keep their capacity,
// so the elements of a large worksheet cost no allocation once warm.
class XmlAttributeMap {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  // The value of the attribute with this local name, or null.
  const std::string* find(std::string_view local_name) const;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const Entry> entries() const { return {entries_.data(), size_}; }
  auto begin() const { return entries().begin(); }
  auto end() const { return entries().end(); }

  void clear() { size_ = 0; }
  // Adds an attribute, or replaces the value of one with the same local name.
  void set(std::string_view local_name, std::string_view value);

 private:
  std::vector<Entry> entries_;  // [0, size_) in use, sorted by name
  size_t size_ = 0;
};

// The parent's local name (none for the root), the element's local name and
// its attributes. The views are valid only during the call.
using XmlStartTagSignature = core::Status(std::optional<std::string_view> parent,
                                          std::string_view name, const XmlAttributeMap& attributes);

// A non-owning reference to a start-tag handler; the callable must outlive
// the walk it is passed to (a lambda written in the call does).
class XmlStartTagHandler {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, XmlStartTagHandler> &&
           std::is_invocable_r_v<core::Status, F&, std::optional<std::string_view>,
                                 std::string_view, const XmlAttributeMap&>)
      XmlStartTagHandler(F&& handler)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(handler)))),
        call_([](void* object, std::optional<std::string_view> parent, std::string_view name,
                 const XmlAttributeMap& attributes) -> core::Status {
          return (*static_cast<std::remove_reference_t<F>*>(object))(parent, name, attributes);
        }) {}

  core::Status operator()(std::optional<std::string_view> parent, std::string_view name,
                          const XmlAttributeMap& attributes) const {
    return call_(object_, parent, name, attributes);
  }

 private:
  void* object_;
  core::Status (*call_)(void*, std::optional<std::string_view>, std::string_view,
                        const XmlAttributeMap&);
};

// Streams the part named `part` and calls the handler once per start tag, in
// document order. Failures:
//   "Cannot read {part}: {error}"  the entry is missing, cannot be opened, or
//                                  its content fails to inflate or verify
//   "Invalid {part}: {error}"      an XML syntax error, or a handler error
//   "Truncated XML in {part}"      the part ends inside an element
// A handler error that is a too-large message is returned unchanged, so the
// capture code still recognises it. A malformed or repeated attribute, or a
// value whose escapes do not resolve, ends the walk with the XML reader's
// own text, unchanged.
core::Status walk_xml_part(const ZipArchive& package, std::string_view part,
                           XmlStartTagHandler handler);

// The value, or "Missing {name}".
core::Result<std::string_view> required_attribute(const XmlAttributeMap& attributes,
                                                  std::string_view name);

// None when absent; otherwise an optional '+' and decimal digits that fit in
// 32 bits (leading zeros allowed), or "Invalid {name}: {value}".
core::Result<std::optional<uint32_t>> optional_u32_attribute(const XmlAttributeMap& attributes,
                                                             std::string_view name);

// None when absent; "true"/"1" and "false"/"0" exactly, anything else is
// "Invalid {name}: {value}".
core::Result<std::optional<bool>> optional_bool_attribute(const XmlAttributeMap& attributes,
                                                          std::string_view name);

// Turns a relationship Target of the workbook part into a part name: relative
// targets start in xl/, a leading '/' starts at the package root, "." and
// empty pieces vanish, ".." climbs. Nothing is decoded or case-folded.
// Climbing above the root fails with "Relationship escapes package".
core::Result<std::string> resolve_relationship_target(std::string_view target);

}  // namespace morvek::excel
