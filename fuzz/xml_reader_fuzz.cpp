// Any byte string is read to its end or to an error, never a crash. Every
// name, attribute and text handed out is valid UTF-8, every syntax error
// names its place, and the events do not depend on how the source hands out
// its bytes: one whole read and reads of 1 to 7 bytes give the same record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "excel-parser/xml_reader.h"

namespace {

using morvek::excel::XmlEventKind;

class ChunkSource : public morvek::excel::ByteSource {
 public:
  ChunkSource(std::string_view data, size_t step) : data_(data), step_(step) {}

  morvek::core::Result<size_t> read(std::span<char> out) override {
    size_t n = std::min(out.size(), data_.size() - pos_);
    if (step_ != 0) {
      n = std::min(n, 1 + (pos_ + step_) % 7);
    }
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t step_;
  size_t pos_ = 0;
};

void check_text(std::string_view text) {
  if (!morvek::core::is_valid_utf8(text)) std::abort();
}

std::string record(std::string_view data, size_t step) {
  ChunkSource source(data, step);
  morvek::excel::XmlReader reader(source);
  std::vector<morvek::excel::XmlRawAttribute> attributes;
  std::string out;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      if (event.error().find(" at line ") == std::string::npos) std::abort();
      return out + "!" + event.error();
    }
    if (reader.open_depth() > morvek::excel::kXmlMaxDepth) std::abort();
    switch (*event) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EndTag:
        check_text(reader.name());
        check_text(morvek::excel::xml_local_name(reader.name()));
        out.append(*event == XmlEventKind::StartTag ? "<" : "</").append(reader.name());
        if (*event == XmlEventKind::StartTag) {
          if (auto status = reader.attributes(attributes); !status) {
            out.append("!").append(status.error());
          }
          for (const auto& a : attributes) {
            check_text(a.qualified_name);
            check_text(a.raw_value);
            out.append(" ").append(a.qualified_name).append("=").append(a.raw_value);
            auto value = morvek::excel::unescape_xml_value(a.raw_value);
            if (value) check_text(*value);
          }
        }
        out.append(">");
        break;
      case XmlEventKind::Text: {
        auto text = reader.text();
        if (text) {
          check_text(*text);
          out.append("T:").append(*text);
        } else {
          out.append("T!").append(text.error());
        }
        break;
      }
      case XmlEventKind::Ignorable:
        out.append("I");
        break;
      case XmlEventKind::EndOfInput:
        // The end repeats, and asking again changes nothing.
        if (auto again = reader.next(); !again || *again != XmlEventKind::EndOfInput) std::abort();
        return out + "EOF" + std::to_string(reader.open_depth());
    }
    out.push_back('|');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string whole = record(text, 0);
  const std::string chunked = record(text, 1 + size % 5);
  if (whole != chunked) std::abort();
  return 0;
}
