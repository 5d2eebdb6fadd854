#pragma once

// The workbook's table of shared texts: string cells name their text by its
// index in this table. Texts are kept end to end in one buffer, so a table
// of millions of short texts costs a few bytes of bookkeeping each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// Appends `text` with its _xHHHH_ escapes decoded: the spreadsheet program
// writes characters that XML cannot carry (control characters, for one) as
// the UTF-16 code unit in hexadecimal between "_x" and "_". A surrogate pair
// written as two escapes becomes one character; a lone surrogate becomes
// U+FFFD. "_x005F_" is an underscore, which is how a literal "_x0041_" is
// kept. Anything that is not exactly that form stays as it is.
void append_decoded_escapes(std::string& out, std::string_view text);

class SharedStrings {
 public:
  size_t size() const { return ends_.size(); }
  // The text at `index`, or none past the end of the table.
  std::optional<std::string_view> find(uint64_t index) const;

  // Adds the next text. Fails when the table would pass 4 GiB of text.
  core::Status append(std::string_view text);

 private:
  std::string text_;
  std::vector<uint32_t> ends_;  // end offset of each text in text_
};

// Reads the shared-strings part: one text per si element of sst, joined from
// its t element and the t elements of its rich-text runs (r), without the
// phonetic guides (rPh), escapes decoded. Text is kept exactly, white space
// included. The part's count attributes are not trusted or used.
// The common plain item is read straight from the XML reader's buffer, with
// the result its events would give; with `simple_items_from_buffer` false
// every item is read by its events, for tests that hold the two readings
// against each other.
core::Result<SharedStrings> read_shared_strings(const ZipArchive& package, std::string_view part,
                                                bool simple_items_from_buffer = true);

}  // namespace morvek::excel
