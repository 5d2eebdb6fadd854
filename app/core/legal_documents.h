#pragma once

// The three legal documents the user accepts before MORVEK reads any
// workbook, and the version text that names the set accepted. The texts live
// in legal/ at the repository root, the one folder that both this program and
// the page embed at build time, so the two can never show different words.

#include <array>
#include <string>
#include <string_view>

namespace morvek::app {

struct LegalDocument {
  std::string_view id;     // "eula", "terms", "privacy"
  std::string_view title;  // as the page shows it
  std::string_view text;   // the Markdown text as embedded
};

// In this order: eula, terms, privacy.
const std::array<LegalDocument, 3>& legal_documents();

// The date of a document's "**Last Updated: <date>**" line: the first line
// that, trimmed of white space, begins with "**Last Updated: ", ends with
// "**" and is at least 18 bytes long; what lies between the markers. Lines
// end at a line feed, one carriage return before it dropped. The empty text
// when no line qualifies.
std::string last_updated_date(std::string_view text);

// "eula=<date>; terms=<date>; privacy=<date>", computed from the embedded
// texts at each call. A new date on any document makes a new version, and
// the user is asked again.
std::string legal_documents_version();

}  // namespace morvek::app
