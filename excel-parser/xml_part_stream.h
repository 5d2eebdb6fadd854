#pragma once

// One XML part of a workbook package read event by event, for readers that
// need the text of elements as well as their start tags (shared strings,
// cell values, formulas). Failures are worded as walk_xml_part words them:
//   "Cannot read {part}: {error}"  missing, unopenable, or failing to inflate
//   "Invalid {part}: {error}"      an XML syntax error
//   "Truncated XML in {part}"      the part ends inside an element

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "excel-parser/byte_source.h"
#include "excel-parser/xml_reader.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

class XmlPartStream {
 public:
  // Opens the part for what is its last reading (see
  // ZipArchive::open_entry_for_last_reading): the part's kept content is
  // freed as it is read.
  static core::Result<XmlPartStream> open(const ZipArchive& package, std::string_view part);
  // Reads the part from a source the caller opened.
  static XmlPartStream over(std::unique_ptr<ByteSource> source, std::string_view part);

  // The next event; EndOfInput only when every element was closed.
  core::Result<XmlEventKind> next();

  // For readers that call reader().next() themselves: the wording of a
  // failure of the XML reader, and the check at the end of input.
  core::Error failure(const std::string& reader_error) const;
  core::Status check_end() const;

  // For the current event: name(), text(), attributes().
  XmlReader& reader();
  const std::string& part() const;

  ~XmlPartStream();
  XmlPartStream(XmlPartStream&&) noexcept;
  XmlPartStream& operator=(XmlPartStream&&) noexcept;

  struct State;

 private:
  explicit XmlPartStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "Invalid {part}: {detail}", for the readers' own findings in a part.
core::Error invalid_part_error(std::string_view part, std::string_view detail);

}  // namespace morvek::excel
