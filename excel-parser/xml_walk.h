#pragma once

// The one way every XML part of a workbook package is read: a walk over its
// start tags that hands each one to a handler with its parent's local name
// and its attributes (namespace declarations, xmlns and xmlns:prefix, are
// not among them), and words every failure the same way. Also the readers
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
#include "excel-parser/xml_reader.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// The attributes of one element as views, for handlers that look at
// millions of elements (the cells of a worksheet): nothing is copied unless a
// value has escapes to resolve. Names are local names as in XmlAttributeMap
// below, and of two attributes with one local name the later wins; the
// entries stand in document order. Valid only during the handler call.
class XmlAttributeViews {
 public:
  struct Entry {
    std::string_view name;
    std::string_view value;
  };

  explicit XmlAttributeViews(std::span<const Entry> entries) : entries_(entries) {}

  // Inline: a worksheet's elements are looked at millions of times.
  std::optional<std::string_view> find(std::string_view local_name) const {
    // The later of two attributes with one local name wins.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (xml_names_equal(it->name, local_name)) return it->value;
    }
    return std::nullopt;
  }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::span<const Entry> entries_;
};

// The attributes of one element: local name -> value with its escapes
// resolved, ordered by name as byte strings. Namespaces are not resolved, so
// r:id and id share the local name "id"; of such a pair the later one wins.
// (A namespace declaration is no attribute: the walk hands none over.)
//
// A walk reuses one map for every element: its strings keep their capacity,
// so the elements of a large worksheet cost no allocation once warm. Handlers
// mostly look at the attributes of a few kinds of element only, so the walk
// hands the map each element's attributes unbuilt (`assign_on_first_look`)
// and only an element whose attributes are looked at pays for copying and
// ordering them.
class XmlAttributeMap {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  XmlAttributeMap() = default;
  // A copy, or a map moved from another, holds the attributes themselves:
  // attributes still waiting for a first look are built first, so that no
  // map outlives the walk's scratch it would otherwise point into. A move
  // is noexcept so that a growing vector moves its maps instead of copying
  // them; a map held anywhere is built already, so moving it allocates
  // nothing, and only a move straight from the walk's unbuilt map can.
  XmlAttributeMap(const XmlAttributeMap& other);
  XmlAttributeMap(XmlAttributeMap&& other) noexcept;
  XmlAttributeMap& operator=(const XmlAttributeMap& other);
  XmlAttributeMap& operator=(XmlAttributeMap&& other) noexcept;
  ~XmlAttributeMap() = default;

  // The value of the attribute with this local name, or null.
  const std::string* find(std::string_view local_name) const;

  size_t size() const { return built().size_; }
  bool empty() const { return size() == 0; }
  std::span<const Entry> entries() const {
    const XmlAttributeMap& map = built();
    return {map.entries_.data(), map.size_};
  }
  auto begin() const { return entries().begin(); }
  auto end() const { return entries().end(); }

  void clear() {
    size_ = 0;
    unbuilt_.reset();
  }
  // Makes the map hold the attributes of one element, given by local name
  // in document order. However many there are and in whatever order, the
  // cost grows with n log n, never with the square of n.
  void assign(std::span<const XmlAttributeViews::Entry> attributes);
  // As assign, but done at the first look at the map (find, size, entries
  // and the like), and not at all if nothing looks. The views must stay
  // valid until the map is next assigned or cleared.
  void assign_on_first_look(std::span<const XmlAttributeViews::Entry> attributes) {
    size_ = 0;
    unbuilt_ = attributes;
  }

  // How many names the map has compared and how many entries it has written
  // so far: its cost, for tests. Counting makes a look-up a write, so one
  // map serves one thread at a time.
  uint64_t steps() const { return steps_; }

 private:
  // The map with any attributes waiting for a first look filled in.
  const XmlAttributeMap& built() const {
    if (unbuilt_) fill(*unbuilt_);
    return *this;
  }
  // The work of assign. A first look at a const map does it too, hence
  // const and the mutable members: what the map holds does not change, only
  // the form it is kept in.
  void fill(std::span<const XmlAttributeViews::Entry> attributes) const;

  mutable std::vector<Entry> entries_;  // [0, size_) in use, sorted by name
  mutable size_t size_ = 0;
  // Attributes handed over by assign_on_first_look and not yet looked at.
  mutable std::optional<std::span<const XmlAttributeViews::Entry>> unbuilt_;
  // Scratch of fill, kept for its capacity: the places of the attributes
  // in document order, sorted by name.
  mutable std::vector<uint32_t> order_;
  mutable uint64_t steps_ = 0;
};

// A non-owning reference to a start-tag handler, which gets the parent's
// local name (none for the root), the element's local name and its
// attributes, all valid only during the call. The callable must outlive the
// walk it is passed to (a lambda written in the call does).
template <class Attributes>
class BasicXmlStartTagHandler {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, BasicXmlStartTagHandler> &&
           std::is_invocable_r_v<core::Status, F&, std::optional<std::string_view>,
                                 std::string_view, const Attributes&>)
      BasicXmlStartTagHandler(F&& handler)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(handler)))),
        call_([](void* object, std::optional<std::string_view> parent, std::string_view name,
                 const Attributes& attributes) -> core::Status {
          return (*static_cast<std::remove_reference_t<F>*>(object))(parent, name, attributes);
        }) {}

  core::Status operator()(std::optional<std::string_view> parent, std::string_view name,
                          const Attributes& attributes) const {
    return call_(object_, parent, name, attributes);
  }

 private:
  void* object_;
  core::Status (*call_)(void*, std::optional<std::string_view>, std::string_view,
                        const Attributes&);
};

using XmlStartTagHandler = BasicXmlStartTagHandler<XmlAttributeMap>;
using XmlStartTagViewHandler = BasicXmlStartTagHandler<XmlAttributeViews>;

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

// walk_xml_part, reading markup-compatibility alternatives as a reader that
// understands these namespaces does (see markup_compatibility.h): of each
// AlternateContent the handler sees only the children of the branch taken,
// as children of the AlternateContent's parent. Whatever the branch, every
// element is still read, so the same markup fails the same way.
core::Status walk_xml_part_choosing_alternatives(
    const ZipArchive& package, std::string_view part,
    std::span<const std::string_view> understood_namespaces, XmlStartTagHandler handler);

// walk_xml_part, with the attributes handed over as views: the same events,
// the same failures and the same wording.
core::Status walk_xml_part_with_views(const ZipArchive& package, std::string_view part,
                                      XmlStartTagViewHandler handler);

// The value, or "Missing {name}".
core::Result<std::string_view> required_attribute(const XmlAttributeMap& attributes,
                                                  std::string_view name);
core::Result<std::string_view> required_attribute(const XmlAttributeViews& attributes,
                                                  std::string_view name);

// None when absent; otherwise an optional '+' and decimal digits that fit in
// 32 bits (leading zeros allowed), or "Invalid {name}: {value}".
core::Result<std::optional<uint32_t>> optional_u32_attribute(const XmlAttributeMap& attributes,
                                                             std::string_view name);
core::Result<std::optional<uint32_t>> optional_u32_attribute(const XmlAttributeViews& attributes,
                                                             std::string_view name);

// None when absent; "true"/"1" and "false"/"0" exactly, anything else is
// "Invalid {name}: {value}".
core::Result<std::optional<bool>> optional_bool_attribute(const XmlAttributeMap& attributes,
                                                          std::string_view name);
core::Result<std::optional<bool>> optional_bool_attribute(const XmlAttributeViews& attributes,
                                                          std::string_view name);

// Turns a relationship Target of the workbook part into a part name: relative
// targets start in xl/, a leading '/' starts at the package root, "." and
// empty pieces vanish, ".." climbs. Nothing is decoded or case-folded.
// Climbing above the root fails with "Relationship escapes package".
core::Result<std::string> resolve_relationship_target(std::string_view target);

}  // namespace morvek::excel
