/*
 * Two walks over package parts that gather the evidence for a VBA project. One visits the workbook
 * relationships and keeps the resolved part named by the single internal VBA project relationship.
 * The other sets a flag when any content type entry carries the VBA project type. Both hand each
 * start tag to a callback that passes over everything else, and a failure of the walk or of the
 * callback ends it with that status.
 */
#include "excel-parser/workbook_relationships.h"

#include "excel-parser/xml_walk.h"

namespace morvek::excel {

core::Status read_workbook_relationships(const ZipArchive& package,
                                         std::optional<std::string>& vba_target) {
  return walk_xml_part(package, kWorkbookRelationshipsPart,
                       [&](std::optional<std::string_view> parent, std::string_view name,
                           const XmlAttributeMap& attributes) -> core::Status {
                         // Only Relationship elements directly under Relationships count; the same
                         // name anywhere else is passed over.
                         if (name != "Relationship" || parent != "Relationships")
                           return core::ok_status();
                         const std::string* type = attributes.find("Type");
                         if (type == nullptr || !type->ends_with(kVbaProjectRelationshipSuffix)) {
                           return core::ok_status();
                         }
                         // The walk goes on to the end, so a second project relationship is
                         // found even after the first: which one is meant cannot be told.
                         if (vba_target)
                           return core::make_error("Ambiguous VBA project relationship");
                         const std::string* mode = attributes.find("TargetMode");
                         // A missing TargetMode counts as internal, but any value other than the
                         // exact "Internal" is refused.
                         if (mode != nullptr && *mode != "Internal") {
                           return core::make_error("External VBA project relationship");
                         }
                         auto target = required_attribute(attributes, "Target");
                         if (!target) return target.take_error();
                         auto part = resolve_relationship_target(*target);
                         if (!part) return part.take_error();
                         // It is set only after the target has resolved, so a relationship that
                         // fails leaves vba_target empty.
                         vba_target = std::move(*part);
                         return core::ok_status();
                       });
}

core::Status content_types_declare_vba(const ZipArchive& package, bool& declares) {
  // Parent and name are ignored, so a ContentType attribute on any element, whatever its name or
  // place, counts.
  return walk_xml_part(package, kContentTypesPart,
                       [&](std::optional<std::string_view>, std::string_view,
                           const XmlAttributeMap& attributes) -> core::Status {
                         const std::string* type = attributes.find("ContentType");
                         if (type != nullptr && *type == kVbaProjectContentType) declares = true;
                         return core::ok_status();
                       });
}

}  // namespace morvek::excel
