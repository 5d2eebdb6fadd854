#include "app/core/legal_documents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvek::app {
namespace {

constexpr std::string_view kShippedVersion =
    "eula=November 23, 2026; terms=November 23, 2026; privacy=November 23, 2026";

std::string read_source_file(const std::string& relative) {
  const char* root = std::getenv("MORVEK_SOURCE_DIR");
  if (root == nullptr) return "<MORVEK_SOURCE_DIR not set>";
  std::ifstream in(std::filesystem::path(root) / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LegalDocuments, IdsTitlesAndOrder) {
  const auto& documents = legal_documents();
  EXPECT_EQ(documents[0].id, "eula");
  EXPECT_EQ(documents[0].title, "End-User License Agreement");
  EXPECT_EQ(documents[1].id, "terms");
  EXPECT_EQ(documents[1].title, "Terms of Service");
  EXPECT_EQ(documents[2].id, "privacy");
  EXPECT_EQ(documents[2].title, "Privacy Policy");
}

TEST(LegalDocuments, ShippedVersionText) { EXPECT_EQ(legal_documents_version(), kShippedVersion); }

// The page embeds the files of legal/; the program must carry the very same
// bytes, so both sides show the same words and compute the same version.
TEST(LegalDocuments, EmbeddedTextsAreTheSourceFiles) {
  std::string version_from_files;
  for (const LegalDocument& document : legal_documents()) {
    const std::string file = read_source_file("legal/" + std::string(document.id) + ".md");
    EXPECT_EQ(document.text, file) << document.id;
    if (!version_from_files.empty()) version_from_files += "; ";
    version_from_files += std::string(document.id) + "=" + last_updated_date(file);
  }
  EXPECT_EQ(version_from_files, legal_documents_version());
}

TEST(LegalDocuments, EachBeginsWithItsTitleThenTheDateLine) {
  for (const LegalDocument& document : legal_documents()) {
    const std::string heading = "# " + std::string(document.title) + "\n";
    EXPECT_TRUE(document.text.starts_with(heading)) << document.id;
    EXPECT_NE(document.text.find("**Last Updated: November 23, 2026**"), std::string_view::npos)
        << document.id;
    // No company or product name but ours.
    EXPECT_NE(document.text.find("MORVEK"), std::string_view::npos) << document.id;
  }
}

TEST(LegalDocuments, LastUpdatedDateLines) {
  struct Case {
    std::string_view text;
    std::string_view date;
  };
  const Case cases[] = {
      {"# T\n\n**Last Updated: November 23, 2026**\n", "November 23, 2026"},
      // Indented, trailing spaces, a carriage return before the line feed.
      {"# T\n   **Last Updated: May 1, 2030**   \r\nrest", "May 1, 2030"},
      {"# T\n\t**Last Updated: June 2, 2031**", "June 2, 2031"},
      // No space after the colon: not a date line.
      {"# T\n**Last Updated:May 1, 2030**\n", ""},
      // Both markers with nothing between them: 18 bytes, an empty date.
      {"**Last Updated: **\nnext", ""},
      // The first qualifying line wins.
      {"**Last Updated: A**\n**Last Updated: B**\n", "A"},
      // A line that does not end with the marker is skipped.
      {"**Last Updated: A** (draft)\n**Last Updated: B**\n", "B"},
      // Unicode white space around the line is trimmed too.
      {"\u00a0**Last Updated: C**\u2003\n", "C"},
      {"no date here", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_updated_date(c.text), c.date) << c.text;
  }
}

}  // namespace
}  // namespace morvek::app
