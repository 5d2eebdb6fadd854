#include "excel-parser/markup_compatibility.h"

#include <functional>

namespace morvek::excel {
namespace {

constexpr std::string_view kDeclarationPrefix = "xmlns:";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool AlternateContentChooser::start(std::string_view qualified_name,
                                    std::span<const XmlRawAttribute> raw,
                                    std::span<const XmlAttributeViews::Entry> resolved) {
  prefixes_.open_element();
  if (!open_.empty() && open_.back() == Role::Skipped) {
    open_.push_back(Role::Skipped);
    return false;
  }
  // A Choice may bind the very prefixes it requires.
  declarations_.clear();
  for (size_t i = 0; i < raw.size() && i < resolved.size(); ++i) {
    if (raw[i].qualified_name.starts_with(kDeclarationPrefix)) declarations_.push_back(i);
  }
  if (!declarations_.empty()) {
    const auto declaration_at = [&](size_t k) {
      const size_t i = declarations_[k];
      return UnderstoodPrefixes::Declaration{
          raw[i].qualified_name.substr(kDeclarationPrefix.size()), resolved[i].value};
    };
    // Handed over by reference, which the function wrapper holds without
    // taking memory for it: this runs for every start tag that declares.
    prefixes_.declare_all(declarations_.size(), std::cref(declaration_at));
  }

  const std::string_view local = xml_local_name(qualified_name);
  Role role = Role::Shown;
  if (!open_.empty() &&
      (open_.back() == Role::Alternatives || open_.back() == Role::AlternativesTaken)) {
    Role& parent = open_.back();
    bool take = false;
    if (parent == Role::Alternatives && local == "Choice") {
      // Requires is an attribute of no namespace: neither xmlns:Requires,
      // which binds a prefix, nor an attribute of another namespace that
      // shares its local name says what the Choice needs.
      std::string_view requires_prefixes;
      for (size_t i = 0; i < raw.size() && i < resolved.size(); ++i) {
        if (raw[i].qualified_name == "Requires") requires_prefixes = resolved[i].value;
      }
      take = requirements_understood(requires_prefixes);
    } else if (parent == Role::Alternatives && local == "Fallback") {
      take = true;
    }
    if (take) parent = Role::AlternativesTaken;
    role = take ? Role::Branch : Role::Skipped;
  } else if (local == "AlternateContent") {
    role = Role::Alternatives;
  }
  open_.push_back(role);
  return role == Role::Shown;
}

bool AlternateContentChooser::end() {
  if (open_.empty()) return true;
  const Role closing = open_.back();
  open_.pop_back();
  prefixes_.close_element();
  return closing == Role::Shown;
}

bool AlternateContentChooser::requirements_understood(std::string_view requires_prefixes) const {
  bool any = false;
  size_t at = 0;
  while (at < requires_prefixes.size()) {
    if (is_xml_space(requires_prefixes[at])) {
      ++at;
      continue;
    }
    size_t stop = at;
    while (stop < requires_prefixes.size() && !is_xml_space(requires_prefixes[stop])) ++stop;
    const std::string_view prefix = requires_prefixes.substr(at, stop - at);
    at = stop;
    if (!prefixes_.understood(prefix)) return false;
    any = true;
  }
  // A Choice that requires nothing is malformed: nothing says a reader can
  // take it.
  return any;
}

}  // namespace morvek::excel
