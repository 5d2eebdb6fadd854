// Tokenizes a generated worksheet part held in memory, the way the workbook
// reader walks one: every event, the attributes of every start tag, and (in
// the second pass) the text of every cell value. Reports MB/s.
//   bench_xml_reader [megabytes]   (default 100)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "excel-parser/xml_reader.h"

namespace {

using morvek::excel::XmlEventKind;

// Serves the bytes of a string it only refers to, so the string must outlive the source. Each read
// copies as much as fits in `out` from where the last read stopped; once everything has been
// handed out, read returns 0.
class MemorySource : public morvek::excel::ByteSource {
 public:
  explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
  morvek::core::Result<size_t> read(std::span<char> out) override {
    // pos_ grows only by n, and n is never more than the bytes left, so this subtraction cannot
    // wrap below zero.
    const size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

// Spreadsheet column letters for a zero-based column, built from the last letter to the first.
// Example: col 26 gives n 27, which prepends 'A' ((27-1)%26 is 0); then n becomes 1, which
// prepends another 'A', giving "AA".
std::string column_name(size_t col) {
  std::string name;
  for (size_t n = col + 1; n > 0; n = (n - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return name;
}

// Rows of ten cells mixing shared strings, numbers and formulas, as a
// spreadsheet application writes them.
std::string generate_worksheet(size_t target_bytes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:J1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
      "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
  // The size is checked only before each row, so the text ends up past the target by part of a row
  // plus the closing tags; the extra room covers that.
  xml.reserve(target_bytes + 4096);
  std::vector<std::string> columns;
  for (size_t c = 0; c < 10; ++c) columns.push_back(column_name(c));
  for (size_t row = 1; xml.size() < target_bytes; ++row) {
    const std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string ref = columns[c] + r;
      switch (c % 3) {
        case 0:
          xml +=
              "<c r=\"" + ref + "\" s=\"3\" t=\"s\"><v>" + std::to_string(row % 977) + "</v></c>";
          break;
        case 1:
          xml += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(row * 31 % 100003) +
                 ".25</v></c>";
          break;
        default:
          xml += "<c r=\"" + ref + "\"><f>SUM(A" + r + ":B" + r + ")</f><v>" +
                 std::to_string(row % 89) + "</v></c>";
          break;
      }
    }
    xml += "</row>";
  }
  xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\"/></worksheet>";
  return xml;
}

// The totals from one pass, printed next to its speed.
struct Counts {
  size_t events = 0;
  size_t attributes = 0;
  size_t text_bytes = 0;
};

// Pulls events until EndOfInput, which is counted too, and returns false at the first failed step.
// Attributes are fetched for every start tag; text is fetched only in the pass that asks for it.
bool tokenize(const std::string& xml, bool with_text, Counts& counts) {
  MemorySource source(xml);
  morvek::excel::XmlReader reader(source);
  std::vector<morvek::excel::XmlRawAttribute> attributes;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      std::fprintf(stderr, "error: %s\n", event.error().c_str());
      return false;
    }
    ++counts.events;
    if (*event == XmlEventKind::EndOfInput) return true;
    if (*event == XmlEventKind::StartTag) {
      if (auto status = reader.attributes(attributes); !status) {
        std::fprintf(stderr, "error: %s\n", status.error().c_str());
        return false;
      }
      counts.attributes += attributes.size();
    } else if (with_text && *event == XmlEventKind::Text) {
      auto text = reader.text();
      if (!text) return false;
      counts.text_bytes += text->size();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A count that is not a number parses as 0. A target of 0 gives just the header and the closing
  // tags, with no rows.
  const size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  // MB to bytes: 100 << 20 is 104,857,600.
  const std::string xml = generate_worksheet(megabytes << 20);
  // Speed is measured against the size actually generated, which is larger than the target.
  const double mb = static_cast<double>(xml.size()) / (1 << 20);
  std::printf("worksheet: %.1f MB\n", mb);
  for (bool with_text : {false, true}) {
    double best = 1e9;
    Counts counts;
    for (int round = 0; round < 5; ++round) {
      // The counts are reset each round, so the printed totals come from the last round only.
      counts = {};
      const auto start = std::chrono::steady_clock::now();
      if (!tokenize(xml, with_text, counts)) return 1;
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, seconds);
    }
    std::printf("%-28s %8.0f MB/s  (%zu events, %zu attributes, %zu text bytes, best of 5)\n",
                with_text ? "events + attributes + text:" : "events + attributes:", mb / best,
                counts.events, counts.attributes, counts.text_bytes);
  }
  return 0;
}
