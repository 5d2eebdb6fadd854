/*
 * Builds the three legal documents once, on first use, from the embedded texts. It finds each
 * document's date by scanning its lines and joins the results into the version string the user
 * accepts.
 */
#include "app/core/legal_documents.h"

#include "app/core/legal_texts.h"
#include "core/utf8.h"

namespace morvek::app {
namespace {

constexpr std::string_view kDateOpen = "**Last Updated: ";
constexpr std::string_view kDateClose = "**";
// Both markers, with nothing between them.
constexpr size_t kMinDateLine = 18;

}  // namespace

const std::array<LegalDocument, 3>& legal_documents() {
  static const std::array<LegalDocument, 3> documents = {
      LegalDocument{"eula", "End-User License Agreement", embedded_legal_text("eula")},
      LegalDocument{"terms", "Terms of Service", embedded_legal_text("terms")},
      LegalDocument{"privacy", "Privacy Policy", embedded_legal_text("privacy")},
  };
  return documents;
}

std::string last_updated_date(std::string_view text) {
  size_t start = 0;
  // The <= also examines the empty line after a final line feed: for "a\n" the lines are "a" and
  // "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return that stood before a line feed is dropped; the last line has none.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    // The 18-byte minimum keeps the length minus both markers from going negative; a line of
    // exactly 18 bytes gives an empty date.
    if (line.size() >= kMinDateLine && line.starts_with(kDateOpen) && line.ends_with(kDateClose)) {
      return std::string(
          line.substr(kDateOpen.size(), line.size() - kDateOpen.size() - kDateClose.size()));
    }
    if (last) break;
    start = end + 1;
  }
  return {};
}

std::string legal_documents_version() {
  std::string version;
  for (const LegalDocument& document : legal_documents()) {
    // "; " goes before every id but the first. A document without a date line still adds its id,
    // as in "terms=".
    if (!version.empty()) version += "; ";
    version += document.id;
    version += '=';
    version += last_updated_date(document.text);
  }
  return version;
}

}  // namespace morvek::app
